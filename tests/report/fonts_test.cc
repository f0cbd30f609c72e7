// The serif the layouts call Garamond: one file per style, lining digits by
// default, the advance widths of the face it is derived from, and a family
// name of its own in every name entry.
#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <cctype>
#include <string>

#include "report/fonts.h"

namespace {

constexpr const char* kOriginalFolder = "/usr/share/fonts/truetype/ebgaramond/";

struct Style {
  const char* name;
  int weight;
  bool italic;
  const char* original;  // the file of the face it is derived from
};

const Style kStyles[] = {
    {"Regular", 400, false, "EBGaramond12-Regular.ttf"},
    {"Bold", 700, false, "EBGaramond12-Bold.ttf"},
    {"Italic", 400, true, "EBGaramond12-Italic.ttf"},
};

std::string garamond(const Style& s) {
  report::FontFile file;
  report::Status st = report::resolve_font("Garamond", s.weight, s.italic, &file);
  EXPECT_TRUE(st.ok()) << st.message();
  return file.path;
}

class Face {
 public:
  explicit Face(const std::string& path) {
    if (FT_Init_FreeType(&ft_) == 0) FT_New_Face(ft_, path.c_str(), 0, &face_);
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
    if (ft_) FT_Done_FreeType(ft_);
  }
  FT_Face get() const { return face_; }
  // The outline's bounds of the character `c`, in font units.
  FT_BBox bounds(char32_t c) const {
    FT_BBox box{};
    if (FT_Load_Char(face_, c, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
      FT_Outline_Get_CBox(&face_->glyph->outline, &box);
    return box;
  }

 private:
  FT_Library ft_ = nullptr;
  FT_Face face_ = nullptr;
};

TEST(ReportFonts, GaramondResolvesToTheDerivedFileOfEachStyle) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.name);
    std::string path = garamond(s);
    EXPECT_EQ(path.substr(path.rfind('/') + 1), std::string("Voq73ChequeSerif-") + s.name + ".ttf");
  }
}

TEST(ReportFonts, GaramondDigitsStandOnTheBaselineAtCapitalHeight) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.name);
    Face face(garamond(s));
    ASSERT_NE(face.get(), nullptr);
    const FT_BBox capital = face.bounds('H');
    ASSERT_GT(capital.yMax, 0);
    for (char32_t d = '0'; d <= '9'; ++d) {
      SCOPED_TRACE(static_cast<char>(d));
      const FT_BBox box = face.bounds(d);
      // Old-style 0, 1 and 2 stop at the x-height; 3, 4, 5, 7 and 9 descend.
      EXPECT_GE(box.yMax, capital.yMax * 9 / 10);
      EXPECT_GE(box.yMin, -capital.yMax / 10);
    }
  }
}

TEST(ReportFonts, GaramondKeepsTheAdvanceOfEveryCharacterItsOriginalHas) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.name);
    report::FontFile derived{garamond(s), 0};
    report::FontFile original{std::string(kOriginalFolder) + s.original, 0};
    const report::FontMetrics* d = nullptr;
    const report::FontMetrics* o = nullptr;
    ASSERT_TRUE(report::font_metrics(derived, &d).ok());
    ASSERT_TRUE(report::font_metrics(original, &o).ok());
    EXPECT_EQ(d->units_per_em, o->units_per_em);
    EXPECT_EQ(d->ascent, o->ascent);
    EXPECT_EQ(d->descent, o->descent);
    Face face(original.path);
    ASSERT_NE(face.get(), nullptr);
    for (int b = 0x20; b < 0x100; ++b) {
      // Bold's original lacks most letters beyond Latin-1's signs: those the
      // derived Bold adds have widths of their own.
      if (FT_Get_Char_Index(face.get(), report::cp1252_to_unicode(static_cast<unsigned char>(b))) ==
          0)
        continue;
      const int derived_advance = d->advance[b];
      const int original_advance = o->advance[b];
      EXPECT_EQ(derived_advance, original_advance) << "byte " << b;
    }
  }
}

TEST(ReportFonts, GaramondNamesItsOwnFamilyAndKeepsTheLicence) {
  for (const Style& s : kStyles) {
    SCOPED_TRACE(s.name);
    Face face(garamond(s));
    ASSERT_NE(face.get(), nullptr);
    EXPECT_STREQ(face.get()->family_name, "Voq73 Cheque Serif");
    bool licence = false;
    for (FT_UInt i = 0, n = FT_Get_Sfnt_Name_Count(face.get()); i < n; ++i) {
      FT_SfntName entry;
      ASSERT_EQ(FT_Get_Sfnt_Name(face.get(), i, &entry), 0);
      // Both platforms' encodings spell ASCII with a zero byte or none between.
      std::string text;
      for (FT_UInt k = 0; k < entry.string_len; ++k)
        if (entry.string[k]) text += static_cast<char>(std::tolower(entry.string[k]));
      if (entry.name_id == TT_NAME_ID_LICENSE) licence = true;
      if (entry.name_id == TT_NAME_ID_COPYRIGHT || entry.name_id == TT_NAME_ID_LICENSE ||
          entry.name_id == TT_NAME_ID_LICENSE_URL)
        continue;
      EXPECT_EQ(text.find("garamond"), std::string::npos)
          << "name " << entry.name_id << ": " << text;
    }
    EXPECT_TRUE(licence);
  }
}

}  // namespace
