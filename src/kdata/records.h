// The record buffers of the data library's files.
//
// Each file of the database is a table named as the file, and each field of
// its record a column named as the field. A record is a packed struct of
// fixed texts (text::Text), zero-terminated texts (text::ZText), LONG
// (int32_t), SHORT (int16_t), BYTE (uint8_t), REAL (double), DATE (text::Date)
// and TIME (text::Time); `Record{}` is the cleared record: fixed texts blank,
// zero-terminated texts empty, numbers and dates 0.
//
// Each record declares its keys as static members (`CIGRecord::CIGLLAVE0`), so
// that through a file the key reads as `CIG.CIGLLAVE0`. A key names up to four
// columns; every key has its index in the schema (schema.sql), unique unless
// the key says otherwise.
//
// The field tables that map columns to buffer bytes are in records.cc, one per
// record in the order of its fields; record_info<R>() gives them. The tables
// are checked at compile time to cover every byte of their record, so a field
// added here and forgotten there does not build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "kdata/mch_row.h"
#include "text/date.h"
#include "text/text.h"

namespace kdata {

// A key of a file: its name and the columns it is made of, in order.
struct Key {
  const char* name;
  std::array<const char*, 4> columns;  // unused places are nullptr
  bool unique = true;

  constexpr std::size_t column_count() const {
    std::size_t n = 0;
    while (n < columns.size() && columns[n] != nullptr) ++n;
    return n;
  }
};

// How a field's bytes are read and written.
enum class FieldKind : std::uint8_t {
  kText,      // T(n): blank-padded, stored without trailing blanks
  kZText,     // Z(n): zero-terminated, stored without trailing blanks
  kLong,      // int32_t
  kShort,     // int16_t
  kByte,      // uint8_t
  kReal,      // double
  kDate,      // text::Date, stored as 'YYYY-MM-DD' ('' for the zero date)
  kTime,      // text::Time, stored as 'HH:MM:SS.cc' ('' for the zero time)
  kDateTime,  // a Date followed by a Time (8 bytes), 'YYYY-MM-DD HH:MM:SS.cc'
};

// One field of a record: its column name and where its bytes are.
struct Field {
  const char* name;
  FieldKind kind;
  std::uint32_t offset;
  std::uint32_t size;
};

// What the library knows of one file: its table, its fields in record order,
// its keys, and the column the database numbers by itself (nullptr if none).
// A row added with that field at 0 gets the next number, which keeps the rows
// in the order they were added.
struct RecordInfo {
  const char* table;
  std::span<const Field> fields;
  std::span<const Key* const> keys;
  const char* auto_id;
};

// Specialised in records.cc for every record below.
template <class Record>
const RecordInfo& record_info();

#pragma pack(push, 1)

using Z2 = text::ZText<2>;
using Z5 = text::ZText<5>;
using Z17 = text::ZText<17>;
using Z21 = text::ZText<21>;
using Z31 = text::ZText<31>;
using Z41 = text::ZText<41>;
using Z101 = text::ZText<101>;
using Z256 = text::ZText<256>;

// ---- The files the voucher reads -----------------------------------------

// CIG: payment orders. ESTADO "P" pending, "C" posted, "A" cancelled;
// CNSCIGT is the global order the order belongs to, blank if none.
struct CIGRecord {
  Z41 CNSCIG;
  Z17 N_CBTE;
  Z21 IDTERCERO;
  text::Date FECHA{};
  Z31 USUARIO;
  double VALOR = 0;
  Z17 CORTE;
  Z2 OTRO_BENEF;
  text::ZText<81> BENEFICIARIO;
  Z21 COMPANIA;
  Z2 ESTADO;
  Z41 CNSCIGT;
  static constexpr Key CIGLLAVE0{"CIGLLAVE0", {"CNSCIG"}};
};

// CIGT: global orders, whose detail spans several ordinary orders.
struct CIGTRecord {
  Z41 CNSCIGT;
  Z17 N_CBTE;
  Z21 IDTERCERO;
  text::Date FECHA{};
  double VALOR = 0;
  Z21 COMPANIA;
  Z2 ESTADO;
  Z31 USUARIO;
  static constexpr Key CIGTLLAVE0{"CIGTLLAVE0", {"CNSCIGT"}};
};

// CIGD: order detail, one row per invoice an order pays. VALOR is what this
// order pays on that invoice.
struct CIGDRecord {
  Z41 CNSCIG;
  Z41 CNSCIGT;
  Z41 CNSFCT;
  Z17 N_FACTURA;
  Z17 FORMAPAGO;
  Z5 BANCO;
  Z21 SUCURSAL;
  Z21 CTA_BCO;
  Z21 N_CHEQUE;
  Z41 TABLACNS;
  double VALOR = 0;
  static constexpr Key CIGDLLAVE0{"CIGDLLAVE0", {"CNSCIG", "CNSFCT"}};
};

// FPF: payment forms. TIPO "C" cheque, "T" transfer.
struct FPFRecord {
  Z17 CODIGO;
  Z41 DESCRIPCION;
  Z2 TIPO;
  static constexpr Key FPFLLAVE{"FPFLLAVE", {"CODIGO"}};
};

// BCO: banks.
struct BCORecord {
  Z5 CODIGO;
  Z31 DESCRIPCION;
  static constexpr Key BCOLLAVE{"BCOLLAVE", {"CODIGO"}};
};

// BCU: bank branches.
struct BCURecord {
  Z5 BANCO;
  Z21 SUCURSAL;
  Z41 DESCRIPCION;
  static constexpr Key BCULLAVE{"BCULLAVE", {"BANCO", "SUCURSAL"}};
};

// FCT: supplier invoices. LIQUIDACION not blank marks a liquidation; CUENTA is
// the payable account credited when the invoice was booked.
struct FCTRecord {
  Z41 CNSFCT;
  Z17 N_FACTURA;
  Z21 IDTERCERO;
  double VR_TOTAL = 0;
  double ACUM_PAG = 0;
  Z21 LIQUIDACION;
  Z31 CUENTA;
  Z21 COMPANIA;
  text::Date FECHA{};  // the invoice's date, blank when not known
  static constexpr Key FCTLLAVE0{"FCTLLAVE0", {"CNSFCT"}};
};

// PRO: suppliers. CUENTA is the supplier's own bank account, TIPO_CTA "D"
// current, "S" savings; EMAIL may list several addresses.
struct PRORecord {
  Z21 IDTERCERO;
  text::ZText<121> RAZONSOCIAL;
  Z21 NIT;
  Z31 CUENTA;
  text::ZText<1000> EMAIL;
  Z5 BANCO;
  Z2 TIPO_CTA;
  static constexpr Key PROLLAVE{"PROLLAVE", {"IDTERCERO"}};
};

// CUE: chart of accounts. NATURALEZA "D" debit, "C" credit.
struct CUERecord {
  Z21 COMPANIA;
  Z31 CUENTA;
  Z101 DESCRIPCION;
  Z2 NATURALEZA;
  static constexpr Key CUELLAVE{"CUELLAVE", {"COMPANIA", "CUENTA"}};
};

// MCH: accounting entries, the 1,218-byte row of mch_row.h with its key. The
// table has an ID column besides, which keeps the rows in the order they were
// added; the buffer has no such field. A buffer converts to MCHRecord as it is.
struct MCHFileRecord : MCHRecord {
  static constexpr Key MCHLLAVE0{"MCHLLAVE0", {"MCPCNS", "CUENTA"}, false};
};

// RRU: error log. ID numbers the records in the order they were added.
// ORDEN and CLASE name the payment order the record was written for (CIG, or
// CIGT when CLASE is "G"), blank for a record of no order: the session stamps
// them while a run works on an order (Session::set_log_order).
struct RRURecord {
  std::int32_t ID = 0;
  text::Text<1500> MENSAJE;
  text::Date FECHA{};
  text::Time HORA{};
  Z31 USUARIO;
  text::ZText<26> PROCESO;
  Z41 ORDEN;
  Z2 CLASE;
  static constexpr Key RRULLAVE0{"RRULLAVE0", {"ID"}};
};

// ---- The files of the posting --------------------------------------------

// CBT: voucher types ("CE" comprobante de egreso).
struct CBTRecord {
  Z21 COMPANIA;
  Z21 CODIGO;
  text::ZText<61> DESCRIPCION;
  static constexpr Key CBTLLAVE{"CBTLLAVE", {"COMPANIA", "CODIGO"}};
};

// CBTN: voucher numbering; ULTIMO is the last number used.
struct CBTNRecord {
  Z21 COMPANIA;
  Z21 COMPROBANTE;
  text::ZText<11> PREFIJO;
  std::int32_t ULTIMO = 0;
  static constexpr Key CBTNLLAVE{"CBTNLLAVE", {"COMPANIA", "COMPROBANTE"}};
};

// BCT: the company's bank accounts. CUENTA is the bank's ledger account,
// COMPROBANTE the voucher type of this account, SIG_CHEQUE the next cheque.
struct BCTRecord {
  Z5 BANCO;
  Z21 SUCURSAL;
  Z21 CTA_BCO;
  Z21 COMPANIA;
  Z31 CUENTA;
  Z21 COMPROBANTE;
  std::int32_t SIG_CHEQUE = 0;
  Z2 TIPO_CTA;
  text::ZText<65> FORMATO;  // the layout of the account's cheque form; empty: the built-in one
  static constexpr Key BCTLLAVE{"BCTLLAVE", {"BANCO", "SUCURSAL", "CTA_BCO"}};
};

// MCP: voucher headers.
struct MCPRecord {
  Z41 MCPCNS;
  Z21 COMPANIA;
  Z21 COMPROBANTE;
  Z21 DOCUMENTO;
  text::Date FECHACTABLE{};
  Z21 IDTERCERO;
  Z256 DETALLE;
  double VALOR = 0;
  Z2 ESTADO;
  Z31 USUARIO;
  Z21 PROGRAMA;
  static constexpr Key MCPLLAVE{"MCPLLAVE", {"MCPCNS"}};
  static constexpr Key MCPLLAVE1{"MCPLLAVE1", {"COMPANIA", "COMPROBANTE", "DOCUMENTO"}};
};

// SAC: account balances per month.
struct SACRecord {
  Z21 COMPANIA;
  Z5 ANO;
  text::ZText<3> MES;
  Z31 CUENTA;
  double DEBITOS = 0;
  double CREDITOS = 0;
  static constexpr Key SACLLAVE{"SACLLAVE", {"COMPANIA", "ANO", "MES", "CUENTA"}};
};

// MBC: bank movements. TIPO "CH" cheque.
struct MBCRecord {
  Z41 MBCCNS;
  Z21 COMPANIA;
  Z5 BANCO;
  Z21 SUCURSAL;
  Z21 CTA_BCO;
  text::ZText<3> TIPO;
  Z21 N_CHEQUE;
  text::Date FECHA{};
  double VALOR = 0;
  Z21 IDTERCERO;
  text::ZText<121> BENEFICIARIO;
  Z21 COMPROBANTE;
  Z21 DOCUMENTO;
  static constexpr Key MBCLLAVE{"MBCLLAVE", {"MBCCNS"}};
};

// MBCD: bank movement detail, one row per order a movement pays.
struct MBCDRecord {
  Z41 MBCCNS;
  Z41 CNSCIG;
  double VALOR = 0;
  static constexpr Key MBCDLLAVE{"MBCDLLAVE", {"MBCCNS", "CNSCIG"}};
};

// CIGH: order history. ID numbers the records in the order they were added.
struct CIGHRecord {
  std::int32_t ID = 0;
  Z41 CNSCIG;
  text::Date FECHA{};
  text::Time HORA{};
  Z31 USUARIO;
  Z2 ESTADO;
  Z256 DETALLE;
  static constexpr Key CIGHLLAVE{"CIGHLLAVE", {"ID"}};
};

// CIGN: notes on orders.
struct CIGNRecord {
  Z41 CNSCIG;
  Z256 NOTA;
  static constexpr Key CIGNLLAVE{"CIGNLLAVE", {"CNSCIG"}};
};

// CHQ: the cheque register, one row per cheque form of a bank account. The
// posting adds a cheque it issues ("IMPRESO") inside the order's transaction;
// a void marks it "ANULADO", a spoiled form is "DA\xD1ADO" (also one that
// never carried a payment, CNSCIG blank). N_CHEQUE is the number as printed,
// NUMERO the same as a number (0 when it is not one). A number is in the
// register once per bank and account.
struct CHQRecord {
  Z5 BANCO;
  Z21 SUCURSAL;
  Z21 CTA_BCO;
  Z21 N_CHEQUE;
  std::int32_t NUMERO = 0;
  Z21 COMPANIA;
  Z41 CNSCIG;  // the order paid: CIG, or CIGT when CLASE is "G"
  Z2 CLASE;
  Z41 MCPCNS;  // the consecutive the cheque's voucher is filed under
  Z21 COMPROBANTE;
  Z21 DOCUMENTO;
  Z21 IDTERCERO;
  text::ZText<121> BENEFICIARIO;
  Z21 NIT;
  double VALOR = 0;
  text::Date FECHA{};
  Z31 USUARIO;
  text::Date FECHA_REG{};
  text::Time HORA_REG{};
  text::ZText<13> ESTADO;
  Z101 MOTIVO;
  Z31 USUARIO_ANULA;
  text::Date FECHA_ANULA{};
  text::Time HORA_ANULA{};
  text::ZText<81> CORRIDA;      // the run that last printed it: host, process, start
  text::ZText<201> MOTIVO_IMP;  // why it is SIN IMPRIMIR
  std::int32_t CONFIRMADO = 0;  // 1: the clerk said it came out well
  text::ZText<81> TRABAJO;      // the print job it went out on last: "QUEUE-ID"
  static constexpr Key CHQLLAVE{"CHQLLAVE", {"BANCO", "CTA_BCO", "N_CHEQUE"}};
  static constexpr Key CHQLLAVE1{"CHQLLAVE1", {"CNSCIG"}, false};
  static constexpr Key CHQLLAVE2{"CHQLLAVE2", {"CORRIDA"}, false};
  static constexpr Key CHQLLAVE3{"CHQLLAVE3", {"ESTADO"}, false};
};

// CHQR: a run of spoiled numbers of an account, DESDE to HASTA, each one a
// DAÑADO cheque of the register that never carried a payment, however long
// the run (kutil's register reads its numbers one by one).
struct CHQRRecord {
  Z5 BANCO;
  Z21 SUCURSAL;
  Z21 CTA_BCO;
  std::int32_t DESDE = 0;
  std::int32_t HASTA = 0;
  Z21 COMPANIA;
  Z31 USUARIO;
  text::Date FECHA_REG{};
  text::Time HORA_REG{};
  Z101 MOTIVO;
  static constexpr Key CHQRLLAVE{"CHQRLLAVE", {"BANCO", "CTA_BCO", "DESDE"}};
};

// CHQH: a cheque's history, one record per event. ID numbers the records in
// the order they were added.
struct CHQHRecord {
  std::int32_t ID = 0;
  Z5 BANCO;
  Z21 CTA_BCO;
  Z21 N_CHEQUE;
  Z41 CNSCIG;
  text::ZText<13> EVENTO;
  Z31 USUARIO;
  text::Date FECHA{};
  text::Time HORA{};
  Z256 DETALLE;
  static constexpr Key CHQHLLAVE{"CHQHLLAVE", {"ID"}};
};

// ---- The host's own files --------------------------------------------------

// VSV: named settings, per company and user (blank for all).
struct VSVRecord {
  Z41 NOMBRE;
  Z21 COMPANIA;
  Z31 USUARIO;
  Z256 VALOR;
  Z101 DESCRIPCION;
  text::ZText<13> TIPO;
  static constexpr Key VSVLLAVE{"VSVLLAVE", {"NOMBRE", "COMPANIA", "USUARIO"}};
};

// PRM: permissions; a row lets a user run a process of an application.
struct PRMRecord {
  Z31 USUARIO;
  Z31 APLICACION;
  text::ZText<26> PROCESO;
  static constexpr Key PRMLLAVE{"PRMLLAVE", {"USUARIO", "APLICACION", "PROCESO"}};
};

// EPR: the companies; the voucher form and the supplier's mail name the
// user's company (GLO:CIAUSR) by its name, NIT, address and telephone.
struct EPRRecord {
  Z41 CODIGO;
  Z101 DESCRIPCION;  // the company's name
  Z21 NIT;
  Z101 DIRECCION;
  Z41 TELEFONO;
  static constexpr Key EPRLLAVE{"EPRLLAVE", {"CODIGO"}};
};

// AJI: printer alignment. IMPRESORA is a CUPS queue's name, or
// kPrintFileAlignment for the print file; DESPLAZA_X and DESPLAZA_Y move every
// text right and down, in thousandths of an inch.
struct AJIRecord {
  text::ZText<128> IMPRESORA;
  std::int32_t DESPLAZA_X = 0;
  std::int32_t DESPLAZA_Y = 0;
  static constexpr Key AJILLAVE{"AJILLAVE", {"IMPRESORA"}};
};
// The name under which the print file's alignment is kept: a queue's name
// never holds a blank.
inline constexpr const char* kPrintFileAlignment = "ARCHIVO DE IMPRESION";

// ---- Files the procedure only opens or declares ----------------------------
// Each holds a code and a description, enough for opening them to work.

#define KDATA_CODED_RECORD(NAME)                                 \
  struct NAME##Record {                                          \
    Z41 CODIGO;                                                  \
    Z101 DESCRIPCION;                                            \
    static constexpr Key NAME##LLAVE{#NAME "LLAVE", {"CODIGO"}}; \
  }

KDATA_CODED_RECORD(CUI);
KDATA_CODED_RECORD(IPF);
KDATA_CODED_RECORD(GCSP);
KDATA_CODED_RECORD(GCSS);
KDATA_CODED_RECORD(TDR);
KDATA_CODED_RECORD(WDUM);
KDATA_CODED_RECORD(WQBS);
KDATA_CODED_RECORD(TRC);
KDATA_CODED_RECORD(CUZ);
KDATA_CODED_RECORD(FCTI);

#undef KDATA_CODED_RECORD

#pragma pack(pop)

}  // namespace kdata
