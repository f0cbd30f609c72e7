/*
 * Finds a font file for a face through fontconfig and reads its metrics with FreeType.
 * resolve_font gives the FontFile that font_metrics takes, and text_width adds up the advances
 * found there. Both lookups keep their results in one process-wide Fonts under a single lock. A
 * font that fails is looked up again on the next call, but a configuration that fails to load is
 * not tried again.
 */
#include "report/fonts.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H
#include FT_ADVANCES_H

#include <dlfcn.h>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

#ifndef VOQ73_FONTS_CONF
#define VOQ73_FONTS_CONF "build/fonts/voq73-fonts.conf"
#endif
#ifndef VOQ73_FONTS_CONF_INSTALLED
#define VOQ73_FONTS_CONF_INSTALLED "/usr/local/share/voq73/voq73-fonts.conf"
#endif
#ifndef VOQ73_FONTS_CONF_FROM_LIBDIR
#define VOQ73_FONTS_CONF_FROM_LIBDIR "../share/voq73/voq73-fonts.conf"
#endif

namespace report {
namespace {

// The lock covers every field, the FreeType handle included. Entries are not removed from metrics,
// so the pointers font_metrics hands out stay valid.
struct Fonts {
  std::mutex mu;
  FcConfig* config = nullptr;
  bool config_tried = false;
  FT_Library ft = nullptr;
  std::map<std::tuple<std::string, int, bool>, FontFile> resolved;
  std::map<std::pair<std::string, int>, std::unique_ptr<FontMetrics>> metrics;
};

// Does nothing when called: its address lets dladdr tell which loaded file holds this code.
void config_beside_marker() {}

Fonts& fonts() {
  static Fonts* f = new Fonts;  // lives to the end of the process
  return *f;
}

// The configuration installed beside this library (the same path from the
// library's folder under any installation prefix); empty when unknown.
std::string conf_beside_library() {
  Dl_info self{};
  if (::dladdr(reinterpret_cast<void*>(&config_beside_marker), &self) == 0 || !self.dli_fname)
    return "";
  std::string folder = self.dli_fname;
  const std::size_t slash = folder.rfind('/');
  if (slash == std::string::npos) return "";
  // The slash is kept, so a library in /opt/a/lib/ gives
  // /opt/a/lib/../share/voq73/voq73-fonts.conf with the default define.
  return folder.substr(0, slash + 1) + VOQ73_FONTS_CONF_FROM_LIBDIR;
}

// The caller must hold the lock, as this reads and sets shared fields.
FcConfig* config_locked(Fonts& f) {
  if (f.config_tried) return f.config;
  // Set before the attempt, so after a failure later calls get null at once.
  f.config_tried = true;
  // The environment's choice, else the file installed with this library, else
  // the one of the configured prefix, else the build tree's.
  const char* env = std::getenv("VOQ73_FONTS_CONF");
  std::string file;
  // A file named by the environment is used without testing that it can be read, and the other
  // places are then not tried. An empty variable counts as unset.
  if (env && *env) {
    file = env;
  } else {
    for (const std::string& candidate :
         {conf_beside_library(), std::string(VOQ73_FONTS_CONF_INSTALLED),
          std::string(VOQ73_FONTS_CONF)}) {
      // When no candidate is readable the last one stays in file, and the load below fails on it.
      file = candidate;
      if (!file.empty() && access(file.c_str(), R_OK) == 0) break;
    }
  }
  FcConfig* config = FcConfigCreate();
  if (!config) return nullptr;
  if (!FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(file.c_str()), FcTrue) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return nullptr;
  }
  f.config = config;
  return config;
}

}  // namespace

