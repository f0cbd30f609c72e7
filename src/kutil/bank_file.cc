/*
 * Turns a TOML description of a record layout into a checked BankFormat, then renders a list of
 * cheque rows through it into the bytes of one file. A format name or path goes through
 * load_bank_format and parse_bank_format, where Reader validates it and keeps the first error.
 * bank_file_cheques picks the rows, and bank_file_bytes totals them before handing header, detail
 * and trailer to a Writer in that order. Text stays in Windows-1252, one byte a character, until a
 * finished line is appended, so widths are counted in characters. A failure at either stage yields
 * nullopt and a message, with no partial output.
 */
#include "kutil/bank_file.h"

#include "text/toml.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include "kdata/kdata.h"
#include "text/text.h"

namespace kutil {

namespace {

// A plain CSV: a header line of names, one line per cheque, a trailer line
// with the count and the total.
constexpr std::string_view kCsv = R"(# Archivo de cheques girados: CSV con encabezado y totales.
tipo = "delimitado"
separador = ","
fin_de_linea = "CRLF"
codificacion = "utf-8"

encabezado = [
  { campo = "texto", valor = "cuenta" }, { campo = "texto", valor = "cheque" },
  { campo = "texto", valor = "fecha_emision" }, { campo = "texto", valor = "valor" },
  { campo = "texto", valor = "beneficiario" }, { campo = "texto", valor = "nit" },
  { campo = "texto", valor = "estado" }, { campo = "texto", valor = "fecha_anulacion" },
]
detalle = [
  { campo = "cuenta" }, { campo = "cheque" },
  { campo = "fecha_emision", formato = "AAAA-MM-DD" },
  { campo = "valor", formato = "decimal" },
  { campo = "beneficiario" }, { campo = "nit" }, { campo = "estado" },
  { campo = "fecha_anulacion", formato = "AAAA-MM-DD" },
]
pie = [
  { campo = "texto", valor = "TOTAL" }, { campo = "registros" },
  { campo = "texto", valor = "" }, { campo = "total", formato = "decimal" },
]
)";

// A fixed-width example, 120 columns a record, Windows-1252.
constexpr std::string_view kFixed = R"(# Archivo de cheques girados de ancho fijo: 120 columnas.
tipo = "ancho-fijo"
fin_de_linea = "CRLF"
codificacion = "windows-1252"

encabezado = [
  { campo = "texto", valor = "1", ancho = 1, posicion = 1 },
  { campo = "banco", ancho = 4, posicion = 2, relleno = "0", alineacion = "derecha" },
  { campo = "cuenta", ancho = 17, posicion = 6, relleno = "0", alineacion = "derecha" },
  { campo = "fecha_archivo", ancho = 8, posicion = 23, formato = "AAAAMMDD" },
  { campo = "texto", valor = "", ancho = 90, posicion = 31 },
]
detalle = [
  { campo = "texto", valor = "2", ancho = 1, posicion = 1 },
  { campo = "cheque", ancho = 10, posicion = 2, relleno = "0", alineacion = "derecha" },
  { campo = "fecha_emision", ancho = 8, posicion = 12, formato = "AAAAMMDD" },
  { campo = "valor", ancho = 15, posicion = 20, relleno = "0", alineacion = "derecha", formato = "centavos" },
  { campo = "estado", ancho = 1, posicion = 35, codigos = { "ANULADO" = "A", "DA\u00D1ADO" = "A", "*" = "E" } },
  { campo = "fecha_anulacion", ancho = 8, posicion = 36, formato = "AAAAMMDD" },
  { campo = "nit", ancho = 15, posicion = 44 },
  { campo = "beneficiario", ancho = 60, posicion = 59 },
  { campo = "texto", valor = "", ancho = 2, posicion = 119 },
]
pie = [
  { campo = "texto", valor = "9", ancho = 1, posicion = 1 },
  { campo = "registros", ancho = 8, posicion = 2, relleno = "0", alineacion = "derecha" },
  { campo = "total", ancho = 18, posicion = 10, relleno = "0", alineacion = "derecha", formato = "centavos" },
  { campo = "anulados", ancho = 8, posicion = 28, relleno = "0", alineacion = "derecha" },
  { campo = "texto", valor = "", ancho = 85, posicion = 36 },
]
)";

