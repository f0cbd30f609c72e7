#include "report/wmf_writer.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "report/file_write.h"

namespace report {
namespace {

// Little-endian stores at `p`; each returns the position after what it wrote.
char* put16(char* p, uint16_t v) {
  p[0] = static_cast<char>(v & 0xFF);
  p[1] = static_cast<char>(v >> 8);
  return p + 2;
}
char* put32(char* p, uint32_t v) {
  p = put16(p, static_cast<uint16_t>(v & 0xFFFF));
  return put16(p, static_cast<uint16_t>(v >> 16));
}
// A coordinate or a count as a signed 16-bit word, held to its range.
uint16_t i16(int v) {
  return static_cast<uint16_t>(static_cast<int16_t>(std::clamp(v, -32768, 32767)));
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

constexpr std::size_t kRecordHead = 6;       // size (32 bits) and function (16 bits)
constexpr std::size_t kLogFont = 18;         // a LOGFONT before its face name
constexpr std::size_t kFaceChars = 31;       // of a face name, before its zero
constexpr std::size_t kTextHead = 8;         // ExtTextOut's y, x, length and options
constexpr std::size_t kMaxText = 32000;      // bytes of one ExtTextOut
constexpr std::size_t kFileHeads = 22 + 18;  // placeable header, metafile header

// Appends one record to `out`: its size in words (the 6-byte head included),
// its function, and room for `param_bytes` bytes of parameters, padded to a
// word with a zero. Returns where the parameters go; the caller writes
// exactly `param_bytes` bytes there.
char* append_record(std::string& out, uint32_t* max_words, uint16_t function,
                    std::size_t param_bytes) {
  const std::size_t padded = param_bytes + (param_bytes & 1);
  const auto words = static_cast<uint32_t>((kRecordHead + padded) / 2);
  const std::size_t at = out.size();
  out.resize(at + kRecordHead + padded);  // the pad byte, if any, is already 0
  char* p = out.data() + at;
  p = put32(p, words);     // size, in 16-bit words
  p = put16(p, function);  // function number
  *max_words = std::max(*max_words, words);
  return p;
}

// A record whose parameters are 16-bit words, in the order given.
void append_words(std::string& out, uint32_t* max_words, uint16_t function,
                  std::initializer_list<uint16_t> words) {
  char* p = append_record(out, max_words, function, words.size() * 2);
  for (uint16_t w : words) p = put16(p, w);
}

}  // namespace

// A page of the voucher takes a few kilobytes: one allocation for most.
WmfWriter::WmfWriter(int width, int height, int inch)
    : width_(width), height_(height), inch_(inch) {
  body_.reserve(4096);
}

int WmfWriter::font_index(const RunFont& font) const {
  // Controls in a row mostly share their font: the selected one first.
  if (current_font_ >= 0 && fonts_[static_cast<size_t>(current_font_)] == font)
    return current_font_;
  for (size_t i = 0; i < fonts_.size(); ++i)
    if (fonts_[i] == font) return static_cast<int>(i);
  return -1;
}

void WmfWriter::text(const RunFont& font, int x, int y, uint16_t align, uint32_t colour,
                     std::string_view text) {
  if (text.empty()) return;
  int index = font_index(font);
  if (index < 0) {
    // CreateFontIndirect: a LOGFONT of 18 bytes and the face name.
    const std::string_view face = std::string_view(font.face).substr(0, kFaceChars);
    char* p = append_record(body_, &max_record_, kCreateFontIndirect, kLogFont + face.size() + 1);
    p = put16(p, i16(-font.height));  // height: negative, the character height
    p = put16(p, 0);                  // width: 0, the font's own aspect
    p = put16(p, 0);                  // escapement, tenths of a degree
    p = put16(p, 0);                  // orientation
    p = put16(p, i16(font.weight));   // weight: 400 regular, 700 bold
    *p++ = font.italic ? 1 : 0;       // italic
    *p++ = 0;                         // underline
    *p++ = 0;                         // strike-out
    *p++ = 0;                         // charset: ANSI (Windows-1252)
    *p++ = 0;                         // out precision: default
    *p++ = 0;                         // clip precision: default
    *p++ = 0;                         // quality: default
    *p++ = 0;                         // pitch and family: default
    std::memcpy(p, face.data(), face.size());
    p[face.size()] = 0;  // face name, zero-terminated (at most 32 bytes)
    // A created object takes the lowest free slot; ours are never freed
    // before the end, so that is the next one.
    fonts_.push_back(font);
    index = static_cast<int>(fonts_.size() - 1);
  }
  if (index != current_font_) {
    append_words(body_, &max_record_, kSelectObject,
                 {static_cast<uint16_t>(index)});  // object table index
    current_font_ = index;
  }
  if (align != current_align_) {
    // horizontal + vertical alignment flags
    append_words(body_, &max_record_, kSetTextAlign, {align});
    current_align_ = align;
  }
  if (static_cast<int64_t>(colour) != current_colour_) {
    // colour 0x00BBGGRR
    append_words(body_, &max_record_, kSetTextColor,
                 {static_cast<uint16_t>(colour & 0xFFFF), static_cast<uint16_t>(colour >> 16)});
    current_colour_ = colour;
  }
  const size_t n = std::min(text.size(), kMaxText);
  char* p = append_record(body_, &max_record_, kExtTextOut, kTextHead + n);
  p = put16(p, i16(y));                    // y first
  p = put16(p, i16(x));                    // then x
  p = put16(p, i16(static_cast<int>(n)));  // length in bytes
  p = put16(p, 0);                         // options: no clip or opaque rectangle
  std::memcpy(p, text.data(), n);          // padded to a word; no advances follow
}

std::string WmfWriter::finish() const {
  uint32_t max_words = max_record_;
  std::string out;
  out.reserve(kFileHeads + 4 * 10 + body_.size() + fonts_.size() * 8 + kRecordHead);
  out.resize(kFileHeads);  // the heads, written once the records are known
  // MM_ANISOTROPIC: the window maps onto whatever the reader shows.
  append_words(out, &max_words, kSetMapMode, {8});
  append_words(out, &max_words, kSetWindowOrg, {0, 0});  // origin y, x
  // extent y, x: the page height and width
  append_words(out, &max_words, kSetWindowExt, {i16(height_), i16(width_)});
  // TRANSPARENT: texts leave the page behind them alone.
  append_words(out, &max_words, kSetBkMode, {1});
  out += body_;
  for (size_t i = 0; i < fonts_.size(); ++i)  // object table index to free
    append_words(out, &max_words, kDeleteObject, {static_cast<uint16_t>(i)});
  append_words(out, &max_words, 0, {});  // end record: size 3 words, function 0
  const size_t records = out.size() - kFileHeads;

  // Placeable header, 22 bytes.
  char* head = out.data();
  char* p = head;
  p = put32(p, 0x9AC6CDD7u);                   // key
  p = put16(p, 0);                             // handle: 0 on disk
  p = put16(p, i16(0));                        // box left
  p = put16(p, i16(0));                        // box top
  p = put16(p, i16(width_));                   // box right
  p = put16(p, i16(height_));                  // box bottom
  p = put16(p, static_cast<uint16_t>(inch_));  // logical units per inch
  p = put32(p, 0);                             // reserved
  uint16_t checksum = 0;
  for (size_t i = 0; i < 20; i += 2)
    checksum ^= static_cast<uint16_t>(static_cast<uint8_t>(head[i]) |
                                      (static_cast<uint8_t>(head[i + 1]) << 8));
  p = put16(p, checksum);  // XOR of the ten words before it

  // Metafile header, 18 bytes.
  p = put16(p, 1);                                       // type: in memory
  p = put16(p, 9);                                       // header size in words
  p = put16(p, 0x0300);                                  // version
  p = put32(p, static_cast<uint32_t>(9 + records / 2));  // file size in words
  p = put16(p, static_cast<uint16_t>(fonts_.size()));    // objects alive at most
  p = put32(p, max_words);                               // largest record, words
  put16(p, 0);                                           // members: unused
  return out;
}

Status WmfWriter::write(const std::string& path, int fd, Durability durability) const {
  constexpr std::string_view kWhat = "el archivo de página";
  return fd >= 0 ? write_new_file(fd, path, finish(), kWhat)
                 : write_whole_file(path, finish(), kWhat, durability);
}

}  // namespace report