// Only bytes 0x80 to 0x9F need the table: 0x80 becomes 0x20AC, while 0xF3 is already its own code
// point.
char32_t cp1252_to_unicode(unsigned char b) {
  static constexpr char16_t kHigh[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  if (b >= 0x80 && b < 0xA0) return kHigh[b - 0x80];
  return b;
}

Status resolve_font(std::string_view face, int weight, bool italic, FontFile* out) {
  Fonts& f = fonts();
  std::lock_guard<std::mutex> lock(f.mu);
  auto key = std::make_tuple(std::string(face), weight, italic);
  if (auto it = f.resolved.find(key); it != f.resolved.end()) {
    *out = it->second;
    return Status();
  }
  FcConfig* config = config_locked(f);
  if (!config) return Status::error("No se pudo cargar la configuración de fuentes");
  FcPattern* pattern = FcPatternCreate();
  std::string family(face);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Fontconfig has its own weight scale, so the OpenType weight is converted. Zero or less is
  // taken as 400, the regular weight.
  FcPatternAddInteger(pattern, FC_WEIGHT, FcWeightFromOpenType(weight > 0 ? weight : 400));
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Fontconfig needs both substitutions before a sort: the configuration's rules, which map the
  // face names, and then the defaults for what is still unset.
  FcConfigSubstitute(config, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  // A sort gives the candidates from closest to farthest, so the loop can pass over files that are
  // not TrueType and take the next best.
  FcFontSet* set = FcFontSort(config, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  bool found = false;
  for (int i = 0; set && i < set->nfont && !found; ++i) {
    FcChar8* format = nullptr;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetString(set->fonts[i], FC_FONTFORMAT, 0, &format) != FcResultMatch ||
        std::string_view(reinterpret_cast<char*>(format)) != "TrueType")
      continue;
    if (FcPatternGetString(set->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
    FcPatternGetInteger(set->fonts[i], FC_INDEX, 0, &index);
    // The string belongs to the set, so it is copied before the set is destroyed.
    out->path = reinterpret_cast<char*>(file);
    out->index = index;
    found = true;
  }
  if (set) FcFontSetDestroy(set);
  if (!found) return Status::error("No hay un archivo de fuente TrueType para " + family);
  f.resolved[key] = *out;
  return Status();
}

Status font_metrics(const FontFile& file, const FontMetrics** out) {
  Fonts& f = fonts();
  std::lock_guard<std::mutex> lock(f.mu);
  auto key = std::make_pair(file.path, file.index);
  if (auto it = f.metrics.find(key); it != f.metrics.end()) {
    *out = it->second.get();
    return Status();
  }
  if (!f.ft && FT_Init_FreeType(&f.ft) != 0) return Status::error("No se pudo iniciar FreeType");
  FT_Face face = nullptr;
  if (FT_New_Face(f.ft, file.path.c_str(), file.index, &face) != 0)
    return Status::error("No se pudo abrir la fuente " + file.path);
  auto m = std::make_unique<FontMetrics>();
  // A face without scalable outlines reports zero units, and font_units_to_mils divides by this
  // number.
  m->units_per_em = face->units_per_EM > 0 ? face->units_per_EM : 1000;
  m->ascent = face->ascender;
  // FreeType gives the descender as negative below the baseline, and FontMetrics keeps it
  // positive.
  m->descent = -face->descender;
  // FreeType marks a missing OS/2 table with version 0xFFFF. The general ascent and descent set
  // above then remain.
  if (auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
      os2 && os2->version != 0xFFFF) {
    m->ascent = os2->usWinAscent;
    m->descent = os2->usWinDescent;
    m->average_width = os2->xAvgCharWidth;
  }
  for (int b = 0; b < 256; ++b) {
    // A character the font lacks gives glyph 0, so its width is that of the font's missing-glyph
    // shape.
    FT_UInt glyph = FT_Get_Char_Index(face, cp1252_to_unicode(static_cast<unsigned char>(b)));
    FT_Fixed advance = 0;
    if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &advance) == 0)
      m->advance[b] = static_cast<int>(advance);
  }
  if (m->average_width <= 0) m->average_width = m->advance['x'];
  FT_Done_Face(face);
  *out = m.get();
  // The move hands over ownership but leaves the object where it is, so the pointer already given
  // to the caller still holds.
  f.metrics[key] = std::move(m);
  return Status();
}

// The advances are added as whole font units and scaled once, without kerning. In a font of 2048
// units per em, 2048 units at 12 points come to 166.7 thousandths.
double text_width(const FontMetrics& m, std::string_view text, double points) {
  long units = 0;
  for (unsigned char c : text) units += m.advance[c];
  return font_units_to_mils(m, static_cast<double>(units), points);
}

}  // namespace report
