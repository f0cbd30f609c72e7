// The layout file's format as data: every key the reader takes, with its
// type, range, default and meaning in Spanish, and the meaning of every
// control of the built-in page.
//
// The reader (layout_file.cc) knows a key only through this table, so the
// reference written from it (layout_reference(), docs/formatos.md) and the
// comments of an exported layout (layout_file_text()) say what the reader
// does. Nothing here reads a file.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "report/layout.h"

namespace voq73 {

enum class KeyType { kInteger, kText, kBoolean, kFont, kNameList };

struct LayoutKey {
  const char* section;  // "page", "detail", "footer", "control" or "font"
  const char* key;
  KeyType type;
  bool required;
  int low, high;         // kInteger only: the values allowed
  const char* fallback;  // what an absent key means, as the reference says it
  const char* meaning;   // Spanish, UTF-8
};

// Every key, section after section, in the order an exported file writes them.
std::span<const LayoutKey> layout_keys();

// The key `key` of `section`; nullptr when there is none.
const LayoutKey* layout_key(std::string_view section, std::string_view key);

// The name a layout file gives a fit ("shrink", "wrap", "refuse"); "" for
// kCut, which a file says by leaving "fit" out.
const char* fit_name(report::Fit fit);

// What the built-in control `c` shows, in Spanish ("valor del cheque en
// números"), UTF-8.
std::string control_meaning(const report::Control& c);

// The format reference in Markdown (docs/formatos.md), UTF-8.
std::string layout_reference();

// `layout` as a layout file that the reader takes back to the same layout:
// every page, band and control value written out, a comment with each
// control's meaning, and each control's `may_overlap` as its "overlap" key.
// `title` (UTF-8) heads the file.
std::string layout_file_text(const report::Layout& layout, std::string_view title);

}  // namespace voq73
