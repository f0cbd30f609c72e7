// A reader of comma-separated values as RFC 4180 writes them, and as
// spreadsheets of a Spanish locale do (semicolons; Windows-1252).
//
// Records end at a line break (CRLF or LF); fields are separated by commas,
// or by the separator given (";"). A
// field that begins with a double quote is quoted: it runs to the next lone
// quote and may hold separators, line breaks and doubled quotes (""), which read
// as one. The closing quote must be followed by a separator, the end of the line
// or the end of the text. A quote inside an unquoted field, text after a
// closing quote and a quoted field that never closes are errors; the reader
// stops at the first one. Empty lines are skipped, and so is a UTF-8 byte
// order mark at the start. Bytes are passed through as they are: checking the
// encoding is the caller's.
//
// Each record carries the number of the line it starts on (the first line is
// 1), so that a message can point at it even when a quoted field spans
// several lines. The reader keeps a view of the text: the text must outlive it.
//
// The reader takes a text of any length; read_csv_file() is what bounds a
// file from outside before it is in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kdata {

// The separator a CSV text uses: of "," and ";", the one its first record
// (its header) holds more of outside quotes; "," when it holds neither.
char detect_separator(std::string_view text);

enum class CsvEncoding { kUtf8, kUtf8WithBom, kWindows1252 };

// True when the bytes are valid UTF-8 (no overlong forms, no surrogates).
bool is_utf8(std::string_view bytes);

// UTF-8 with its byte order mark; UTF-8 when the bytes are valid UTF-8;
// otherwise Windows-1252 (which reads Latin-1 texts alike).
CsvEncoding detect_encoding(std::string_view bytes);

// As a person reads it: "UTF-8", "UTF-8 con BOM", "Windows-1252".
const char* encoding_name(CsvEncoding encoding);

// The text in UTF-8, without a byte order mark; Windows-1252 is converted.
std::string csv_text_utf8(std::string_view bytes, CsvEncoding encoding);

// The longest line read_csv_file() takes, in bytes without its line break,
// and the largest file it reads unless told otherwise.
inline constexpr std::size_t kCsvMaxLine = std::size_t{1} << 20;
inline constexpr std::uint64_t kCsvDefaultMaxSize = std::uint64_t{512} << 20;

struct CsvFile {
  enum class Refused {
    kNone,
    kUnreadable,   // `error` says why (Spanish)
    kTooLarge,     // more than max_size bytes; `size` is how many, when known
    kLineTooLong,  // line `line` is longer than kCsvMaxLine
  };
  Refused refused = Refused::kNone;
  std::string bytes;  // the whole file, when not refused
  std::uint64_t size = 0;
  std::size_t line = 0;
  std::string error;
};

// Reads a CSV file whole, within bounds: a regular file over `max_size`
// bytes is refused before a byte is read; anything else (a pipe, a device
// such as /dev/zero) is read only until it passes `max_size` or holds a line
// longer than kCsvMaxLine, so no input can fill the memory.
CsvFile read_csv_file(const std::string& path, std::uint64_t max_size = kCsvDefaultMaxSize);

struct CsvRecord {
  std::size_t line = 0;  // where the record starts
  std::vector<std::string> fields;
};

class CsvReader {
 public:
  explicit CsvReader(std::string_view text, char separator = ',');

  // The next record into `out`: true; false at the end of the text or at an
  // error, which error() then describes.
  bool next(CsvRecord& out);

  // Why reading stopped early: the line and a Spanish description (UTF-8).
  struct Error {
    std::size_t line;
    std::string message;
  };
  const std::optional<Error>& error() const { return error_; }

 private:
  bool fail(std::size_t line, std::string message);

  std::string_view text_;
  char separator_;
  std::size_t at_ = 0;
  std::size_t line_ = 1;
  std::optional<Error> error_;
};

}  // namespace kdata