// Linear search of kBankSources. The pointer refers to that static table, so it stays valid; null
// means the name is not a known source.
const BankSource* source_named(std::string_view name) {
  for (const BankSource& s : kBankSources)
    if (s.name == name) return &s;
  return nullptr;
}

// Decides the default justification only: these sources go to the right unless the field gives
// "alineacion". The cheque number is in the list although it is stored as text.
bool numeric(std::string_view source) {
  return source == "registros" || source == "total" || source == "anulados" || source == "valor" ||
         source == "cheque";
}

// Relies on the naming of kBankSources, where the date sources are the ones that start with
// "fecha". A new source with that prefix would be held to the date picture rule.
bool is_date(std::string_view source) { return source.starts_with("fecha"); }

// The line within the TOML text where the node begins, used as the prefix of Reader's messages.
std::string at_line(const toml::node& n) {
  return fmt::format("l\u00ednea {}", n.source().begin.line);
}

// Carries the first error found while the parsed TOML is turned into fields. An empty string means
// no error so far, and parse_bank_format tests it before each further step.
struct Reader {
  std::string error;

  // Keeps the earliest message and ignores later ones. It returns false so that a check can report
  // and leave in a single return statement.
  bool fail(const toml::node& n, const std::string& why) {
    if (error.empty()) error = at_line(n) + ": " + why;
    return false;
  }

