// The content stream of one PDF page, written in memory and compressed once.
//
// PdfContent writes the few operators the PDF renderer draws with, in the
// very form libharu's page operators give them: its number formatting
// (HPDF_FToA, on the same single-precision values), its escapes in strings,
// and text placed by moves relative to the text line, computed in single
// precision as libharu computes them. So a page holds the same operators with
// the same numbers whichever of the two wrote it, and draws the same.
// Writing them here skips libharu's per-operator work (a cleared buffer and a
// state check for every operator) and lets the stream be compressed by one
// reused compressor instead of a new one per page.
//
// Deflater compresses a stream in the zlib format that /FlateDecode reads,
// keeping its compressor (and the memory zlib takes for it) from one stream
// to the next. Neither class is thread-safe; each belongs to one writer.
#pragma once

#include <zlib.h>

#include <string>
#include <string_view>

#include "report/status.h"

namespace report {

class PdfContent {
 public:
  void clear();
  const std::string& bytes() const { return out_; }

  // Graphics: "w", "RG", "re", "m", "l", "S".
  void line_width(float width);
  void stroke_rgb(float r, float g, float b);
  void rectangle(float x, float y, float width, float height);
  void move_to(float x, float y);
  void line_to(float x, float y);
  void stroke();

  // Text: "BT" (the text matrix back to the identity), "Tf" with the page's
  // name for the font ("F1"), "rg", "ET".
  void begin_text();
  void font(std::string_view name, float size);
  void fill_rgb(float r, float g, float b);
  void end_text();
  // `text` with its start at x, y (points, from the page's lower left): a
  // move of the text line ("Td"), then the string ("Tj"), its bytes as they
  // are but a zero, drawn as a blank. An empty text moves only.
  void text_at(float x, float y, std::string_view text);

 private:
  void number(float value);
  void numbers(float a, float b);
  void rgb(float r, float g, float b, std::string_view op);
  std::string out_;
  float line_x_ = 0, line_y_ = 0;  // the text line matrix's origin
};

class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // `in` compressed into `out` (replaced).
  Status compress(std::string_view in, std::string* out);

 private:
  z_stream z_{};
  bool ready_ = false;
};

}  // namespace report
