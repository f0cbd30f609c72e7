/*
 * Takes delimited text from a path to records in bounded steps. read_csv_file() loads raw bytes or
 * refuses the file, detect_encoding() and csv_text_utf8() turn those bytes into UTF-8, and
 * detect_separator() picks the character that CsvReader then splits on. The reader walks a view
 * with a single cursor, so the converted string has to stay alive while records are read. Failures
 * travel as values: a Refused code with its details from the loader, an optional Error from the
 * reader.
 */
#include "company/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/text.h"

namespace kdata {

namespace {

std::string why_unreadable(int error) {
  switch (error) {
    case ENOENT:
      return "no existe";
    case EACCES:
    case EPERM:
      return "no hay permiso para leerlo";
    case EISDIR:
      return "es una carpeta";
    case EIO:
      return "error de entrada y salida del disco";
    default:
      return std::strerror(error);
  }
}

}  // namespace

CsvFile read_csv_file(const std::string& path, std::uint64_t max_size) {
  CsvFile file;
  // Drops what was read so far, so a refused file carries no partial content. The explicit move is
  // needed because `file` is captured by reference and would otherwise be copied.
  auto refuse = [&](CsvFile::Refused why) {
    file.refused = why;
    file.bytes.clear();
    file.bytes.shrink_to_fit();
    return std::move(file);
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    file.error = why_unreadable(errno);
    return refuse(CsvFile::Refused::kUnreadable);
  }
  // Closes the descriptor on every return below. Error texts are built from errno before this
  // destructor runs, so close() cannot disturb them.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    file.error = why_unreadable(errno);
    return refuse(CsvFile::Refused::kUnreadable);
  }
  // Only a regular file has a size worth trusting in advance; the read loop measures the rest. A
  // folder can pass open() and fail later at read() with EISDIR.
  if (S_ISREG(st.st_mode)) {
    if (static_cast<std::uint64_t>(st.st_size) > max_size) {
      file.size = static_cast<std::uint64_t>(st.st_size);
      return refuse(CsvFile::Refused::kTooLarge);
    }
    file.bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  // Both counters live outside the loop, so a line that straddles two chunks is still measured
  // whole.
  std::size_t line = 1, line_length = 0;
  char chunk[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0) {
      // A signal arrived before any byte was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      file.error = why_unreadable(errno);
      return refuse(CsvFile::Refused::kUnreadable);
    }
    if (got == 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        ++line;
        line_length = 0;
      } else if (chunk[i] != '\r' && ++line_length > kCsvMaxLine) {
        file.line = line;
        return refuse(CsvFile::Refused::kLineTooLong);
      }
    }
    // A file that grew after it was measured is held to the same limit.
    if (file.bytes.size() + static_cast<std::size_t>(got) > max_size) {
      // Counts the bytes seen up to the refusal; the input may hold more.
      file.size = file.bytes.size() + static_cast<std::size_t>(got);
      return refuse(CsvFile::Refused::kTooLarge);
    }
    file.bytes.append(chunk, static_cast<std::size_t>(got));
  }
  file.size = file.bytes.size();
  return file;
}

// Line breaks and separators inside quotes are skipped before the tests below. The header
// a;b;"c,d" counts two semicolons and no comma, so it gives ';'. A tie gives ','.
char detect_separator(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t commas = 0, semicolons = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;  // a doubled quote turns it twice
    if (quoted) continue;
    if (c == '\n') break;
    commas += c == ',';
    semicolons += c == ';';
  }
  return semicolons > commas ? ';' : ',';
}

bool is_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int extra = 0;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    // C0 and C1 could only begin overlong forms, and 80 to BF cannot begin a character, so they
    // all end in the final else.
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      if (b == 0xE0) low = 0xA0;   // overlong
      if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      if (b == 0xF0) low = 0x90;
      // Keeps the code point at or below U+10FFFF.
      if (b == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // i + extra is the index of the character's last byte, so a sequence cut off by the end of the
    // text is refused before it is read.
    if (i + extra >= bytes.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      if (k == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return false;
    }
    i += extra + 1;
  }
  return true;
}

CsvEncoding detect_encoding(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return CsvEncoding::kUtf8WithBom;
  // In Windows-1252 "ño" is F1 6F; F1 asks for a continuation byte and 6F is none, so the text
  // falls to Windows-1252. Plain ASCII counts as UTF-8.
  return is_utf8(bytes) ? CsvEncoding::kUtf8 : CsvEncoding::kWindows1252;
}

const char* encoding_name(CsvEncoding encoding) {
  switch (encoding) {
    case CsvEncoding::kUtf8WithBom:
      return "UTF-8 con BOM";
    case CsvEncoding::kWindows1252:
      return "Windows-1252";
    case CsvEncoding::kUtf8:
      break;
  }
  return "UTF-8";
}

std::string csv_text_utf8(std::string_view bytes, CsvEncoding encoding) {
  if (encoding == CsvEncoding::kWindows1252) return text::to_utf8(bytes);
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return std::string(bytes);
}

CsvReader::CsvReader(std::string_view text, char separator) : text_(text), separator_(separator) {
  if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
}

// Moves the cursor to the end and returns false, so next() can return the result directly and
// later calls keep failing. The caller's record may hold the fields read before the error.
bool CsvReader::fail(std::size_t line, std::string message) {
  error_ = Error{line, std::move(message)};
  at_ = text_.size();
  return false;
}

bool CsvReader::next(CsvRecord& out) {
  if (error_) return false;
  // Empty lines between records hold no record.
  while (at_ < text_.size() && (text_[at_] == '\n' || text_.substr(at_, 2) == "\r\n")) {
    at_ += text_[at_] == '\n' ? 1 : 2;
    ++line_;
  }
  if (at_ >= text_.size()) return false;

  out.line = line_;
  out.fields.clear();
  // Reads text_[at_] unchecked: test at_ against the size first.
  auto at_line_end = [&] { return text_[at_] == '\n' || text_.substr(at_, 2) == "\r\n"; };
  for (;;) {
    std::string field;
    if (at_ < text_.size() && text_[at_] == '"') {
      // line_ advances inside the quotes, so an unclosed field is reported where it opened.
      const std::size_t opened = line_;
      ++at_;
      for (;;) {
        if (at_ >= text_.size()) return fail(opened, "un campo entre comillas no se cierra");
        char c = text_[at_++];
        if (c == '"') {
          if (at_ < text_.size() && text_[at_] == '"') {
            field += '"';
            ++at_;
            continue;
          }
          break;
        }
        if (c == '\n') ++line_;
        field += c;
      }
      if (at_ < text_.size() && text_[at_] != separator_ && !at_line_end()) {
        return fail(line_, "hay texto después de las comillas que cierran un campo");
      }
    } else {
      while (at_ < text_.size() && text_[at_] != separator_ && !at_line_end()) {
        if (text_[at_] == '"') {
          return fail(line_,
                      "una comilla dentro de un campo sin comillas (escríbalo entre "
                      "comillas y doble la comilla)");
        }
        field += text_[at_++];
      }
    }
    out.fields.push_back(std::move(field));
    // Tested after the field is stored, so a last record needs no line break, and "a," gives two
    // fields, the second empty.
    if (at_ >= text_.size()) return true;
    if (text_[at_] == separator_) {
      ++at_;
      continue;
    }
    at_ += text_[at_] == '\n' ? 1 : 2;
    ++line_;
    return true;
  }
}

}  // namespace kdata
