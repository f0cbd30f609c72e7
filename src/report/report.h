// Report: a layout of bands laid out into pages, each finished page written as
// a page metafile.
//
// A report is opened from a Layout and a Binding. The binding gives, for every
// variable that a field control or the group names, a getter returning the
// variable's current value; opening fails, naming them, when any is unbound.
// print_detail() reads the current values of the detail band's variables and
// lays the band out below the previous one, starting a new page when it does
// not fit the page body. The group's footer follows the last detail of each
// run of equal break values. end_page() closes the open group and finishes the
// current page; every finished page is written into the report's private
// folder (mode 0700) by writer threads while the next pages are laid, and
// its path handed to the capture sink, in page order, once it is whole: at a
// later page, or at the latest when end_page() returns. A page that cannot
// be written fails a later print_detail() or end_page().
//
// The report owns its page files: they and the folder are removed when the
// report is destroyed, unless keep_files(true) was called. The folder records
// its owner (process id and start time); a report that opens removes, under
// the same parent, the folders whose owner process is gone, such as those of
// a run killed before its end. A Report is used
// by one thread at a time; getters are called on that thread, during
// print_detail() and write_single_band_page() only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "report/layout.h"
#include "report/status.h"
#include "text/page_files.h"

namespace report {

using text::PageFiles;

// A variable's current value: text (Windows-1252) or a number. A text is
// the value's own, or a view of one that the binding holds: a getter that
// returns a view keeps the text it names alive and unchanged until the band
// is laid (until print_detail() or write_single_band_page() returns), and
// saves a copy per control.
using Value = std::variant<std::string, double, std::string_view>;
using Getter = std::function<Value()>;
// Variable name as the layout spells it ("LOC:CUENTA[12]") -> its getter.
using Binding = std::map<std::string, Getter, std::less<>>;

// The text of a text value, own or viewed; nullopt for a number.
inline std::optional<std::string_view> as_text(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* s = std::get_if<std::string_view>(&v)) return *s;
  return std::nullopt;
}

// Receives the path of every finished page file, in page order.
using CaptureSink = std::function<void(const std::string& path)>;

class Report {
 public:
  // Opens a report over `layout`. Fails when a variable the layout names is
  // not in `binding` (the message lists them all), when no font file can be
  // found for a control, or when the private folder cannot be made. `folder_parent` is where that
  // folder goes (default: TMPDIR or /tmp).
  static Status open(Layout layout, Binding binding, std::unique_ptr<Report>* out,
                     const std::string& folder_parent = "");

  ~Report();
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  // Number of the last control (the group's footer band).
  int last_control() const;
  // Replaces the font of control `number` (1 .. last_control()); the parts that
  // `font` leaves open keep the control's own. Bands take it too, without
  // visible effect (they draw nothing themselves).
  Status set_font(int number, const Font& font);
  // set_font for every control from 1 to the last.
  void set_all_fonts(const Font& font);
  // Turns the page: width and height swap, the body follows the new height.
  // Takes effect from the next page started.
  void set_landscape();

  void set_capture(CaptureSink sink) { sink_ = std::move(sink); }
  void keep_files(bool keep) { keep_files_ = keep; }
  // The pages are to outlive the run (they are exported at its end): their
  // writers force them to disk, a batch at a time, and pages_on_disk() and
  // close() wait for the last batch. Set before the first page.
  void write_back_pages(bool on) { write_back_ = on; }
  // Waits until every finished page is written whole and, with
  // write_back_pages(), forced to disk (the folder's entries not included);
  // the capture sink has them all then. Gives the first page that failed.
  Status pages_on_disk();

  // Lays the detail band out with its variables' current values.
  Status print_detail();
  // Prints the pending group footer and finishes the current page, if it holds
  // anything. A later print_detail() starts a new page and a new group.
  Status end_page();
  // end_page(); afterwards the report prints nothing more.
  Status close();

  // How the detail band would lay the current value of the text variable
  // `variable` (as the layout spells it): whether a control shows it, and
  // how many of the value's characters, from its first, the box takes (a
  // text cut at its picture's positions or at its box's edge is laid
  // short). Of several controls showing it, the one that lays the fewest,
  // with its fit. A number is never cut and counts as not shown.
  struct LaidText {
    bool shown = false;
    std::size_t laid = 0;
    Fit fit = Fit::kCut;
  };
  Status laid_text(std::string_view variable, LaidText* out);

  // Lays the detail band out alone on a page of the same layout and fonts and
  // writes it to `path`. Not captured; touches no state of the running pages.
  Status write_single_band_page(const std::string& path);

  // The private folder of the page files, and the pages written so far.
  const std::string& folder() const { return folder_; }
  PageFiles pages() const { return PageFiles::numbered(folder_, page_count_); }

  struct Impl;

 private:
  Report() = default;

  std::unique_ptr<Impl> impl_;
  CaptureSink sink_;
  bool keep_files_ = false;
  bool write_back_ = false;
  bool closed_ = false;
  std::string folder_;
  std::size_t page_count_ = 0;  // pages written and captured, named by their number
  std::size_t pages_put_ = 0;   // pages handed to the writers
};

// The width of control `c` as the engine lays it out: its own, or when it
// gives none what its caption or picture needs in its font (open parts of the
// font taken from `default_font`).
Status control_width(const Control& c, const Font& default_font, int* width);

// Formats `value` through a display picture with the shared picture routines
// (text/picture.h: "s65", "n2b", "N15.2B", "@N$16"...): a number that does not
// fit fills every position with "#", digits are never cut. A text picture's
// trailing blanks are dropped (they draw nothing). An empty picture shows the
// value as it is; an invalid one shows nothing.
std::string format_value(std::string_view picture, const Value& value);

}  // namespace report
