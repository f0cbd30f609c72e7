#include "report/page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

namespace report {
namespace {

// A bounds-checked little-endian cursor over a byte range.
class Cursor {
 public:
  Cursor(std::string_view bytes) : bytes_(bytes) {}
  bool has(size_t n) const { return n <= bytes_.size() - pos_; }
  size_t pos() const { return pos_; }
  size_t left() const { return bytes_.size() - pos_; }
  uint16_t u16() {
    uint16_t v = static_cast<uint16_t>(byte(pos_) | (byte(pos_ + 1) << 8));
    pos_ += 2;
    return v;
  }
  int16_t i16() { return static_cast<int16_t>(u16()); }
  uint32_t u32() {
    uint32_t lo = u16();
    return lo | (static_cast<uint32_t>(u16()) << 16);
  }
  uint8_t u8() { return byte(pos_++); }
  std::string_view take(size_t n) {
    auto s = bytes_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  uint8_t byte(size_t i) const { return static_cast<uint8_t>(bytes_[i]); }
  std::string_view bytes_;
  size_t pos_ = 0;
};

Status malformed(const char* what) {
  return Status::error(std::string("Archivo de página dañado: ") + what);
}

Status refused(const std::string& what) {
  return Status::error("Archivo de página rechazado: " + what);
}

// A text run may be drawn only when its font fits the page and its point
// lies within one page of the page; see page.h.
Status check_run(const Page& page, const TextRun& run) {
  if (run.font.height > page.height)
    return refused("una fuente de " + std::to_string(run.font.height) +
                   " unidades es más alta que la página (" + std::to_string(page.height) + ")");
  if (run.x < -page.width || run.x > 2 * page.width || run.y < -page.height ||
      run.y > 2 * page.height)
    return refused("un texto en " + std::to_string(run.x) + ", " + std::to_string(run.y) +
                   " cae lejos de la página");
  return Status();
}

// Records that create an object take a slot in the object table, whatever
// their kind; the reader keeps fonts and marks the rest as other objects.
bool creates_object(uint16_t function) {
  switch (function) {
    case 0x02FA:  // CreatePenIndirect
    case 0x02FC:  // CreateBrushIndirect
    case 0x00F7:  // CreatePalette
    case 0x01F9:  // CreatePatternBrush
    case 0x0142:  // DibCreatePatternBrush
    case 0x06FF:  // CreateRegion
      return true;
    default:
      return false;
  }
}

}  // namespace

namespace {

// Parses into `page`, whose runs are `*count` long when it returns: the first
// of them are written over in place, so that a page parsed again and again
// keeps the memory of its texts.
Status parse_into(std::string_view bytes, Page* page, std::size_t* count) {
  std::vector<TextRun> runs = std::move(page->runs);
  *page = Page{};
  page->runs = std::move(runs);
  std::size_t& n = *count;
  // The next run to fill: one kept from before, or a new one.
  auto next_run = [&]() -> TextRun& {
    if (n == page->runs.size()) page->runs.emplace_back();
    return page->runs[n];
  };
  Cursor c(bytes);
  if (!c.has(22)) return malformed("falta la cabecera");
  if (c.u32() != 0x9AC6CDD7u) return malformed("no es un metarchivo con cabecera de ubicación");
  c.u16();  // handle
  int left = c.i16(), top = c.i16(), right = c.i16(), bottom = c.i16();
  uint16_t inch = c.u16();
  c.u32();  // reserved
  c.u16();  // checksum: readers do not insist on it, nor do we
  if (inch == 0 || right <= left || bottom <= top) return malformed("tamaño de página inválido");
  page->width = right - left;
  page->height = bottom - top;
  page->inch = inch;
  if (page->width > kMaxPageInches * page->inch || page->height > kMaxPageInches * page->inch)
    return refused("la página mide más de " + std::to_string(kMaxPageInches) + " pulgadas de lado");

  if (!c.has(18)) return malformed("falta la cabecera del metarchivo");
  uint16_t type = c.u16();
  uint16_t header_words = c.u16();
  c.u16();  // version
  uint32_t file_words = c.u32();
  c.u16();  // objects
  c.u32();  // max record
  c.u16();  // members
  if ((type != 1 && type != 2) || header_words != 9) return malformed("cabecera inválida");
  if (file_words < 9 || (file_words - 9) * 2ull > c.left())
    return malformed("el tamaño declarado excede el archivo");

  int org_x = 0, org_y = 0;
  uint16_t align = 0;
  uint32_t colour = 0;
  std::vector<std::optional<RunFont>> objects;  // nullopt: a free slot or another kind
  std::vector<bool> used;
  std::optional<RunFont> selected;
  bool ended = false;

  while (!ended) {
    if (!c.has(6)) return malformed("registro truncado");
    uint32_t words = c.u32();
    uint16_t function = c.u16();
    if (words < 3) return malformed("registro de tamaño inválido");
    size_t param_bytes = (static_cast<size_t>(words) - 3) * 2;
    if (static_cast<uint64_t>(words) * 2 > c.left() + 6) return malformed("registro truncado");
    Cursor p(c.take(param_bytes));
    auto need = [&](size_t n) { return p.has(n); };
    // A text takes the state in force: the selected font, alignment, colour.
    auto add_run = [&](TextRun& run) {
      if (selected)
        run.font = *selected;
      else
        run.font = RunFont{};
      run.align = align;
      run.colour = colour;
      if (Status s = check_run(*page, run); !s.ok()) return s;
      ++n;
      return Status();
    };
    auto new_slot = [&]() -> size_t {
      for (size_t i = 0; i < used.size(); ++i)
        if (!used[i]) {
          used[i] = true;
          return i;
        }
      used.push_back(true);
      objects.emplace_back();
      return used.size() - 1;
    };
    switch (function) {
      case 0x0000:
        ended = true;
        break;
      case 0x020B:  // SetWindowOrg: y, x
        if (!need(4)) return malformed("SetWindowOrg corto");
        org_y = p.i16();
        org_x = p.i16();
        break;
      case 0x012E:  // SetTextAlign
        if (!need(2)) return malformed("SetTextAlign corto");
        align = p.u16();
        break;
      case 0x0209:  // SetTextColor
        if (!need(4)) return malformed("SetTextColor corto");
        colour = p.u32() & 0x00FFFFFF;
        break;
      case 0x02FB: {  // CreateFontIndirect
        if (!need(18)) return malformed("CreateFontIndirect corto");
        RunFont f;
        int h = p.i16();
        f.height = h < 0 ? -h : h;
        p.i16();  // width
        p.i16();  // escapement
        p.i16();  // orientation
        f.weight = p.i16();
        f.italic = p.u8() != 0;
        p.take(7);  // underline .. pitch and family
        std::string_view rest = p.take(std::min<size_t>(p.left(), 32));
        f.face = std::string(rest.substr(0, rest.find('\0')));
        size_t slot = new_slot();
        objects[slot] = f;
        break;
      }
      case 0x012D: {  // SelectObject
        if (!need(2)) return malformed("SelectObject corto");
        uint16_t i = p.u16();
        if (i >= used.size() || !used[i]) return malformed("objeto inexistente");
        if (objects[i]) selected = objects[i];
        break;
      }
      case 0x01F0: {  // DeleteObject
        if (!need(2)) return malformed("DeleteObject corto");
        uint16_t i = p.u16();
        if (i >= used.size() || !used[i]) return malformed("objeto inexistente");
        used[i] = false;
        objects[i].reset();
        break;
      }
      case 0x0A32: {  // ExtTextOut
        if (!need(8)) return malformed("ExtTextOut corto");
        TextRun& run = next_run();
        run.y = p.i16() - org_y;
        run.x = p.i16() - org_x;
        int16_t length = p.i16();
        uint16_t options = p.u16();
        if (length < 0) return malformed("longitud de texto negativa");
        if (options & 0x0006) {
          if (!need(8)) return malformed("ExtTextOut sin su rectángulo");
          p.take(8);
        }
        if (!need(static_cast<size_t>(length))) return malformed("texto más largo que su registro");
        run.text.assign(p.take(static_cast<size_t>(length)));
        if (Status s = add_run(run); !s.ok()) return s;
        break;
      }
      case 0x0521: {  // TextOut: length, text (padded), y, x
        if (!need(2)) return malformed("TextOut corto");
        int16_t length = p.i16();
        if (length < 0) return malformed("longitud de texto negativa");
        size_t padded = static_cast<size_t>(length) + (length & 1);
        if (!need(padded + 4)) return malformed("TextOut corto");
        TextRun& run = next_run();
        run.text.assign(p.take(static_cast<size_t>(length)));
        p.take(padded - static_cast<size_t>(length));
        run.y = p.i16() - org_y;
        run.x = p.i16() - org_x;
        if (Status s = add_run(run); !s.ok()) return s;
        break;
      }
      default:
        if (creates_object(function)) new_slot();
        break;  // everything else draws nothing we keep
    }
  }
  return Status();
}

}  // namespace

Status parse_page(std::string_view bytes, Page* page) {
  std::size_t count = 0;
  Status s = parse_into(bytes, page, &count);
  page->runs.resize(count);
  return s;
}

Status read_page(const std::string& path, Page* page) {
  // The bytes of the last page this thread read: a page file is a few
  // kilobytes, and a run reads thousands of them one after the other.
  thread_local std::string bytes;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Status::error("No se pudo abrir el archivo de página " + path);
  struct stat st;
  bytes.resize(::fstat(fd, &st) == 0 && st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1
                                                       : 4096);
  std::size_t got = 0;
  bool failed = false;
  for (;;) {
    if (got == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    failed = n < 0;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return Status::error("No se pudo leer el archivo de página " + path);
  return parse_page(std::string_view(bytes.data(), got), page);
}

}  // namespace report
