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
// a number of copies outside 1..32767. A blank base path is not checked,
// except for "Disco". Paths are Windows-1252 like every text in memory and
// are converted to UTF-8 for the file system.
//
// The destination is a keyword ("Disco" as written; "Archivo", "MetaFile",
// "Email" and kPrinterDestination in any letter case; blank is the printer)
// or the name of a CUPS queue. A destination that is no keyword and names an
// existing queue, when no printer was chosen, makes that queue the printer
// and the destination kPrinterDestination, in the proposal the dialog shows
// and in its answer. Refused besides, so that no slip of the output costs a
// numbered cheque:
//   - a destination that is neither a keyword nor a queue: the message lists
//     the keywords and the queues CUPS has, and suggests the keyword nearest
//     to a misspelt one ("Metafle": "¿Quiso decir MetaFile?"). "Disco" in
//     other letters ("DISCO") is such a misspelling, also when a queue has
//     that name: it would send the cheques to the printer unnoticed;
//   - "Disco" with a blank base path (the print file has no name), or whose
//     print file exists and is a folder or cannot be written;
//   - for a printer destination (kPrinterDestination, blank or a queue's
//     name): a scheduler that does not answer; a printer that does not exist
//     (the one chosen, else the device of the thread's printer settings,
//     else CUPS's default destination); more than one copy on pre-printed
//     stock (printer settings' blank_paper() false), since every copy would
//     take another numbered cheque form.
// The paper of the pages is not checked here: it depends on the layouts, and
// the procedure asks report::check_printer() for it.
//
// The user is told why in a message box with the stop icon (caption and a
// Spanish text), the refusal is written to the error log (RRU) as
// "SALIDA RECHAZADA: " and the message in capitals, and it counts as a
// cancel.
//
// The printer chosen has no CFG field: it becomes the device of the thread's
// printer settings (report::printer_settings()), and the whole choice is kept
// as device_choice().
//
// Everything here is per thread; nothing is locked.
#pragma once

#include <optional>

#include "window/window.h"

namespace kserv {

// The dialog's request and answer and the check of a choice are the window
// layer's (window/window.h); this routine fills the request's answer into the
// settings and defines window::device_refusal().
using window::device_refusal;
using window::DeviceCheck;
using window::DeviceRequest;
using window::kPrinterDestination;

// The calling thread's request; the host fills it.
DeviceRequest& device_request();

// The calling thread's last confirmed choice; nullopt before one and after a
// cancel.
const std::optional<window::DeviceChoice>& device_choice();

// Result ignored by its callers, as the routine has always had none.
void O_GETDEV();

}  // namespace kserv