  // Validates one field table and fills f from it. In `column` it receives the column where this
  // field must start and leaves the one where the next must start. On false, f may be half filled;
  // section() then drops it.
  bool field(const toml::node& n, std::string_view section, bool fixed, int& column, BankField& f) {
    const toml::table* t = n.as_table();
    if (!t)
      return fail(n, fmt::format("cada campo de \"{}\" es una tabla {{ campo = ... }}", section));
    // Unknown keys are refused instead of ignored, so a misspelled "relleno" or "ancho" is
    // reported rather than leaving the default in force.
    for (const auto& [key, value] : *t) {
      static constexpr std::string_view kKeys[] = {"campo",   "valor",      "ancho",   "posicion",
                                                   "relleno", "alineacion", "formato", "codigos"};
      if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys))
        return fail(value, fmt::format("clave desconocida \"{}\" en \"{}\"", key.str(), section));
    }
    auto campo = (*t)["campo"].value<std::string>();
    if (!campo) return fail(n, fmt::format("falta \"campo\" en un campo de \"{}\"", section));
    const BankSource* src = source_named(*campo);
    if (!src) return fail(n, fmt::format("el campo \"{}\" no existe", *campo));
    const bool detail = section == "detalle";
    // Header and trailer share the letter 'e', detail has 'd'. For example "registros" is marked
    // "e", so it is refused in "detalle", while "texto" is marked "de" and passes in all three
    // sections.
    if (src->where.find(detail ? 'd' : 'e') == std::string_view::npos)
      return fail(n, fmt::format("el campo \"{}\" no va en \"{}\"", *campo, section));
    f.source = *campo;
    // Only a default; "alineacion" further down may override it.
    f.right = numeric(f.source);
    // TOML strings are UTF-8, while the record is assembled in Windows-1252. Converting here makes
    // an accented letter count as one column when the width is checked.
    if (auto v = (*t)["valor"].value<std::string>()) f.constant = text::from_utf8(*v);
    if (auto w = (*t)["ancho"].value<int64_t>()) {
      if (*w < 1 || *w > 1000) return fail(n, "\"ancho\" va de 1 a 1000");
      f.width = static_cast<int>(*w);
    } else if (fixed) {
      return fail(
          n, fmt::format("el campo \"{}\" necesita \"ancho\" en un formato de ancho fijo", *campo));
    }
    // The position is a cross-check and does not place the field: the writer emits fields in list
    // order. In the built-in fixed header, "banco" starts at 2 with width 4, so the next column is
    // 6, which is what "cuenta" declares. A gap or an overlap is refused, so blank columns need a
    // "texto" field of their own.
    if (auto p = (*t)["posicion"].value<int64_t>()) {
      if (fixed && *p != column)
        return fail(n, fmt::format("el campo \"{}\" empieza en la posici\u00f3n {}, pero el "
                                   "anterior termina en la {}",
                                   *campo, *p, column - 1));
      f.position = static_cast<int>(*p);
    }
    // Must follow the position check, which compares with the start of this field and not with its
    // end.
    column += f.width;
    if (auto r = (*t)["relleno"].value<std::string>()) {
      // Size is in UTF-8 bytes, so an accented letter, which takes two, is refused along with the
      // empty string. Padding repeats a single char and depends on this.
      if (r->size() != 1) return fail(n, "\"relleno\" es un solo car\u00e1cter ASCII");
      f.pad = (*r)[0];
    }
    if (auto a = (*t)["alineacion"].value<std::string>()) {
      if (*a != "izquierda" && *a != "derecha")
        return fail(n, "\"alineacion\" es \"izquierda\" o \"derecha\"");
      f.right = *a == "derecha";
    }
    if (auto p = (*t)["formato"].value<std::string>()) {
      f.picture = *p;
      // Amounts accept three fixed words, dates need a year mark, and any other source refuses
      // "formato" altogether. Without the key the picture stays empty, and the picture functions
      // then apply their own defaults: AAAA-MM-DD for dates and two decimals for amounts.
      const bool amount = f.source == "valor" || f.source == "total";
      if (amount && *p != "centavos" && *p != "pesos" && *p != "decimal")
        return fail(n, "el formato de un valor es \"centavos\", \"pesos\" o \"decimal\"");
      if (is_date(f.source) && p->find("AA") == std::string::npos)
        return fail(n, "el formato de una fecha lleva AAAA o AA, MM y DD");
      if (!amount && !is_date(f.source))
        return fail(n, fmt::format("el campo \"{}\" no lleva formato", *campo));
    }
    if (const toml::table* codes = (*t)["codigos"].as_table()) {
      if (f.source != "estado") return fail(n, "solo el campo \"estado\" lleva \"codigos\"");
      // Both sides are converted to Windows-1252 because value_of compares the state byte for byte
      // with the one in the cheque record.
      for (const auto& [state, code] : *codes) {
        auto c = code.value<std::string>();
        if (!c) return fail(code, "cada c\u00f3digo es un texto");
        f.codes.emplace_back(text::from_utf8(state.str()), text::from_utf8(*c));
      }
    }
    return true;
  }

  // Reads one list of fields into `out`. An absent section is valid and leaves it empty;
  // parse_bank_format is the one that insists on a non-empty "detalle".
  bool section(const toml::table& root, std::string_view name, bool fixed,
               std::vector<BankField>& out) {
    const toml::node* n = root.get(name);
    if (!n) return true;
    const toml::array* a = n->as_array();
    if (!a) return fail(*n, fmt::format("\"{}\" es una lista de campos", name));
    // Columns are 1-based and restart for each section, since each describes a separate record.
    int column = 1;
    for (const toml::node& item : *a) {
      BankField f;
      if (!field(item, name, fixed, column, f)) return false;
      out.push_back(std::move(f));
    }
    return true;
  }
};

// Replaces the marks in the picture with parts of the date and copies other characters through.
// With 5 March 2024, "AAAAMMDD" gives 20240305 and "DD/MM/AA" gives 05/03/24.
std::string date_picture(text::Date d, std::string_view picture) {
  // Year 0 stands for no date, as in a cheque that was not voided. The empty result becomes an
  // empty CSV cell or a run of padding.
  if (d.year == 0) return "";
  if (picture.empty()) picture = "AAAA-MM-DD";
  std::string out;
  for (std::size_t i = 0; i < picture.size();) {
    const std::string_view rest = picture.substr(i);
    // The four-letter mark has to be tried before the two-letter one; otherwise "AAAA" would match
    // "AA" twice and 2024 would come out as 2424.
    if (rest.starts_with("AAAA")) {
      out += fmt::format("{:04}", d.year);
      i += 4;
    } else if (rest.starts_with("AA")) {
      out += fmt::format("{:02}", d.year % 100);
      i += 2;
    } else if (rest.starts_with("MM")) {
      out += fmt::format("{:02}", d.month);
      i += 2;
    } else if (rest.starts_with("DD")) {
      out += fmt::format("{:02}", d.day);
      i += 2;
    } else {
      out += picture[i++];
    }
  }
  return out;
}

