// The output-device dialog O_GETDEV.
//
// The host says what the dialog offers by filling the calling thread's
// DeviceRequest before the procedure runs (destination, base path of the
// output files, printers, copies, font, orientation), and may ask a batch run
// to cancel it. O_GETDEV shows the dialog on the thread's Ui
// (window::current()) and, when the user confirms, fills the output settings
// of the thread's session (kdata::session().CFG: DESTINO, TMPFILE, GENPRINT,
// NCOPIAS, SLCFONT, TYPEFACE, FONTSIZE, FONTCOLOR, FONTSTYLE, LANDSCAPE) and
// sets GlobalResponse to 1. SLCFONT is 1 when a typeface was chosen.
//
// Cancelled, CFG.PROCESO is left blank, GlobalResponse is 2 and no other
// setting changes.
//
// A choice that the settings cannot hold as given is refused, never cut: a
// base path longer than the 60 characters of CFG.TMPFILE, or whose folder
// does not exist or cannot be written (tried by creating and removing a file
// in it); a destination, print-file device or typeface longer than its field;
// a number of copies outside 1..32767. The user is told why in a message box
// with the stop icon, and the refusal counts as a cancel. A blank base path is
// not checked. Paths are Windows-1252 like every text in memory and are
// converted to UTF-8 for the file system.
//
// The destination is a keyword ("Disco", "Archivo", "MetaFile", "Email",
// kPrinterDestination) or the name of a CUPS queue. A destination that is no
// keyword and names an existing queue, when no printer was chosen, makes
// that queue the printer and the destination kPrinterDestination, in the
// proposal the dialog shows and in its answer; any other destination goes to
// the printer chosen, else CUPS's default.
//
// The printer chosen has no CFG field: it becomes the device of the thread's
// printer settings (report::printer_settings()), and the whole choice is kept
// as device_choice().
//
// Everything here is per thread; nothing is locked.
#pragma once

#include <optional>
#include <string_view>

#include "window/window.h"

namespace kserv {

// The destination of the printer, as the dialog writes it.
inline constexpr std::string_view kPrinterDestination = "Impresora";

struct DeviceRequest : window::DeviceChoice {
  bool cancel = false;  // the dialog is to be cancelled (batch runs)
};

// The calling thread's request; the host fills it.
DeviceRequest& device_request();

// The calling thread's last confirmed choice; nullopt before one and after a
// cancel.
const std::optional<window::DeviceChoice>& device_choice();

// Why O_GETDEV would refuse `choice` (the rules above), as the caption and
// text of its stop message (Windows-1252); nullopt when the settings can take
// it. A dialog asks it while the user types, so that confirming is refused
// before it is tried.
std::optional<window::Message> device_refusal(const window::DeviceChoice& choice);

// Result ignored by its callers, as the routine has always had none.
void O_GETDEV();

}  // namespace kserv
