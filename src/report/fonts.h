// Fonts: from a layout's face name to one font file, and that file's metrics.
//
// Faces are resolved through fontconfig with the repository's own
// configuration (made from fonts/voq73-fonts.conf.in: the installed one found
// from this library's folder, else the build tree's; or the file named by the
// environment variable VOQ73_FONTS_CONF), which maps the layout's faces
// (Tahoma, Garamond, Times New Roman, Arial) onto installed families, Garamond
// onto a family derived at build time whose default digits are lining
// figures (fonts/derive_lining.py). Only TrueType-outline files
// are taken, because the PDF renderer embeds them; so measuring, PDF and
// painting all use the same file for a face, and a right-aligned text ends in
// the same place in each.
//
// Metrics are read with FreeType from the file itself, unhinted, in font
// units, and scaled here to thousandths of an inch. Every function is safe to
// call from several threads (one lock guards the caches).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "report/status.h"

namespace report {

struct FontFile {
  std::string path;
  int index = 0;  // face index inside the file
};

// Metrics of one font file, in font units.
struct FontMetrics {
  int units_per_em = 1000;
  int ascent = 0;   // above the baseline (the Windows ascent of the file)
  int descent = 0;  // below the baseline, positive
  int average_width = 0;
  std::array<int, 256> advance{};  // per Windows-1252 byte
};

// The file for `face` with the given weight and slant; fails when fontconfig
// finds no TrueType file at all.
Status resolve_font(std::string_view face, int weight, bool italic, FontFile* out);
// Metrics of `file` (loaded once).
Status font_metrics(const FontFile& file, const FontMetrics** out);

// The Unicode code point of a Windows-1252 byte (undefined bytes map to
// themselves, as C1 controls).
char32_t cp1252_to_unicode(unsigned char byte);

// Thousandths of an inch for `units` font units at `points` size.
inline double font_units_to_mils(const FontMetrics& m, double units, double points) {
  return units * points * 1000.0 / 72.0 / m.units_per_em;
}
// Width of `text` at `points`, in thousandths of an inch.
double text_width(const FontMetrics& m, std::string_view text, double points);

}  // namespace report
