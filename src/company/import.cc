/*
 * Loads the rows of a CSV text into one table, in a single transaction that is kept whole or
 * undone whole. import_csv finds the table's entry in kTables, whose opener hides the record type
 * behind AnyFile, and hands it to an Importer. The header becomes a list of field descriptions,
 * and each row is then converted into the record's bytes by put_value, checked against the static
 * rules and added. Order, global order and voucher totals can only be judged once the rows are in,
 * so they come last and only if no problem was found before. Referenced rows must already be in
 * the database, so tables are loaded in the order of kTables.
 */
#include "company/import.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "company/csv.h"
#include "kdata/field_codec.h"
#include "text/date.h"
#include "text/money.h"
#include "text/text.h"

namespace kdata {
namespace {

// A private file of any table: its operations and its record's bytes.
class AnyFile {
 public:
  // The files are owned as unique_ptr<AnyFile>, so they are destroyed through this base and the
  // destructor must be virtual.
  virtual ~AnyFile() = default;
  virtual FileBase& file() = 0;
  virtual char* bytes() = 0;
  virtual void clear() = 0;
  const RecordInfo& info() { return file().info(); }
};

// Binds one record type to the AnyFile interface, so that the importer can be written once and
// work from field descriptions alone.
template <class R>
class TypedFile final : public AnyFile {
 public:
  explicit TypedFile(Session& s) : file_(s) {}
  FileBase& file() override { return file_; }
  // Field offsets count from the start of the record R, which need not be the address of the
  // File<R> around it. The static_cast moves to the record part first, and only then are its bytes
  // exposed.
  char* bytes() override { return reinterpret_cast<char*>(static_cast<R*>(&file_)); }
  void clear() override { file_.clear(); }