// An amount in its picture; nullopt when the picture cannot say it exactly.
std::optional<std::string> amount_picture(double valor, std::string_view picture) {
  // Works in whole cents from here on. Rounding is needed because a double such as 1.15 times 100
  // falls just below 115, and plain truncation would lose a cent.
  const long long cents = std::llround(valor * 100);
  const std::string sign = cents < 0 ? "-" : "";
  // The sign is kept apart so that the division and remainder below act on a positive number. For
  // -0.05, cents is -5 and the decimal form is "-0.05"; dividing -5 by 100 directly would give 0
  // and lose the minus.
  const long long a = cents < 0 ? -cents : cents;
  if (picture == "centavos") return sign + std::to_string(a);
  if (picture == "pesos") {
    // 1234.00 gives "1234", but 1234.50 has no exact form in whole pesos, so nullopt makes the
    // writer refuse the file instead of rounding.
    if (a % 100 != 0) return std::nullopt;
    return sign + std::to_string(a / 100);
  }
  // Serves both "decimal" and an empty picture: 1234.5 gives "1234.50".
  return fmt::format("{}{}.{:02}", sign, a / 100, a % 100);
}

// Figures for the whole list of cheques, computed before the first record is written because a
// header may carry them as well as a trailer.
struct Totals {
  int count = 0, voided = 0;
  double total = 0;
};

class Writer {
 public:
  // The format is held by reference, so it must outlive the writer.
  Writer(const BankFormat& f, text::Date written) : format_(f), written_(written) {}

  // One record; false with error_ when a value does not fit.
  bool record(const std::vector<BankField>& fields, const kdata::CHQRecord* c, const Totals& totals,
              std::string_view which) {
    // Built in Windows-1252 and appended to out_ only once every field has fitted, so a refused
    // record leaves no fragment behind.
    std::string line;
    bool first = true;
    for (const BankField& f : fields) {
      std::optional<std::string> value = value_of(f, c, totals);
      // Only an amount under the "pesos" picture produces nullopt, which is why the message can
      // speak of centavos without looking at the field's source.
      if (!value) {
        return refuse(which, f,
                      fmt::format("el valor {:.2f} tiene centavos y el formato \"pesos\" "
                                  "no los lleva",
                                  c ? double{c->VALOR} : totals.total));
      }
      const std::size_t length = value->size();
      // A width of 0, possible only in a delimited format, means no limit. The length is taken
      // before quoting, so added quotes do not count against the width.
      if (f.width > 0 && length > static_cast<std::size_t>(f.width)) {
        return refuse(which, f,
                      fmt::format("\"{}\" tiene {} caracteres y el campo {}", text::to_utf8(*value),
                                  length, f.width));
      }
      if (!format_.fixed) {
        if (!first) line += format_.delimiter;
        line += quoted(*value);
      } else {
        // The subtraction cannot wrap: a fixed format requires a width of at least 1, and longer
        // values were refused above. Cheque 123 with width 10, pad "0" and right justification
        // becomes 0000000123.
        const std::string pad(static_cast<std::size_t>(f.width) - length, f.pad);
        line += f.right ? pad + *value : *value + pad;
      }
      first = false;
    }
    // Conversion comes last, after padding. In UTF-8 an accented letter takes two bytes, so a
    // fixed-width line keeps its count of characters but may have more bytes.
    out_ += format_.utf8 ? text::to_utf8(line) : line;
    out_ += format_.line_end;
    return true;
  }

  const std::string& bytes() const { return out_; }
  const std::string& error() const { return error_; }

