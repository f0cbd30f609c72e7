// The shared routines of the host: named settings, SQL literals, the posting
// of a payment order and the amount in words.
//
// All texts in and out are Windows-1252 bytes, as records hold them. Every
// routine works on the calling thread's data library session
// (kdata::session()) and keeps no state of its own between calls, so two
// threads may call them at once on their own sessions. None of them throws
// for a condition a caller is expected to handle: refusals are values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kdata/mch_row.h"
#include "kdata/records.h"
#include "kutil/posting_layouts.h"
#include "text/queue.h"

namespace kutil {

// ---------------------------------------------------------------------------
// Named settings (table VSV).
//
// A setting is a row (NOMBRE, COMPANIA, USUARIO) -> VALOR, with the DESCRIPCION
// and TIPO that an administrator reads. The byte argument chooses the scope:
//
//   0      company-wide: the row of company GLO.CIAUSR with a blank USUARIO.
//   other  per user: the row of company GLO.CIAUSR and user CFG.USUARIO; when
//          that user has no row of the name, the company-wide row.
//
// Either scope falls back last to the installation-wide row (COMPANIA and
// USUARIO blank), which serves every company that has no row of its own.
//
// A setting that has none of these rows yields `default_value`, and the
// company-wide row is then recorded with that value, the description and the
// type, so that the administrator finds the setting listed and can change it
// (`voq73 settings`). The company-wide row is recorded for both scopes: a
// per-user row is only ever an override an administrator makes on purpose.
// A name longer than 40 characters is never stored (the key would cut it into
// another name): it yields the default with a diagnostic.
//
// The recording is an ordinary write of the session. Callers read their
// settings at the start of a run, outside any order transaction, so it stands
// on its own; a caller that reads a setting inside a transaction and rolls it
// back loses only the recording, which the next read makes again. A recording
// that fails (a read-only database, a lock) is reported on the error output
// and the default is still returned.
//
// Setting names are compared exactly ("Mch:Detalle" and "MCH:Detalle" are two
// settings); the names, values and descriptions are stored as given.
std::string LEERVSV(std::string_view name, std::uint8_t byte = 0, std::string_view description = {},
                    std::string_view type = {}, std::string_view default_value = {});

// LEERVSV, telling a setting that is not stored (the default applies, as
// LEERVSV gives it) from one that cannot be read: when the engine refuses the
// read (the table VSV missing or unreadable, the database locked), `failure`
// holds the engine's reason (Windows-1252) and `value` the default, which the
// caller should not take for the setting's value. LEERVSV is this with the
// failure said on the error output only.
struct SettingRead {
  std::string value;
  std::optional<std::string> failure;
};
SettingRead read_setting(std::string_view name, std::uint8_t byte, std::string_view description,
                         std::string_view type, std::string_view default_value);

// The type texts of the settings.
inline constexpr std::string_view kTypeNumeric = "Numerica";
inline constexpr std::string_view kTypeAlphanumeric = "Alfanumerica";

// The number a setting's text holds: optional blanks, an optional sign and
// decimal digits, within the range of a LONG. Anything else (an empty text,
// "1.5", "SI", digits beyond the range) is no number.
std::optional<std::int32_t> setting_number(std::string_view value);

// A numeric setting read through LEERVSV (type "Numerica") and converted. A
// stored value that is not a number yields the number of `default_value` and
// a diagnostic on the error output naming the setting and its value; a
// default that is not a number itself yields 0 with a diagnostic.
std::int32_t leervsv_number(std::string_view name, std::uint8_t byte, std::string_view description,
                            std::string_view default_value);

// leervsv_number with the failure of read_setting: `failure` set when the
// setting could not be read, `value` then the default's number.
struct NumberRead {
  std::int32_t value = 0;
  std::optional<std::string> failure;
};
NumberRead read_setting_number(std::string_view name, std::uint8_t byte,
                               std::string_view description, std::string_view default_value);

// The catalogue of every setting the system reads: the procedure's readers
// take their name, scope byte, description, type and default from here, and
// `voq73 settings` lists and checks the same entries, so the two cannot
// drift apart. Texts are Windows-1252, as they are stored.
struct SettingSpec {
  std::string_view name;
  std::uint8_t byte;  // the scope LEERVSV is called with
  std::string_view description;
  std::string_view type;  // kTypeNumeric or kTypeAlphanumeric
  std::string_view default_value;
  // A numeric setting with a closed set of meanings takes only these values
  // (empty: any whole number); `meanings` says what each one does.
  std::span<const std::int32_t> allowed;
  std::string_view meanings;
  // A further check of a value, nullptr when there is none: the Spanish
  // reason (Windows-1252) it is refused, or nothing when it is taken.
  std::optional<std::string> (*check)(std::string_view value) = nullptr;
};

std::span<const SettingSpec> setting_catalogue();
// The catalogue's entry of that name (compared exactly), or nullptr.
const SettingSpec* find_setting(std::string_view name);
// Why `value` is not a value the setting takes (Spanish, Windows-1252), or
// nothing when it is.
std::optional<std::string> refuse_setting_value(const SettingSpec& setting, std::string_view value);

// The catalogue's settings, read with their own scope, description, type and
// default, as read_setting and read_setting_number above do: `failure` set
// when the setting could not be read.
SettingRead read_setting(const SettingSpec& setting);
NumberRead read_setting_number(const SettingSpec& setting);

// The names the system reads.
inline constexpr std::string_view kNroEgreso = "CIG:NRO_EGRESO";
inline constexpr std::string_view kCbteBco = "MCH:Cbte_Bco";
inline constexpr std::string_view kMchDetalle = "Mch:Detalle";
inline constexpr std::string_view kRptLiquidacion = "CIG:Rpt_Liquidacion";
inline constexpr std::string_view kAutoEmail = "RPT:AutoEmail";
inline constexpr std::string_view kDirEnviaPago = "RPT:DirEnviaPago";
inline constexpr std::string_view kCopiaPagos = "RPT:CopiaPagos";
inline constexpr std::string_view kDirFormatos = "RPT:DirFormatos";
inline constexpr std::string_view kAdjuntarPagina = "RPT:AdjuntarPagina";
inline constexpr std::string_view kPapelAviso = "RPT:PapelAviso";
inline constexpr std::string_view kDirArchivoBanco = "RPT:DirArchivoBanco";
inline constexpr std::string_view kFormatoArchivoBanco = "RPT:FormatoArchivoBanco";

// Administering the settings (`voq73 settings`), on the calling thread's
// session. Texts are Windows-1252.

// The rows of VSV of that name (every name when empty), company and user
// (every one when not given), ordered by name, company and user; nothing and
// `error` set when the table cannot be read.
std::optional<std::vector<kdata::VSVRecord>> list_settings(std::string_view name,
                                                           std::optional<std::string_view> company,
                                                           std::optional<std::string_view> user,
                                                           std::string& error);

// Sets a setting so that LEERVSV reads `value` from then on:
//   user not given, company C   the company-wide row of C; the per-user rows
//                               of the name in C are removed, so both scopes
//                               of C read it.
//   user not given, company ""  the installation-wide row; every other row of
//                               the name is removed, so every company reads it.
//   user U (company C)          U's own row in C only: read per user.
// The description and type recorded for the name are kept (a setting of the
// catalogue not yet recorded takes the catalogue's). A name the catalogue
// does not have is refused unless `allow_new`; a value the catalogue's entry
// refuses (refuse_setting_value) or a recorded "Numerica" setting cannot
// take, and a name, company, user or value longer than its column, are
// refused; a failing database leaves every row as it was.
struct SetSettingOutcome {
  enum Result { kSet, kRefused, kFailed } result;
  std::string message;     // Spanish, for kRefused and kFailed
  kdata::VSVRecord row{};  // the row as stored, for kSet
};
SetSettingOutcome set_setting(std::string_view name, std::string_view company,
                              std::optional<std::string_view> user, std::string_view value,
                              bool allow_new = false);

// ---------------------------------------------------------------------------
// SQL string literals.
//
// The value between single quotes with each quote doubled, and nothing else
// changed: backslashes, blanks (trailing ones included) and Windows-1252 bytes
// stand as they are. This is one complete literal for SQLite and for
// PostgreSQL with standard_conforming_strings on (its default, and what the
// data library sets), so a statement that embeds it compares against exactly
// the value given.
//
// A value holding a NUL byte has no literal: sql_literal() returns nothing and
// FNSQLFMT() returns kRefusedLiteral, a text that neither database accepts as
// SQL, so that the statement composed with it is refused at once (and its
// error reaches the caller as any refused statement does) instead of
// comparing against a cut value.
std::optional<std::string> sql_literal(std::string_view value);
std::string FNSQLFMT(std::string_view value);

// Begins with a backslash, which is no token of either SQL dialect.
inline constexpr std::string_view kRefusedLiteral = "\\VALOR_NO_ADMITIDO_CONTIENE_NUL\\";

// ---------------------------------------------------------------------------
// Amount in words, Colombian pesos.
//
// The amount is first rounded to whole pesos, a half away from zero (1234567.5
// gives 1234568, 1234567.49 gives 1234567, 0.49999999999999994 gives 0). The words are capitals in
// Windows-1252 with their accents and end in "PESOS M/CTE" ("UN PESO M/CTE" for one; "DE PESOS
// M/CTE" after an exact million, thousand million or billion). A negative amount begins with "MENOS
// ". Whole amounts from -999,999,999,999,999 to 999,999,999,999,999 are written; the same amount
// always gives the same text.
//
// amount_in_words() returns nothing for an amount beyond that range (and for
// NaN or an infinity); MONTOESC() then returns kAmountOutOfRange, so that a
// cheque never carries wrong words.
std::optional<std::string> amount_in_words(double amount);
std::string MONTOESC(double amount);

inline constexpr std::string_view kAmountOutOfRange =
    "MONTO FUERA DE RANGO, NO SE PUEDE ESCRIBIR EN LETRAS";
inline constexpr double kMaxAmountInWords = 999999999999999.0;

// ---------------------------------------------------------------------------
// Posting of a payment order.
//
// Posts the disbursement of the order in the data library's buffer
// (kdata::session().CIG for an ordinary order, GLO.QGCIG CLASE "N"; .CIGT for
// a global one) inside the caller's open transaction: it writes nothing on its
// own account, so the caller's rollback undoes all of it. QCIG holds the
// ordinary-order consecutives the voucher pays (one for an ordinary order,
// several for a global order); DTO carries the posting switches and the paying
// bank account and receives the numbers assigned. Each accounting entry
// written to MCH is also appended to QMCH.
//
// DTO.GEN_EGRESO, how the voucher number is assigned:
//   0  the order's own N_CBTE is kept (it must not be blank), type "CE";
//   1  the next number of the voucher type (CBTN of the company): "CE", or
//      the bank account's type when DTO.EGRESO_BCO is 1;
//   2  the next number of the bank account's voucher type (BCT.COMPROBANTE);
//   other values are refused (kPostBadSetting).
// DTO.EGRESO_BCO (1): the voucher type is the bank account's BCT.COMPROBANTE
//   whatever the numbering, so each account keeps its own series of vouchers.
// DTO.DETALLE (1): one debit per invoice paid, with the invoice's number as
//   document reference; (0): one debit per payable account, the invoices'
//   amounts summed. Every entry carries the supplier as third party.
// The cheque number is DTO.N_CHEQUE when the caller brings one, else the
// first cheque number on the order's detail rows (CIGD.N_CHEQUE); when the
// order has none, the bank account's BCT.SIG_CHEQUE, which then advances by
// one. A cheque number already on a bank movement of the account is refused.
//
// The voucher header MCP and the bank movement MBC take the order's
// consecutive (CIG.CNSCIG, or CIGT.CNSCIGT) as theirs, so the entries are
// found by MCH.MCPCNS = that consecutive. The order must be pending (ESTADO
// "P" or blank), the accounts must be in the chart CUE, the paying account
// must belong to the company, and the invoices must receive exactly the
// order's VALOR, which is what the cheque says.
//
// Everything is checked before the first write; the writes go inside a
// savepoint, so a nonzero result leaves the database, QMCH and DTO as they
// were. The reason of a refusal is written to the error log RRU (which
// survives the caller's rollback). The session's record buffers (CIG, CIGD,
// FCT, ...) are not touched: the routine reads and writes through files of
// its own. Without an open transaction it opens one and commits it.
std::uint8_t CONT_CIG(text::Queue<kutil::QCIGRecord>& QCIG, text::Queue<kdata::MCHRecord>& QMCH,
                      kutil::DTOGroup& DTO);

// Results of CONT_CIG.
inline constexpr std::uint8_t kPosted = 0;
inline constexpr std::uint8_t kPostAlreadyPosted = 1;  // order (or one it covers) not pending
inline constexpr std::uint8_t kPostNoBankAccount = 2;  // DTO bank account not in BCT
inline constexpr std::uint8_t kPostUnbalanced = 3;     // debits and credits differ in cents
inline constexpr std::uint8_t kPostNothingToPay = 4;   // no detail rows, or a total of zero
inline constexpr std::uint8_t kPostNoNumbering = 5;    // voucher type without CBTN row, or blank
inline constexpr std::uint8_t kPostBadSetting = 6;     // DTO.GEN_EGRESO not 0, 1 or 2
inline constexpr std::uint8_t kPostMissingData = 7;    // order, invoice or account data missing
inline constexpr std::uint8_t kPostNumberTaken = 8;    // voucher or cheque number already used
inline constexpr std::uint8_t kPostDatabaseError = 9;  // a read or write failed

// A short Spanish text for a CONT_CIG result, for logs and messages.
std::string_view posting_result_text(std::uint8_t result);

}  // namespace kutil