 private:
  File<R> file_;
};

using Opener = std::unique_ptr<AnyFile> (*)(Session&);

// Each instance has the same plain function signature whatever R is, which is what lets kTables
// hold the openers as constants.
template <class R>
std::unique_ptr<AnyFile> open_typed(Session& s) {
  return std::make_unique<TypedFile<R>>(s);
}

struct Table {
  const char* name;
  Opener open;
};

// In loading order: each table's references come before it.
constexpr Table kTables[] = {
    {"EPR", open_typed<EPRRecord>},     {"BCO", open_typed<BCORecord>},
    {"BCU", open_typed<BCURecord>},     {"FPF", open_typed<FPFRecord>},
    {"CUE", open_typed<CUERecord>},     {"CBT", open_typed<CBTRecord>},
    {"CBTN", open_typed<CBTNRecord>},   {"BCT", open_typed<BCTRecord>},
    {"PRO", open_typed<PRORecord>},     {"FCT", open_typed<FCTRecord>},
    {"CIGT", open_typed<CIGTRecord>},   {"CIG", open_typed<CIGRecord>},
    {"CIGD", open_typed<CIGDRecord>},   {"MCP", open_typed<MCPRecord>},
    {"MCH", open_typed<MCHFileRecord>},
};

// Taken from kTables at compile time, so a table added there also appears in importable_tables and
// in the error message of import_csv, in the same order.
constexpr auto kTableNames = [] {
  std::array<const char*, std::size(kTables)> names{};
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = kTables[i].name;
  return names;
}();

// A row of `table` must name a row of `target`: the row's `columns` hold the
// values of the target's key `target_columns`. With `when`, only rows whose
// `when` column is not blank name one.
struct Reference {
  // One to three names; the slots left out are null and used() stops at the first of them.
  std::array<const char*, 3> columns;
  const char* target;
  // Paired by position with `columns`. Together they must be exactly the columns of one key of the
  // target, in the key's order, since key_of accepts nothing else and a reference without a key
  // fails for every row.
  std::array<const char*, 3> target_columns;
  const char* when = nullptr;
};

// What a table asks beyond its field types. A table without an entry, such as EPR or CUE, has no
// references, and only the columns of its first key are required. A reference without `when` also
// makes its own columns required, see required_columns.
struct Rules {
  const char* table;
  std::vector<const char*> required;  // besides the key's columns
  std::vector<Reference> references;
};

const Rules kRules[] = {
    {"BCU", {}, {{{"BANCO"}, "BCO", {"CODIGO"}}}},
    {"FPF", {"TIPO"}, {}},
    {"CBTN", {}, {{{"COMPANIA", "COMPROBANTE"}, "CBT", {"COMPANIA", "CODIGO"}}}},
    {"BCT",
     {},
     {{{"BANCO", "SUCURSAL"}, "BCU", {"BANCO", "SUCURSAL"}},
      {{"COMPANIA", "CUENTA"}, "CUE", {"COMPANIA", "CUENTA"}, "CUENTA"},
      {{"COMPANIA", "COMPROBANTE"}, "CBT", {"COMPANIA", "CODIGO"}, "COMPROBANTE"}}},
    {"PRO", {}, {{{"BANCO"}, "BCO", {"CODIGO"}, "BANCO"}}},
    {"FCT",
     {},
     {{{"IDTERCERO"}, "PRO", {"IDTERCERO"}},
      {{"COMPANIA", "CUENTA"}, "CUE", {"COMPANIA", "CUENTA"}, "CUENTA"}}},
    {"CIGT", {}, {{{"IDTERCERO"}, "PRO", {"IDTERCERO"}}}},
    {"CIG",
     {},
     {{{"IDTERCERO"}, "PRO", {"IDTERCERO"}}, {{"CNSCIGT"}, "CIGT", {"CNSCIGT"}, "CNSCIGT"}}},
    {"CIGD",
     {},
     {{{"CNSCIG"}, "CIG", {"CNSCIG"}},
      {{"CNSFCT"}, "FCT", {"CNSFCT"}},
      {{"FORMAPAGO"}, "FPF", {"CODIGO"}},
      {{"BANCO", "SUCURSAL", "CTA_BCO"}, "BCT", {"BANCO", "SUCURSAL", "CTA_BCO"}},
      {{"CNSCIGT"}, "CIGT", {"CNSCIGT"}, "CNSCIGT"}}},
    {"MCP",
     {},
     {{{"IDTERCERO"}, "PRO", {"IDTERCERO"}, "IDTERCERO"},
      {{"COMPANIA", "COMPROBANTE"}, "CBT", {"COMPANIA", "CODIGO"}, "COMPROBANTE"}}},
    {"MCH",
     {"TIPO"},
     {{{"MCPCNS"}, "MCP", {"MCPCNS"}}, {{"COMPANIA", "CUENTA"}, "CUE", {"COMPANIA", "CUENTA"}}}},
};

// The states a row may carry, as the programs read and write them:
//
//   CIG, CIGT   blank or "P" pending (the only orders the posting and the
//               pending lists take), "C" posted (written by the posting),
//               "A" cancelled (never posted, never listed)
//   MCP         blank, or "C" as the posting writes its vouchers
//
// Any other letter would leave an order that no program lists or posts, or a
// voucher of a state nothing knows.
struct StateCatalogue {
  const char* table;
  const char* column;
  std::vector<const char*> states;
  // The Spanish wording of `states` for the error message; a state added to one must be added to
  // the other.
  const char* meaning;
};

const StateCatalogue kStates[] = {
    {"CIG",
     "ESTADO",
     {"", "P", "C", "A"},
     "vacío o P (pendiente), C (contabilizada) o A (anulada)"},
    {"CIGT",
     "ESTADO",
     {"", "P", "C", "A"},
     "vacío o P (pendiente), C (contabilizada) o A (anulada)"},
    {"MCP", "ESTADO", {"", "C"}, "vacío o C (contabilizado)"},
};

// Amounts that are never below zero by what they mean: what an order pays,
// and what an invoice is worth and has been paid. An accounting entry (MCH)
// is not among them: its sign is its own business and its kind D or C.
struct AmountColumn {
  const char* table;
  const char* column;
};

constexpr AmountColumn kNeverNegative[] = {
    {"CIG", "VALOR"},    {"CIGT", "VALOR"},   {"CIGD", "VALOR"},
    {"FCT", "VR_TOTAL"}, {"FCT", "ACUM_PAG"}, {"MCP", "VALOR"},
};

// The name must match in capitals, so import_csv converts the user's text first. The result points
// into a constant table and stays valid.
const Table* find_table(std::string_view name) {
  for (const Table& t : kTables)
    if (name == t.name) return &t;
  return nullptr;
}

// Returns nullptr for a table without rules, which the callers must allow for.
const Rules* rules_of(std::string_view table) {
  for (const Rules& r : kRules)
    if (table == r.table) return &r;
  return nullptr;
}

const Field* field_named(const RecordInfo& info, std::string_view name) {
  for (const Field& f : info.fields)
    if (name == f.name) return &f;
  return nullptr;
}

// Changes only a to z and leaves other bytes alone, whatever the locale, so the bytes of a UTF-8
// letter are never altered.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Returns a view into the caller's text, not a copy, so that text must outlive the result.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A zero-terminated field gives up its last byte to the terminator: with size 11 it holds 10
// characters, while a blank-padded field of size 11 holds 11.
std::size_t text_capacity(const Field& f) {
  return f.kind == FieldKind::kZText ? f.size - 1 : f.size;
}

// Stores a Windows-1252 text that fits the field.
void put_text(const Field& f, char* record, std::string_view cp1252) {
  // Does not check the length: the caller must have compared it with text_capacity, or the copy
  // would run into the next field. Filling the whole field first provides the padding or the
  // terminator and removes any longer earlier text.
  char* at = record + f.offset;
  std::memset(at, f.kind == FieldKind::kText ? ' ' : 0, f.size);
  std::memcpy(at, cp1252.data(), cp1252.size());
}

template <class Int>
std::optional<std::string> put_integer(const Field& f, char* record, std::string_view v) {
  // Parsed in a wider type than the column's, so that a value such as 70000 for a 16-bit column is
  // reported with its range instead of being cut.
  long long n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // The whole text must be used up: "12x" and "12.0" both stop early and are refused.
  if (ec != std::errc{} || end != v.data() + v.size()) return "no es un número entero";
  if (n < std::numeric_limits<Int>::min() || n > std::numeric_limits<Int>::max()) {
    // The unary plus promotes the limits to int, so that they print as numbers even for a one-byte
    // type.
    return fmt::format("{} está fuera del rango de la columna ({} a {})", n,
                       +std::numeric_limits<Int>::min(), +std::numeric_limits<Int>::max());
  }
  Int value = static_cast<Int>(n);
  std::memcpy(record + f.offset, &value, sizeof value);
  return std::nullopt;
}

std::optional<text::Date> real_date(std::string_view v) {
  if (v.size() != 10 || v[4] != '-' || v[7] != '-') return std::nullopt;
  // After the shape test the date must survive a round trip: a day that the parser drops gives day
  // number 0, and one that it shifts to another date no longer formats to the same text.
  text::Date d = detail::parse_date(v);
  if (text::day_number(d) == 0 || detail::format_date(d) != v) return std::nullopt;
  return d;
}

std::optional<text::Time> real_time(std::string_view v) {
  text::Time t = detail::parse_time(v);
  std::string iso = detail::format_time(t);
  // The formatted time has seconds and hundredths, and the input may leave them out: "14:05:30"
  // matches with ".00" added and "14:05" with ":00.00" added. Any other spelling fails the
  // comparison.
  bool same = iso == v || iso == std::string(v) + ".00" || iso == std::string(v) + ":00.00";
  if (!same || text::time_number(t) == 0) return std::nullopt;
  return t;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A REAL column is a double, which keeps any decimal of 15 significant
// digits exactly; a longer one would be stored as another number without a
// word ("99999999999999999999" as 1e20).
constexpr long kExactDigits = 15;

// The digits a decimal number needs when written out in full, from its
// first nonzero digit (or the units, when it is below one) down to its last
// nonzero decimal (or the units): "1500000.50" 8, "0.05" 3, "1e20" 21, "0" 1.
// nullopt when the text is not a decimal number (an optional minus, digits
// with at most one point, an optional exponent).
std::optional<long> digits_needed(std::string_view v) {
  std::size_t i = 0;
  // Only a minus is taken; a leading plus is refused, as std::from_chars would refuse it too.
  if (i < v.size() && v[i] == '-') ++i;
  // Collects the digits without the point, and before_point remembers where the point stood:
  // "0.05" gives "005" with before_point 1.
  std::string mantissa;
  long before_point = 0;
  bool point = false;
  for (; i < v.size(); ++i) {
    if (v[i] >= '0' && v[i] <= '9') {
      mantissa += v[i];
      if (!point) ++before_point;
    } else if (v[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (mantissa.empty()) return std::nullopt;
  long exponent = 0;
  if (i < v.size() && (v[i] == 'e' || v[i] == 'E')) {
    ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
    // An exponent mark with no digits after it, as in "1e", is not a number.
    if (i == v.size()) return std::nullopt;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i)
      exponent = std::min(exponent * 10 + (v[i] - '0'), 100000L);  // past any double
    if (negative) exponent = -exponent;
  }
  // Whatever is left over, such as a thousands separator or a currency sign, makes the text no
  // number.
  if (i != v.size()) return std::nullopt;
  const std::size_t first = mantissa.find_first_not_of('0');
  // Zero has no nonzero digit to measure from, and counts as one digit however it is written.
  if (first == std::string::npos) return 1;
  const std::size_t last = mantissa.find_last_not_of('0');
  // The power of ten of a digit of the mantissa.
  auto power = [&](std::size_t k) { return before_point - 1 - static_cast<long>(k) + exponent; };
  // The units always count, hence the two limits at 0. "1500000.50" runs from power 6 to power -1,
  // which makes 6 + 1 + 1 = 8; "0.05" has its only nonzero digit at power -2, so it runs from 0 to
  // -2 and makes 3.
  return std::max(power(first), 0L) - std::min(power(last), 0L) + 1;
}

// Puts the CSV value (UTF-8) into the field, or says why it does not go.
// With decimal_comma an amount may be written "1500000,50".
std::optional<std::string> put_value(const Field& f, char* record, std::string_view utf8,
                                     bool decimal_comma) {
  if (f.kind == FieldKind::kText || f.kind == FieldKind::kZText) {
    if (utf8.find('\0') != std::string_view::npos) return "contiene un carácter nulo";
    // The text must convert without loss; a character outside Windows-1252 is reported rather than
    // replaced.
    std::optional<std::string> cp1252 = text::exact_cp1252(utf8);
    if (!cp1252) return "tiene caracteres que no caben en Windows-1252";
    // The length is measured after the conversion and on the clipped text, so it counts the bytes
    // that are stored, not those of the UTF-8 input: an "ñ" counts as one.
    std::string_view value = text::clip(*cp1252);
    if (value.size() > text_capacity(f)) {
      return fmt::format("el texto tiene {} caracteres y la columna admite {}", value.size(),
                         text_capacity(f));
    }
    put_text(f, record, value);
    return std::nullopt;
  }
  std::string_view v = trimmed(utf8);
  // An empty value is no error for numbers, dates and times: the field becomes all zero bytes,
  // which is 0 for a number. Text fields never get here, since put_text pads them.
  if (v.empty()) {
    std::memset(record + f.offset, 0, f.size);
    return std::nullopt;
  }
  switch (f.kind) {
    case FieldKind::kLong:
      return put_integer<std::int32_t>(f, record, v);
    case FieldKind::kShort:
      return put_integer<std::int16_t>(f, record, v);
    case FieldKind::kByte:
      return put_integer<std::uint8_t>(f, record, v);
    case FieldKind::kReal: {
      std::string number(v);
      const std::size_t comma = number.find(',');
      // The comma becomes a point only when it is the sole separator. "1500000,50" becomes
      // "1500000.50", but "1.500.000,50" and "1,500,000" stay as they are and are refused below,
      // so that no thousands separator is taken for a decimal one.
      if (decimal_comma && comma != std::string::npos &&
          number.find_first_of(".,", comma + 1) == std::string::npos &&
          number.find('.') == std::string::npos)
        number[comma] = '.';
      const std::optional<long> digits = digits_needed(number);
      if (!digits) {
        const std::string lower = ascii_lower(number);
        // Spellings such as "inf" or "NaN" are not decimal numbers either, and get a message of
        // their own.
        if (lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos)
          return "no es un número finito";
        return decimal_comma
                   ? "no es un número (use coma o punto decimal y ningún separador de miles)"
                   : "no es un número (use punto decimal y ningún separador de miles)";
      }
      // "1234567890123.45" needs 13 + 2 = 15 digits and passes; one more digit before the point
      // makes 16 and is refused.
      if (*digits > kExactDigits) {
        return fmt::format(
            "el número necesita {} cifras y la columna guarda exactas {}: se "
            "guardaría otro número",
            *digits, kExactDigits);
      }
      double value = 0;
      auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
      if (ec != std::errc{} || end != number.data() + number.size() || !std::isfinite(value))
        return "no es un número finito";
      std::memcpy(record + f.offset, &value, sizeof value);
      return std::nullopt;
    }
    case FieldKind::kDate: {
      std::optional<text::Date> d = real_date(v);
      if (!d) return "no es una fecha AAAA-MM-DD";
      std::memcpy(record + f.offset, &*d, sizeof *d);
      return std::nullopt;
    }
    case FieldKind::kTime: {
      std::optional<text::Time> t = real_time(v);
      if (!t) return "no es una hora HH:MM:SS";
      std::memcpy(record + f.offset, &*t, sizeof *t);
      return std::nullopt;
    }
    case FieldKind::kDateTime: {
      std::size_t blank = v.find(' ');
      std::optional<text::Date> d = real_date(v.substr(0, blank));
      // A date alone is accepted and gets a default Time. With a blank, what follows it must be a
      // valid time by itself.
      std::optional<text::Time> t = blank == std::string_view::npos
                                        ? std::optional<text::Time>(text::Time{})
                                        : real_time(v.substr(blank + 1));
      if (!d || !t) return "no es una fecha y hora AAAA-MM-DD HH:MM:SS";
      std::memcpy(record + f.offset, &*d, sizeof *d);
      // The date fills the first four bytes of the field and the time starts right after it.
      std::memcpy(record + f.offset + 4, &*t, sizeof *t);
      return std::nullopt;
    }
    default:
      return "tipo de columna desconocido";
  }
}

// Amounts are compared and added as whole centavos, because sums of doubles drift: 0.10 added
// three times is not exactly 0.30, while 10 + 10 + 10 is 30. Rounding to the nearest also absorbs
// the error of the product.
std::int64_t cents(double amount) { return std::llround(amount * 100.0); }

std::string amount_text(std::int64_t cents) { return text::pesos_of_centavos(cents); }

// The key of `info` made of exactly `columns`.
const Key* key_of(const RecordInfo& info, std::span<const char* const> columns) {
  // The number, names and order of the columns must all agree; a key that merely begins with these
  // columns is passed over.
  for (const Key* key : info.keys) {
    std::size_t n = key->column_count();
    if (n != columns.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n; ++i)
      same = same && std::strcmp(key->columns[i], columns[i]) == 0;
    if (same) return key;
  }
  return nullptr;
}

std::size_t used(const std::array<const char*, 3>& columns) {
  std::size_t n = 0;
  while (n < columns.size() && columns[n]) ++n;
  return n;
}

// Carries out one import and is then thrown away: the header's columns, the touched totals and the
// outcome pile up in its members, so run must be called only once.
class Importer {
 public:
  Importer(Session& s, const Table& table)
      : s_(s), file_(table.open(s)), rules_(rules_of(table.name)) {}

  ImportOutcome run(std::string_view csv, bool dry_run, char separator) {
    decimal_comma_ = separator == ';';
    // The import ends in its own commit or rollback, which inside a caller's transaction would
    // also settle the caller's work.
    if (s_.in_transaction()) {
      outcome_.failure = "la sesión ya tiene una transacción abierta";
      return outcome_;
    }
    // Starts before the first row is read, since the rows are really added while they are checked,
    // even in a dry run. That is how repeated keys and totals are tested against the table itself.
    if (int rc = s_.begin_transaction({&file_->file()}); rc != kOk) {
      outcome_.failure = rc == kLocked ? "la base de datos está ocupada por otro proceso"
                                       : "no se pudo iniciar la transacción: " + s_.last_error();
      return outcome_;
    }
    CsvReader reader(csv, separator);
    CsvRecord record;
    if (!reader.next(record)) {
      if (!reader.error()) problem(1, "", "el archivo está vacío: falta el encabezado");
    } else if (read_header(record)) {
      while (reader.next(record)) load_row(record);
      // With a rejected row missing from the table the sums would be wrong for that reason alone,
      // and would bury the real problem under false ones.
      if (outcome_.problems.empty()) check_totals();
    }
    // next() also returns false when the CSV is malformed, so the reader's error has to be asked
    // for after the loop. As a problem it prevents the commit.
    if (const auto& error = reader.error()) problem(error->line, "", error->message);

    // Problems with totals are found last but belong to earlier lines. The stable sort puts them
    // in place and keeps the order of discovery within a line.
    std::stable_sort(
        outcome_.problems.begin(), outcome_.problems.end(),
        [](const ImportProblem& a, const ImportProblem& b) { return a.line < b.line; });
    // One problem undoes every row, the good ones too, so a corrected file can be loaded again
    // without meeting its own rows as duplicates.
    if (!outcome_.problems.empty() || dry_run) {
      s_.rollback();
      return outcome_;
    }
    if (s_.commit() != kOk) {
      outcome_.failure = "la base de datos no guardó las filas: " + s_.last_error();
      return outcome_;
    }
    outcome_.loaded = true;
    return outcome_;
  }

 private:
  const RecordInfo& info() { return file_->info(); }

  // An empty column means that the problem concerns the whole line. Any entry is enough to keep
  // the import from being committed.
  void problem(std::size_t line, std::string_view column, std::string message) {
    outcome_.problems.push_back({line, std::string(column), std::move(message)});
  }

  bool read_header(const CsvRecord& header) {
    std::set<std::string> seen;
    for (const std::string& raw : header.fields) {
      std::string name = ascii_upper(trimmed(raw));
      const Field* f = field_named(info(), name);
      if (!f) {
        problem(header.line, raw, fmt::format("la tabla {} no tiene esa columna", info().table));
      } else if (info().auto_id && name == info().auto_id) {
        problem(header.line, name, "la base de datos numera esta columna por sí misma");
      } else if (!seen.insert(name).second) {
        problem(header.line, name, "la columna está dos veces en el encabezado");
      }
      // Added even when the column is refused, so that positions here stay those of the header.
      // Checking goes on to the last column, so one run reports all the header's faults.
      columns_.push_back(f);
    }
    for (const char* name : required_columns()) {
      if (!seen.count(name)) problem(header.line, name, "falta la columna, que es obligatoria");
    }
    return outcome_.problems.empty();
  }

  // The columns of the table's first key and those its rules require.
  std::vector<const char*> required_columns() {
    std::vector<const char*> names;
    if (!info().keys.empty()) {
      const Key* key = info().keys.front();
      for (std::size_t i = 0; i < key->column_count(); ++i) names.push_back(key->columns[i]);
    }
    if (rules_) names.insert(names.end(), rules_->required.begin(), rules_->required.end());
    // The conditional yields a copy of the references, or an empty list for a table without rules,
    // and the loop keeps that temporary alive.
    for (const Reference& r : rules_ ? rules_->references : std::vector<Reference>{}) {
      // The columns of a conditional reference stay optional; check_references looks at them only
      // when the `when` column is filled.
      if (r.when) continue;
      for (std::size_t i = 0; i < used(r.columns); ++i) names.push_back(r.columns[i]);
    }
    // A column may come both from the key and from a reference. Sorting and comparing by content
    // removes the repeats, as equal literals need not share an address.
    std::sort(names.begin(), names.end(),
              [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
    names.erase(std::unique(names.begin(), names.end(),
                            [](const char* a, const char* b) { return std::strcmp(a, b) == 0; }),
                names.end());
    return names;
  }

  std::string_view value(const char* column) {
    // The column must exist in this table, since the field is used without a null test. Read the
    // result before the record changes; remember copies it into a string for that reason.
    return detail::text_of(*field_named(info(), column), file_->bytes());
  }

  void load_row(const CsvRecord& row) {
    // Counts rejected rows as well, so it is the number of rows read, not of rows stored.
    ++outcome_.rows;
    if (row.fields.size() != columns_.size()) {
      problem(row.line, "",
              fmt::format("tiene {} valores y el encabezado {} columnas", row.fields.size(),
                          columns_.size()));
      return;
    }
    // The checks run in stages, and a row that added a problem in one stage does not go on to the
    // next. Within a stage all problems are reported.
    const std::size_t before = outcome_.problems.size();
    // The record is reused from row to row. Without this, a column that the header leaves out
    // could keep the value of the row before.
    file_->clear();
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (auto why = put_value(*columns_[i], file_->bytes(), row.fields[i], decimal_comma_)) {
        problem(row.line, columns_[i]->name, *why);
      }
    }
    // A field that failed conversion was not filled from this row, so judging it further would
    // report errors that are not in the file.
    if (outcome_.problems.size() != before) return;
    for (const char* name : required_columns()) {
      if (text::is_blank(value(name)))
        problem(row.line, name, "falta el valor, que es obligatorio");
    }
    if (outcome_.problems.size() != before) return;
    check_references(row.line);
    check_row(row.line);
    if (outcome_.problems.size() != before) return;

    int rc = file_->file().add();
    // The table itself detects repeats, so a key is compared with the rows stored earlier and with
    // those this import has added so far.
    if (rc == kDuplicateKey) {
      problem(row.line, "", "repite la clave de una fila que ya existe o que está más arriba");
    } else if (rc != kOk) {
      problem(row.line, "",
              "la base de datos no aceptó la fila: " + text::to_utf8(file_->file().error_text()));
    } else {
      // Only rows that were really added take part in the totals.
      remember(row.line);
    }
  }

  void check_references(std::size_t line) {
    if (!rules_) return;
    for (const Reference& r : rules_->references) {
      if (r.when && text::is_blank(value(r.when))) continue;
      // Every target named in kRules must also be in kTables, as the result is used without a null
      // test. A separate file is opened so that the lookup leaves the record being loaded
      // untouched.
      std::unique_ptr<AnyFile> target = find_table(r.target)->open(s_);
      target->clear();
      std::string named;
      for (std::size_t i = 0; i < used(r.columns); ++i) {
        std::string_view v = value(r.columns[i]);
        const Field* f = field_named(target->info(), r.target_columns[i]);
        if (v.size() > text_capacity(*f)) v = {};  // cannot be there: looked up blank
        put_text(*f, target->bytes(), v);
        named += fmt::format("{}{} {}", i ? ", " : "", r.columns[i], text::to_utf8(v));
      }
      const std::size_t n = used(r.target_columns);
      // The target's record now holds the key values, and try_fetch looks for the row that has
      // them.
      const Key* key = key_of(target->info(), {r.target_columns.data(), n});
      if (!key || target->file().try_fetch(*key) != kOk) {
        // Blames the `when` column if there is one, otherwise the last column of the reference:
        // for a paying account that is CTA_BCO, while the message lists BANCO, SUCURSAL and
        // CTA_BCO.
        problem(line, r.when ? r.when : r.columns[used(r.columns) - 1],
                fmt::format("no existe en {} ({})", r.target, named));
      }
    }
  }

  double amount(const char* column) {
    double v = 0;
    // Copies the bytes because the field's offset need not be aligned for a double. The column
    // must be a REAL one, as those in kNeverNegative are used here.
    std::memcpy(&v, file_->bytes() + field_named(info(), column)->offset, sizeof v);
    return v;
  }

  // What a row must say of itself.
  void check_row(std::size_t line) {
    std::string_view table = info().table;
    if (table == "MCH" && value("TIPO") != "D" && value("TIPO") != "C") {
      problem(line, "TIPO", "el tipo de un movimiento es D (débito) o C (crédito)");
    }
    for (const StateCatalogue& c : kStates) {
      if (table != c.table) continue;
      const std::string_view state = text::clip(value(c.column));
      if (std::none_of(c.states.begin(), c.states.end(),
                       [&](const char* known) { return state == known; })) {
        problem(line, c.column,
                fmt::format("el estado {} no existe: es {}", text::to_utf8(state), c.meaning));
      }
    }
    for (const AmountColumn& a : kNeverNegative) {
      if (table == a.table && amount(a.column) < 0) {
        problem(line, a.column,
                fmt::format("el valor {} es negativo y esta columna no lo admite",
                            amount_text(cents(amount(a.column)))));
      }
    }
    // Compared in centavos, so an invoice paid exactly in full passes even if the two doubles
    // differ in their last bits.
    if (table == "FCT" && cents(amount("ACUM_PAG")) > cents(amount("VR_TOTAL"))) {
      problem(line, "ACUM_PAG",
              fmt::format("lo pagado de la factura ({}) supera su total ({})",
                          amount_text(cents(amount("ACUM_PAG"))),
                          amount_text(cents(amount("VR_TOTAL")))));
    }
    if (table == "CIGD") check_payment_within_invoice(line);
    if (table == "CIGD") {
      // The detail of an order that belongs to a global order carries it.
      File<CIGRecord> cig(s_);
      cig.CNSCIG = value("CNSCIG");
      // Compares both ways: a detail may neither leave out the global order of its order, nor name
      // one when the order has none, nor name a different one. The message tells the blank case
      // from the others.
      if (cig.try_fetch(cig.CIGLLAVE0) == kOk && cig.CNSCIGT.clip() != value("CNSCIGT")) {
        problem(line, "CNSCIGT",
                cig.CNSCIGT.blank() ? fmt::format("la orden {} no pertenece a una orden global",
                                                  text::to_utf8(cig.CNSCIG.clip()))
                                    : fmt::format("la orden {} pertenece a la orden global {}",
                                                  text::to_utf8(cig.CNSCIG.clip()),
                                                  text::to_utf8(cig.CNSCIGT.clip())));
      }
    }
  }

  // What an order pays on an invoice is at most what the invoice still owes:
  // its total less what was paid, when the order is pending (the posting adds
  // the payment to ACUM_PAG), or its total, when the order was posted and
  // ACUM_PAG holds the payment already.
  void check_payment_within_invoice(std::size_t line) {
    File<FCTRecord> fct(s_);
    fct.CNSFCT = value("CNSFCT");
    if (fct.try_fetch(fct.FCTLLAVE0) != kOk) return;  // the reference said so
    File<CIGRecord> cig(s_);
    cig.CNSCIG = value("CNSCIG");
    const bool posted = cig.try_fetch(cig.CIGLLAVE0) == kOk && cig.ESTADO == "C";
    const std::int64_t pays = cents(amount("VALOR"));
    const std::int64_t total = cents(fct.VR_TOTAL);
    // With a total of 1,000.00 and 400.00 paid, a pending order may pay up to 600.00, so 700.00 is
    // refused. For a posted order the 400.00 may already include this payment, so the limit is the
    // full 1,000.00.
    const std::int64_t owed = posted ? total : total - cents(fct.ACUM_PAG);
    if (pays <= owed) return;
    problem(
        line, "VALOR",
        posted ? fmt::format("la orden paga {} de la factura {}, que vale {}", amount_text(pays),
                             text::to_utf8(fct.CNSFCT.clip()), amount_text(total))
               : fmt::format("la orden paga {} de la factura {}, que debe {} (vale {} y se "
                             "han pagado {})",
                             amount_text(pays), text::to_utf8(fct.CNSFCT.clip()), amount_text(owed),
                             amount_text(total), amount_text(cents(fct.ACUM_PAG))));
  }

  // The orders and vouchers whose totals the loaded rows change, with the
  // last line that touched each.
  void remember(std::size_t line) {
    std::string_view table = info().table;
    if (table == "CIGD") {
      orders_[std::string(value("CNSCIG"))] = line;
      // A blank global order means that the order stands alone, and has no total to check.
      if (!text::is_blank(value("CNSCIGT"))) globals_[std::string(value("CNSCIGT"))] = line;
    } else if (table == "MCH") {
      vouchers_[std::string(value("MCPCNS"))] = line;
    }
  }

  // Totals over every row the table now holds, loaded or already there.
  void check_totals() {
    // Only CIGD and MCH rows fill these maps, so for the other tables nothing is read here.
    if (!orders_.empty() || !globals_.empty()) check_order_totals();
    if (!vouchers_.empty()) check_voucher_balance();
  }

  struct Detail {
    std::int64_t cents = 0;
    // The distinct paying accounts. A set, so that many rows paid from one account count once.
    std::set<std::string> accounts;
  };

  void check_order_totals() {
    std::map<std::string, Detail> per_order, per_global;
    File<CIGDRecord> cigd(s_);
    if (cigd.set_sql("SELECT * FROM CIGD") != kOk) {
      outcome_.failure = "no se pudo leer CIGD: " + text::to_utf8(cigd.error_text());
      return;
    }
    // One pass over the whole table gathers the sums of all orders, but only those touched by this
    // import are judged below.
    while (cigd.next() == kOk) {
      std::string account =
          fmt::format("BANCO {}, SUCURSAL {}, CUENTA {}", text::to_utf8(cigd.BANCO.clip()),
                      text::to_utf8(cigd.SUCURSAL.clip()), text::to_utf8(cigd.CTA_BCO.clip()));
      // Each row counts towards its order and its global order. Rows without a global order gather
      // under a blank key that is never looked up, because remember skips blanks.
      for (Detail* d : {&per_order[cigd.CNSCIG.str()], &per_global[cigd.CNSCIGT.str()]}) {
        d->cents += cents(cigd.VALOR);
        d->accounts.insert(account);
      }
    }
    for (const auto& [cns, line] : orders_) {
      File<CIGRecord> cig(s_);
      cig.CNSCIG = cns;
      if (cig.try_fetch(cig.CIGLLAVE0) == kOk)
        check_detail("la orden", cns, cig.VALOR, per_order[cns], line);
    }
    for (const auto& [cns, line] : globals_) {
      File<CIGTRecord> cigt(s_);
      cigt.CNSCIGT = cns;
      if (cigt.try_fetch(cigt.CIGTLLAVE0) == kOk)
        check_detail("la orden global", cns, cigt.VALOR, per_global[cns], line);
    }
  }

  void check_detail(std::string_view what, const std::string& cns, double value,
                    const Detail& detail, std::size_t line) {
    // Details of 300.00 and 200.00 add up to 50000 centavos and match an order of 500.00; a
    // difference of a single centavo is reported.
    if (detail.cents != cents(value)) {
      problem(line, "VALOR",
              fmt::format("el detalle de {} {} suma {} y {} vale {}", what, text::to_utf8(cns),
                          amount_text(detail.cents), what, amount_text(cents(value))));
    }
    if (detail.accounts.size() > 1) {
      problem(line, "CTA_BCO",
              fmt::format("el detalle de {} {} nombra {} cuentas pagadoras y un cheque sale de "
                          "una: {}",
                          what, text::to_utf8(cns), detail.accounts.size(),
                          fmt::join(detail.accounts, "; ")));
    }
  }

  void check_voucher_balance() {
    std::map<std::string, std::int64_t> balance;
    File<MCHFileRecord> mch(s_);
    if (mch.set_sql("SELECT * FROM MCH") != kOk) {
      outcome_.failure = "no se pudo leer MCH: " + text::to_utf8(mch.error_text());
      return;
    }
    while (mch.next() == kOk) {
      // Debits add and the rest subtract, so a balanced voucher ends at 0: a debit of 500.00
      // against credits of 300.00 and 200.00 gives 50000 - 30000 - 20000 = 0.
      balance[mch.MCPCNS.str()] += (mch.TIPO == "D" ? 1 : -1) * cents(mch.VALOR);
    }
    for (const auto& [cns, line] : vouchers_) {
      // Reported on the last loaded line of the voucher, although rows that were in the table
      // before may also be part of the difference.
      if (balance[cns] != 0) {
        problem(line, "VALOR",
                fmt::format("los movimientos del comprobante {} no cuadran: los débitos "
                            "superan a los créditos en {}",
                            text::to_utf8(cns), amount_text(balance[cns])));
      }
    }
  }

  Session& s_;
  std::unique_ptr<AnyFile> file_;
  const Rules* rules_;
  std::vector<const Field*> columns_;  // per header position; nullptr for an unknown one
  // From the consecutive number of an order, global order or voucher to the CSV line where its
  // totals will be reported.
  std::map<std::string, std::size_t> orders_, globals_, vouchers_;
  ImportOutcome outcome_;
  bool decimal_comma_ = false;  // the separator is ";", so a comma can only be decimal
};

}  // namespace

// The span refers to a constant array, so callers may keep it.
std::span<const char* const> importable_tables() { return kTableNames; }

ImportOutcome import_csv(Session& session, std::string_view table, std::string_view csv,
                         bool dry_run, char separator) {
  // The table's name may be typed in any mix of capitals. An unknown one ends here with a failure
  // that lists the valid names, before the session is used.
  const Table* t = find_table(ascii_upper(table));
  if (!t) {
    ImportOutcome outcome;
    outcome.failure = fmt::format("no se cargan filas en la tabla {}; se cargan {}", table,
                                  fmt::join(kTableNames, ", "));
    return outcome;
  }
  return Importer(session, *t).run(csv, dry_run, separator);
}

}  // namespace kdata