 private:
  // Stores the message in UTF-8 and returns false for record() to pass on. `which` is the caller's
  // description of the record, such as the header or a numbered cheque.
  bool refuse(std::string_view which, const BankField& f, const std::string& why) {
    error_ = fmt::format(
        "el formato {} no puede llevar {}, campo \"{}\": {}; no se escribi\u00f3 "
        "el archivo",
        format_.name, which, f.source, why);
    return false;
  }

  // CSV quoting, applied only where needed: a value holding a quote, a line break or any character
  // of the delimiter is wrapped and its inner quotes are doubled. For example, A "B", C becomes "A
  // ""B"", C".
  std::string quoted(const std::string& v) const {
    if (v.find_first_of(format_.delimiter + "\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    for (char ch : v) {
      if (ch == '"') q += '"';
      q += ch;
    }
    return q + "\"";
  }

  // Maps a source name to its text in Windows-1252, without padding or quoting. The names must
  // match those in kBankSources; one added there without a branch here would come out empty.
  std::optional<std::string> value_of(const BankField& f, const kdata::CHQRecord* c,
                                      const Totals& t) const {
    const std::string_view s = f.source;
    if (s == "texto") return f.constant;
    if (s == "fecha_archivo") return date_picture(written_, f.picture);
    if (s == "registros") return std::to_string(t.count);
    if (s == "anulados") return std::to_string(t.voided);
    if (s == "total") return amount_picture(t.total, f.picture);
    if (!c) return std::string();
    if (s == "banco") return std::string(c->BANCO.clip());
    if (s == "cuenta") return std::string(c->CTA_BCO.clip());
    if (s == "cheque") return std::string(c->N_CHEQUE.clip());
    if (s == "fecha_emision") return date_picture(c->FECHA_REG, f.picture);
    if (s == "fecha_cheque") return date_picture(c->FECHA, f.picture);
    if (s == "fecha_anulacion") return date_picture(c->FECHA_ANULA, f.picture);
    if (s == "valor") return amount_picture(c->VALOR, f.picture);
    if (s == "beneficiario") return std::string(c->BENEFICIARIO.clip());
    if (s == "nit") return std::string(c->NIT.clip());
    if (s == "orden") return std::string(c->CNSCIG.clip());
    if (s == "estado") {
      const std::string estado(c->ESTADO.clip());
      if (f.codes.empty()) return estado;
      // Two passes, so an exact state wins over "*" wherever the wildcard sits in the list. With
      // the built-in fixed codes, ANULADO gives A and a state not listed gives E. With no match
      // and no "*", the state itself is written.
      for (const auto& [state, code] : f.codes)
        if (state == estado) return code;
      for (const auto& [state, code] : f.codes)
        if (state == "*") return code;
      return estado;
    }
    return std::string();
  }

  // Borrowed from the caller, unlike the other members, which the writer owns.
  const BankFormat& format_;
  text::Date written_;
  std::string out_, error_;
};

}  // namespace

// An empty result means the name is not built in, which load_bank_format takes as the cue to open
// a file.
std::string_view builtin_bank_format(std::string_view name) {
  if (name == "csv") return kCsv;
  if (name == "ancho-fijo") return kFixed;
  return {};
}

