#include "report/wmf_writer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "report/file_write.h"

namespace report {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, static_cast<uint16_t>(v & 0xFFFF));
  put16(out, static_cast<uint16_t>(v >> 16));
}
void put_i16(std::vector<uint8_t>& out, int v) {
  put16(out, static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768, 32767))));
}

// Function numbers of the records written.
constexpr uint16_t kSetMapMode = 0x0103;
constexpr uint16_t kSetWindowOrg = 0x020B;
constexpr uint16_t kSetWindowExt = 0x020C;
constexpr uint16_t kSetBkMode = 0x0102;
constexpr uint16_t kSetTextColor = 0x0209;
constexpr uint16_t kSetTextAlign = 0x012E;
constexpr uint16_t kCreateFontIndirect = 0x02FB;
constexpr uint16_t kSelectObject = 0x012D;
constexpr uint16_t kDeleteObject = 0x01F0;
constexpr uint16_t kExtTextOut = 0x0A32;

// One record: size in words (the 6-byte head included), function, parameters
// padded to an even number of bytes.
void append_record(std::vector<uint8_t>& out, uint32_t* max_words, uint16_t function,
                   const std::vector<uint8_t>& params) {
  size_t param_bytes = params.size() + (params.size() & 1);
  uint32_t words = static_cast<uint32_t>(3 + param_bytes / 2);
  put32(out, words);     // size, in 16-bit words
  put16(out, function);  // function number
  out.insert(out.end(), params.begin(), params.end());
  if (params.size() & 1) out.push_back(0);  // pad to a word
  *max_words = std::max(*max_words, words);
}

}  // namespace

WmfWriter::WmfWriter(int width, int height, int inch)
    : width_(width), height_(height), inch_(inch) {}

void WmfWriter::record(uint16_t function, const std::vector<uint8_t>& params) {
  append_record(body_, &max_record_, function, params);
}

void WmfWriter::text(const RunFont& font, int x, int y, uint16_t align, uint32_t colour,
                     std::string_view text) {
  if (text.empty()) return;
  int index = -1;
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (fonts_[i] == font) index = static_cast<int>(i);
  if (index < 0) {
    // CreateFontIndirect: a LOGFONT of 18 bytes and the face name.
    std::vector<uint8_t> p;
    put_i16(p, -font.height);          // height: negative, the character height
    put_i16(p, 0);                     // width: 0, the font's own aspect
    put_i16(p, 0);                     // escapement, tenths of a degree
    put_i16(p, 0);                     // orientation
    put_i16(p, font.weight);           // weight: 400 regular, 700 bold
    p.push_back(font.italic ? 1 : 0);  // italic
    p.push_back(0);                    // underline
    p.push_back(0);                    // strike-out
    p.push_back(0);                    // charset: ANSI (Windows-1252)
    p.push_back(0);                    // out precision: default
    p.push_back(0);                    // clip precision: default
    p.push_back(0);                    // quality: default
    p.push_back(0);                    // pitch and family: default
    std::string face = font.face.substr(0, 31);
    p.insert(p.end(), face.begin(), face.end());
    p.push_back(0);  // face name, zero-terminated (at most 32 bytes)
    record(kCreateFontIndirect, p);
    // A created object takes the lowest free slot; ours are never freed
    // before the end, so that is the next one.
    fonts_.push_back(font);
    index = static_cast<int>(fonts_.size() - 1);
  }
  if (index != current_font_) {
    std::vector<uint8_t> p;
    put16(p, static_cast<uint16_t>(index));  // object table index
    record(kSelectObject, p);
    current_font_ = index;
  }
  if (align != current_align_) {
    std::vector<uint8_t> p;
    put16(p, align);  // horizontal + vertical alignment flags
    record(kSetTextAlign, p);
    current_align_ = align;
  }
  if (static_cast<int64_t>(colour) != current_colour_) {
    std::vector<uint8_t> p;
    put32(p, colour);  // colour 0x00BBGGRR
    record(kSetTextColor, p);
    current_colour_ = colour;
  }
  size_t n = std::min<size_t>(text.size(), 32000);
  std::vector<uint8_t> p;
  put_i16(p, y);                    // y first
  put_i16(p, x);                    // then x
  put_i16(p, static_cast<int>(n));  // length in bytes
  put16(p, 0);                      // options: no clip or opaque rectangle
  p.insert(p.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
  if (n & 1) p.push_back(0);  // text padded to a word; no advances follow
  record(kExtTextOut, p);
}

std::string WmfWriter::finish() const {
  uint32_t max_words = max_record_;
  std::vector<uint8_t> records;
  {
    std::vector<uint8_t> p;
    put16(p, 8);  // MM_ANISOTROPIC: the window maps onto whatever the reader shows
    append_record(records, &max_words, kSetMapMode, p);
  }
  {
    std::vector<uint8_t> p;
    put_i16(p, 0);  // origin y
    put_i16(p, 0);  // origin x
    append_record(records, &max_words, kSetWindowOrg, p);
  }
  {
    std::vector<uint8_t> p;
    put_i16(p, height_);  // extent y: the page height
    put_i16(p, width_);   // extent x: the page width
    append_record(records, &max_words, kSetWindowExt, p);
  }
  {
    std::vector<uint8_t> p;
    put16(p, 1);  // TRANSPARENT: texts leave the page behind them alone
    append_record(records, &max_words, kSetBkMode, p);
  }
  records.insert(records.end(), body_.begin(), body_.end());
  for (size_t i = 0; i < fonts_.size(); ++i) {
    std::vector<uint8_t> p;
    put16(p, static_cast<uint16_t>(i));  // object table index to free
    append_record(records, &max_words, kDeleteObject, p);
  }
  put32(records, 3);  // end record: size 3 words
  put16(records, 0);  // function 0
  max_words = std::max<uint32_t>(max_words, 3);

  std::vector<uint8_t> out;
  // Placeable header, 22 bytes.
  put32(out, 0x9AC6CDD7u);                   // key
  put16(out, 0);                             // handle: 0 on disk
  put_i16(out, 0);                           // box left
  put_i16(out, 0);                           // box top
  put_i16(out, width_);                      // box right
  put_i16(out, height_);                     // box bottom
  put16(out, static_cast<uint16_t>(inch_));  // logical units per inch
  put32(out, 0);                             // reserved
  uint16_t checksum = 0;
  for (size_t i = 0; i < 20; i += 2) checksum ^= static_cast<uint16_t>(out[i] | (out[i + 1] << 8));
  put16(out, checksum);  // XOR of the ten words before it

  // Metafile header, 18 bytes.
  put16(out, 1);                                              // type: in memory
  put16(out, 9);                                              // header size in words
  put16(out, 0x0300);                                         // version
  put32(out, static_cast<uint32_t>(9 + records.size() / 2));  // file size in words
  put16(out, static_cast<uint16_t>(fonts_.size()));           // objects alive at most
  put32(out, max_words);                                      // largest record, words
  put16(out, 0);                                              // members: unused
  out.insert(out.end(), records.begin(), records.end());
  return std::string(out.begin(), out.end());
}

Status WmfWriter::write(const std::string& path, int fd) const {
  constexpr std::string_view kWhat = "el archivo de página";
  return fd >= 0 ? write_whole_file(fd, path, finish(), kWhat)
                 : write_whole_file(path, finish(), kWhat);
}

}  // namespace report
