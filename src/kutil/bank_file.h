// The issued-cheque file for the bank: the cheques of a period of one
// account (issued, voided, spoiled), one record each, with an optional header
// and trailer that carry the count and the total.
//
// A format is data: a TOML file (or one of the built-in ones, "csv" and
// "ancho-fijo", written in the same TOML) that gives either a delimited
// record or a fixed-width one, each field with its source, width, position,
// padding, justification and picture. A value the format cannot hold (an
// amount too wide, a payee too long, pesos with centavos where the picture
// has none) refuses the whole file naming the record and the field: nothing
// is ever cut. The keys are listed in the README ("Archivo para el banco").
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/records.h"
#include "kutil/cheque_register.h"
#include "text/date.h"

namespace kdata {
class Session;
}

namespace kutil {

struct BankField {
  std::string source;    // what it holds (kBankSources)
  std::string constant;  // for "texto"
  int width = 0;         // fixed width: required; delimited: 0 for any length
  int position = 0;      // fixed width: the first column (1-based), checked; 0 unchecked
  char pad = ' ';
  bool right = false;   // justified right (numbers, by default)
  std::string picture;  // dates: AAAA, AA, MM, DD and separators; amounts: centavos, pesos, decimal
  std::vector<std::pair<std::string, std::string>> codes;  // state -> code; "*" any other
};

struct BankFormat {
  std::string name;
  bool fixed = false;
  std::string delimiter = ",";
  std::string line_end = "\r\n";
  bool utf8 = true;  // else Windows-1252, one byte a character
  std::vector<BankField> header, detail, trailer;
};

// The sources a field may take, and where: "d" detail, "e" header and trailer.
struct BankSource {
  std::string_view name, where, meaning;
};
inline constexpr BankSource kBankSources[] = {
    {"texto", "de", "el texto de \"valor\", tal cual"},
    {"banco", "de", "el banco de la cuenta"},
    {"cuenta", "de", "la cuenta bancaria"},
    {"fecha_archivo", "de", "el d\u00eda en que se escribe el archivo"},
    {"registros", "e", "cu\u00e1ntos cheques lleva el archivo"},
    {"total", "e", "la suma de sus valores"},
    {"anulados", "e", "cu\u00e1ntos de ellos est\u00e1n anulados o da\u00f1ados"},
    {"cheque", "d", "el n\u00famero del cheque"},
    {"fecha_emision", "d", "el d\u00eda en que se gir\u00f3 (CHQ.FECHA_REG)"},
    {"fecha_cheque", "d", "la fecha del cheque, la de su orden (CHQ.FECHA)"},
    {"valor", "d", "el valor del cheque"},
    {"beneficiario", "d", "el beneficiario como se imprimi\u00f3"},
    {"nit", "d", "el NIT del proveedor"},
    {"estado", "d", "el estado en el registro, o su c\u00f3digo por \"codigos\""},
    {"fecha_anulacion", "d",
     "el d\u00eda en que se anul\u00f3 o da\u00f1\u00f3 (vac\u00edo si no)"},
    {"orden", "d", "la orden de pago"},
};

// The built-in formats' names and TOML text.
inline constexpr std::string_view kBuiltinBankFormats[] = {"csv", "ancho-fijo"};
std::string_view builtin_bank_format(std::string_view name);

// A built-in format by name, or a TOML file by path; nullopt with a Spanish
// `error` (UTF-8) naming the line.
std::optional<BankFormat> load_bank_format(const std::string& name_or_path, std::string& error);
std::optional<BankFormat> parse_bank_format(std::string_view toml_text, const std::string& name,
                                            std::string& error);

// The file's bytes for `cheques` (one account, in the order given), written
// on day `written`; nullopt with `error` (UTF-8) naming the record and field
// of a value the format cannot hold.
std::optional<std::string> bank_file_bytes(const BankFormat& format,
                                           const std::vector<kdata::CHQRecord>& cheques,
                                           text::Date written, std::string& error);

// The cheques a file of the period carries: those issued in it and those
// voided or spoiled in it (a void dates the cheque's last event), of the
// filter's account. The file is of one account: cheques of several are
// refused with `several_accounts` set to their count. nullopt with `error`
// (UTF-8) when the register cannot be read or holds several accounts.
std::optional<std::vector<kdata::CHQRecord>> bank_file_cheques(kdata::Session& s,
                                                               const kutil::ChequeFilter& filter,
                                                               std::string& error,
                                                               std::size_t* several_accounts);

// The file name a run's automatic file takes: "cheques-BANCO-CUENTA-RUN.EXT",
// every character outside [A-Za-z0-9._-] as "_".
std::string bank_file_name(std::string_view banco, std::string_view cuenta, std::string_view run,
                           const BankFormat& format);

}  // namespace kutil