std::optional<BankFormat> parse_bank_format(std::string_view toml_text, const std::string& name,
                                            std::string& error) {
  // toml++ may misread characters beyond ASCII outside strings: a format is
  // written in ASCII, with \u escapes in its texts.
  for (std::size_t i = 0, line = 1; i < toml_text.size(); ++i) {
    // Counted before the byte is tested, so `line` is the 1-based line of the character being
    // looked at.
    if (toml_text[i] == '\n') ++line;
    if (static_cast<unsigned char>(toml_text[i]) >= 0x80) {
      error = fmt::format(
          "el formato {} tiene en la l\u00ednea {} un car\u00e1cter que no es "
          "ASCII: escr\u00edbalo como \\uXXXX dentro de las comillas",
          name, line);
      return std::nullopt;
    }
  }
  toml::table root;
  try {
    // toml++ reports bad syntax by throwing here; the handler turns it into the same nullopt and
    // message as the other failures.
    root = toml::parse(toml_text);
  } catch (const toml::parse_error& e) {
    error = fmt::format("el formato {} no es TOML v\u00e1lido (l\u00ednea {}): {}", name,
                        e.source().begin.line, e.description());
    return std::nullopt;
  }
  BankFormat f;
  f.name = name;
  Reader r;
  // Goes through all top-level keys without stopping; Reader.fail keeps just the first complaint,
  // and the checks below leave that message in place.
  for (const auto& [key, value] : root) {
    static constexpr std::string_view kKeys[] = {
        "tipo", "separador", "fin_de_linea", "codificacion", "encabezado", "detalle", "pie"};
    if (std::find(std::begin(kKeys), std::end(kKeys), key.str()) == std::end(kKeys))
      r.fail(value, fmt::format("clave desconocida \"{}\"", key.str()));
  }
  // A missing or non-text "tipo" becomes the empty string, which the next check refuses, so the
  // type has no default. The separator, line end and encoding do have one.
  const std::string tipo = root["tipo"].value_or(std::string());
  if (tipo != "delimitado" && tipo != "ancho-fijo" && r.error.empty())
    r.error = "\"tipo\" es \"delimitado\" o \"ancho-fijo\"";
  f.fixed = tipo == "ancho-fijo";
  f.delimiter = root["separador"].value_or(std::string(","));
  const std::string end = root["fin_de_linea"].value_or(std::string("CRLF"));
  if (end != "CRLF" && end != "LF" && r.error.empty()) r.error = "\"fin_de_linea\" es CRLF o LF";
  f.line_end = end == "LF" ? "\n" : "\r\n";
  const std::string coding = root["codificacion"].value_or(std::string("utf-8"));
  if (coding != "utf-8" && coding != "windows-1252" && r.error.empty())
    r.error = "\"codificacion\" es \"utf-8\" o \"windows-1252\"";
  f.utf8 = coding == "utf-8";
  // Only a delimited format needs a separator; the fixed-width writer does not use it.
  if (f.delimiter.empty() && !f.fixed && r.error.empty()) r.error = "\"separador\" vac\u00edo";
  // The sections come after "tipo" is settled, because f.fixed decides whether a width is
  // mandatory and whether positions are compared. Each is skipped once an error exists.
  if (r.error.empty()) r.section(root, "encabezado", f.fixed, f.header);
  if (r.error.empty()) r.section(root, "detalle", f.fixed, f.detail);
  if (r.error.empty()) r.section(root, "pie", f.fixed, f.trailer);
  if (r.error.empty() && f.detail.empty())
    r.error = "falta \"detalle\": la lista de campos de cada cheque";
  if (!r.error.empty()) {
    error = fmt::format("el formato {}: {}", name, r.error);
    return std::nullopt;
  }
  return f;
}

// Built-in names win over files: a file called "csv" in the working directory is not reached by
// that bare name, though a path such as ./csv would open it.
std::optional<BankFormat> load_bank_format(const std::string& name_or_path, std::string& error) {
  if (std::string_view builtin = builtin_bank_format(name_or_path); !builtin.empty())
    return parse_bank_format(builtin, name_or_path, error);
  std::ifstream in(name_or_path, std::ios::binary);
  if (!in) {
    error = fmt::format(
        "el formato {} no es uno de los incorporados (csv, ancho-fijo) ni un "
        "archivo que se pueda leer",
        name_or_path);
    return std::nullopt;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parse_bank_format(text.str(), name_or_path, error);
}

// Makes two passes over the cheques, first for the totals and then for the records. An empty list
// is accepted and still produces the header and trailer, if the format has them, with a count of
// 0.
std::optional<std::string> bank_file_bytes(const BankFormat& format,
                                           const std::vector<kdata::CHQRecord>& cheques,
                                           text::Date written, std::string& error) {
  Totals totals;
  for (const kdata::CHQRecord& c : cheques) {
    ++totals.count;
    // The state is compared in Windows-1252, where \xD1 is the letter Ñ. The literal is split
    // because a hex escape takes as many hex digits as follow, and the A and D of "ADO" would be
    // read as part of it. Voided cheques still count in `count` and `total`.
    totals.voided += c.ESTADO == "ANULADO" || c.ESTADO ==
                                                  "DA\xD1"
                                                  "ADO"
                         ? 1
                         : 0;
    const double valor = c.VALOR;
    // Rounding to cents at each step keeps binary error from building up: 0.1 + 0.2 is held as 0.3
    // and not as 0.30000000000000004.
    totals.total = std::round((totals.total + valor) * 100) / 100;
  }
  Writer w(format, written);
  bool ok = format.header.empty() || w.record(format.header, nullptr, totals, "el encabezado");
  int n = 0;
  for (const kdata::CHQRecord& c : cheques) {
    // Stops at the first refused record, so the error names that one and is not replaced by a
    // later one.
    if (!ok) break;
    ++n;
    ok = w.record(format.detail, &c, totals,
                  fmt::format("el registro {} (cheque {})", n, text::to_utf8(c.N_CHEQUE.clip())));
  }
  if (ok && !format.trailer.empty()) ok = w.record(format.trailer, nullptr, totals, "el pie");
  // Whatever the writer had accumulated is discarded with it; the caller gets the complete file or
  // nothing.
  if (!ok) {
    error = w.error();
    return std::nullopt;
  }
  return w.bytes();
}

// Cleans the joined name byte by byte before adding the extension, so a slash in an account number
// cannot turn into a directory: 001/2 becomes 001_2. Different inputs can therefore give the same
// name.
std::string bank_file_name(std::string_view banco, std::string_view cuenta, std::string_view run,
                           const BankFormat& format) {
  std::string name = "cheques-";
  name += banco;
  name += "-";
  name += cuenta;
  name += "-";
  name += run;
  for (char& ch : name)
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
          ch == '.' || ch == '-'))
      ch = '_';
  name += format.fixed ? ".txt" : ".csv";
  return name;
}

std::optional<std::vector<kdata::CHQRecord>> bank_file_cheques(kdata::Session& s,
                                                               const kutil::ChequeFilter& filter,
                                                               std::string& error,
                                                               std::size_t* several_accounts) {
  // The period is removed from a copy of the filter because the query must also return cheques
  // issued before it and voided within it. The original bounds are applied below to both dates.
  kutil::ChequeFilter all = filter;
  all.from_day.reset();
  all.to_day.reset();
  auto rows = kutil::list_cheques(s, all, error);
  if (!rows) {
    // list_cheques leaves its message in Windows-1252, while this function promises UTF-8.
    error = text::to_utf8(error);
    return std::nullopt;
  }
  auto in_period = [&](text::Date d) {
    const std::int32_t day = text::day_number(d);
    // Both limits are inclusive and an absent one is open. The test for a positive day excludes an
    // empty date, so a cheque that was not voided does not pass through its void date when there
    // are no limits.
    return day > 0 && (!filter.from_day || day >= *filter.from_day) &&
           (!filter.to_day || day <= *filter.to_day);
  };
  // A row is dropped only when neither date falls in the period. For a period of March, a cheque
  // issued in February and voided in March stays. filter.order_date chooses which date counts as
  // the issue.
  std::erase_if(*rows, [&](const kdata::CHQRecord& c) {
    return !in_period(filter.order_date ? c.FECHA : c.FECHA_REG) && !in_period(c.FECHA_ANULA);
  });
  // Bank and account are compared as a pair, so the same account number at two banks counts as two
  // accounts.
  std::set<std::pair<std::string, std::string>> accounts;
  for (const auto& c : *rows) accounts.emplace(c.BANCO.clip(), c.CTA_BCO.clip());
  // Set whenever the register could be read, also when it is 0 or 1, and before the refusal, so
  // the caller can tell several accounts from a read failure. After a failed read it is left
  // untouched.
  if (several_accounts) *several_accounts = accounts.size();
  if (accounts.size() > 1) {
    error =
        fmt::format("los cheques del periodo son de {} cuentas; el archivo para el banco es de una",
                    accounts.size());
    return std::nullopt;
  }
  return rows;
}

}  // namespace kutil
