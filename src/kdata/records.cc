// The field tables of the records: for each file its table name, its fields in
// record order with their kind, offset and size, its keys and its numbering
// column. covers<R>() checks at compile time that a table lists the fields of
// its record one after the other with no byte left out or counted twice, so a
// table cannot drift from its struct without the build failing.
#include <cstddef>
#include <span>
#include <type_traits>

#include "kdata/records.h"

namespace kdata {
namespace {

// Maps the C++ type of a record member to the FieldKind stored in its Field. The primary template
// is declared but never defined, so a member whose type has no specialization below stops the
// build at make_field() instead of getting a wrong kind. A new member type therefore needs a
// specialization here before a record can list it through KDATA_FIELD.
template <class T>
struct KindOf;
// One partial specialization serves every length: N does not affect the kind, and the width
// reaches the Field only through sizeof in make_field(). Two text members of different lengths
// thus share kText and differ in size.
template <std::size_t N>
struct KindOf<text::Text<N>> {
  static constexpr FieldKind value = FieldKind::kText;
};
// ZText is kept apart from Text by its kind. Changing a member from one to the other changes the
// kind in its table with no edit to the table itself.
template <std::size_t N>
struct KindOf<text::ZText<N>> {
  static constexpr FieldKind value = FieldKind::kZText;
};
// kLong means exactly 32 bits, whatever width the platform gives to long. An unsigned or 64-bit
// member does not match and fails to compile.
template <>
struct KindOf<std::int32_t> {
  static constexpr FieldKind value = FieldKind::kLong;
};
// A two-byte signed integer. Template matching does no promotion, so a short never falls through
// to the kLong case above.
template <>
struct KindOf<std::int16_t> {
  static constexpr FieldKind value = FieldKind::kShort;
};
// Only the unsigned byte matches. Plain char, signed char and bool are distinct types in C++ and
// have no kind here.
template <>
struct KindOf<std::uint8_t> {
  static constexpr FieldKind value = FieldKind::kByte;
};
// double is the only floating type with a kind; a float member would not compile in a table.
template <>
struct KindOf<double> {
  static constexpr FieldKind value = FieldKind::kReal;
};
// text::Date has to be a type of its own. Were it an alias of std::int32_t, this would define the
// kLong specialization a second time, and date columns could not be told from plain numbers.
template <>
struct KindOf<text::Date> {
  static constexpr FieldKind value = FieldKind::kDate;
};
// The same holds for text::Time, which must also differ from text::Date. No specialization yields
// kDateTime, so a combined date and time column is written by hand, as in kMCHFields.
template <>
struct KindOf<text::Time> {
  static constexpr FieldKind value = FieldKind::kTime;
};

// Builds one table row from the member's declared type. KindOf is looked up with const and
// volatile removed, because its specializations name the bare types and a const member would
// otherwise find none. It is constexpr so that the tables are compile-time constants that covers()
// can check in a static_assert.
template <class T>
constexpr Field make_field(const char* name, std::size_t offset) {
  // The cast of offset is required: a function parameter is not a constant expression, so
  // narrowing std::size_t to 32 bits inside braces would be ill-formed.
  return Field{name, KindOf<std::remove_cv_t<T>>::value, static_cast<std::uint32_t>(offset),
               static_cast<std::uint32_t>(sizeof(T))};
}

// Takes the column name, type and offset from a single mention of the member, so the three cannot
// disagree. The name is the member's spelling turned into a string, which means that renaming a
// struct member also renames the column in its table. decltype of R::name gives the declared type
// without needing an object of type R.
#define KDATA_FIELD(R, name) make_field<decltype(R::name)>(#name, offsetof(R, name))

// Walks the table with a running offset and succeeds only if each row starts where the previous
// one ended and the last one ends at sizeof(R). Padding counts as a gap, so the records must be
// laid out without any. It looks at offsets and sizes only: names, kinds, keys and the numbering
// column are outside its reach. N is deduced from the array, so no row count has to be maintained.
template <class R, std::size_t N>
constexpr bool covers(const Field (&fields)[N]) {
  std::size_t at = 0;
  // Table order matters as well as content. Two rows swapped fail here even though the set of
  // fields is complete, because the first of them no longer starts at the running offset.
  for (const Field& f : fields) {
    // For example, a 4-byte integer at 0 followed by a double that the compiler aligned to 8 gives
    // at = 4 against an offset of 8, and the check fails. A row listed twice fails too, since its
    // offset then lies below the running one.
    if (f.offset != at) return false;
    at += f.size;
  }
  // Catches what the loop cannot see: a missing last field or padding at the end. Fields of 4 and
  // 2 bytes leave at = 6, which fails if the struct occupies 8.
  return at == sizeof(R);
}

}  // namespace

// CBT
constexpr Field kCBTFields[] = {
    KDATA_FIELD(CBTRecord, COMPANIA),
    KDATA_FIELD(CBTRecord, CODIGO),
    KDATA_FIELD(CBTRecord, DESCRIPCION),
};
// Every table below is followed by this check, so adding, removing or moving a struct member
// without the same change in its table breaks the build here. Keep the pair together when adding a
// record.
static_assert(covers<CBTRecord>(kCBTFields));
// The keys are static members of the record, which is why their plain addresses fit in a const
// Key* array. Being static, they take no room in the struct and do not enter into sizeof or
// covers(). The array holds addresses of the record's own Key objects, not copies.
constexpr const Key* kCBTKeys[] = {&CBTRecord::CBTLLAVE};
// Ties together the table name, the fields, the keys and the numbering column, where nullptr means
// that there is none. The field and key arrays are namespace constants rather than locals, so they
// last as long as the program.
constexpr RecordInfo kCBTInfo{"CBT", kCBTFields, kCBTKeys, nullptr};
// The constants above have internal linkage, so this specialization is how other source files
// reach them. It returns a reference to a static constant: nothing is built on a call, and callers
// may keep the reference. As a full specialization that is not inline, it must be defined only
// once in the program, which is why it stands in a source file.
template <>
const RecordInfo& record_info<CBTRecord>() {
  return kCBTInfo;
}

// CUI
constexpr Field kCUIFields[] = {
    KDATA_FIELD(CUIRecord, CODIGO),
    KDATA_FIELD(CUIRecord, DESCRIPCION),
};
// CODIGO with DESCRIPCION is a shape that returns in BCO, IPF, GCSP, TDR, WDUM, WQBS, FCTI, TRC,
// CUZ and GCSS. Each still has a table of its own, because offsets and sizes come from its own
// struct and the text lengths may differ.
static_assert(covers<CUIRecord>(kCUIFields));
constexpr const Key* kCUIKeys[] = {&CUIRecord::CUILLAVE};
constexpr RecordInfo kCUIInfo{"CUI", kCUIFields, kCUIKeys, nullptr};
template <>
const RecordInfo& record_info<CUIRecord>() {
  return kCUIInfo;
}

// BCO
constexpr Field kBCOFields[] = {
    KDATA_FIELD(BCORecord, CODIGO),
    KDATA_FIELD(BCORecord, DESCRIPCION),
};
static_assert(covers<BCORecord>(kBCOFields));
constexpr const Key* kBCOKeys[] = {&BCORecord::BCOLLAVE};
constexpr RecordInfo kBCOInfo{"BCO", kBCOFields, kBCOKeys, nullptr};
template <>
const RecordInfo& record_info<BCORecord>() {
  return kBCOInfo;
}

// CIG
constexpr Field kCIGFields[] = {
    KDATA_FIELD(CIGRecord, CNSCIG),       KDATA_FIELD(CIGRecord, N_CBTE),
    KDATA_FIELD(CIGRecord, IDTERCERO),    KDATA_FIELD(CIGRecord, FECHA),
    KDATA_FIELD(CIGRecord, USUARIO),      KDATA_FIELD(CIGRecord, VALOR),
    KDATA_FIELD(CIGRecord, CORTE),        KDATA_FIELD(CIGRecord, OTRO_BENEF),
    KDATA_FIELD(CIGRecord, BENEFICIARIO), KDATA_FIELD(CIGRecord, COMPANIA),
    KDATA_FIELD(CIGRecord, ESTADO),       KDATA_FIELD(CIGRecord, CNSCIGT),
};
// Where the rows stand several to a line, the record order runs left to right and then down:
// N_CBTE must start at sizeof(CNSCIG), and IDTERCERO right after N_CBTE.
static_assert(covers<CIGRecord>(kCIGFields));
constexpr const Key* kCIGKeys[] = {&CIGRecord::CIGLLAVE0};
// CNSCIG comes first in the record but is not declared as a numbering column, unlike ID in RRU.
constexpr RecordInfo kCIGInfo{"CIG", kCIGFields, kCIGKeys, nullptr};
template <>
const RecordInfo& record_info<CIGRecord>() {
  return kCIGInfo;
}

// IPF
constexpr Field kIPFFields[] = {
    KDATA_FIELD(IPFRecord, CODIGO),
    KDATA_FIELD(IPFRecord, DESCRIPCION),
};
static_assert(covers<IPFRecord>(kIPFFields));
constexpr const Key* kIPFKeys[] = {&IPFRecord::IPFLLAVE};
constexpr RecordInfo kIPFInfo{"IPF", kIPFFields, kIPFKeys, nullptr};
template <>
const RecordInfo& record_info<IPFRecord>() {
  return kIPFInfo;
}

// GCSP
constexpr Field kGCSPFields[] = {
    KDATA_FIELD(GCSPRecord, CODIGO),
    KDATA_FIELD(GCSPRecord, DESCRIPCION),
};
static_assert(covers<GCSPRecord>(kGCSPFields));
constexpr const Key* kGCSPKeys[] = {&GCSPRecord::GCSPLLAVE};
constexpr RecordInfo kGCSPInfo{"GCSP", kGCSPFields, kGCSPKeys, nullptr};
template <>
const RecordInfo& record_info<GCSPRecord>() {
  return kGCSPInfo;
}

// TDR
constexpr Field kTDRFields[] = {
    KDATA_FIELD(TDRRecord, CODIGO),
    KDATA_FIELD(TDRRecord, DESCRIPCION),
};
static_assert(covers<TDRRecord>(kTDRFields));
constexpr const Key* kTDRKeys[] = {&TDRRecord::TDRLLAVE};
constexpr RecordInfo kTDRInfo{"TDR", kTDRFields, kTDRKeys, nullptr};
template <>
const RecordInfo& record_info<TDRRecord>() {
  return kTDRInfo;
}

// WDUM
constexpr Field kWDUMFields[] = {
    KDATA_FIELD(WDUMRecord, CODIGO),
    KDATA_FIELD(WDUMRecord, DESCRIPCION),
};
static_assert(covers<WDUMRecord>(kWDUMFields));
constexpr const Key* kWDUMKeys[] = {&WDUMRecord::WDUMLLAVE};
constexpr RecordInfo kWDUMInfo{"WDUM", kWDUMFields, kWDUMKeys, nullptr};
template <>
const RecordInfo& record_info<WDUMRecord>() {
  return kWDUMInfo;
}

// WQBS
constexpr Field kWQBSFields[] = {
    KDATA_FIELD(WQBSRecord, CODIGO),
    KDATA_FIELD(WQBSRecord, DESCRIPCION),
};
static_assert(covers<WQBSRecord>(kWQBSFields));
constexpr const Key* kWQBSKeys[] = {&WQBSRecord::WQBSLLAVE};
constexpr RecordInfo kWQBSInfo{"WQBS", kWQBSFields, kWQBSKeys, nullptr};
template <>
const RecordInfo& record_info<WQBSRecord>() {
  return kWQBSInfo;
}

// CIGT
constexpr Field kCIGTFields[] = {
    KDATA_FIELD(CIGTRecord, CNSCIGT),   KDATA_FIELD(CIGTRecord, N_CBTE),
    KDATA_FIELD(CIGTRecord, IDTERCERO), KDATA_FIELD(CIGTRecord, FECHA),
    KDATA_FIELD(CIGTRecord, VALOR),     KDATA_FIELD(CIGTRecord, COMPANIA),
    KDATA_FIELD(CIGTRecord, ESTADO),    KDATA_FIELD(CIGTRecord, USUARIO),
};
// CIGT shares most of its column names with CIG but not their order: USUARIO is last here and
// fifth there. Neither the rows nor the raw bytes of one can stand in for the other.
static_assert(covers<CIGTRecord>(kCIGTFields));
constexpr const Key* kCIGTKeys[] = {&CIGTRecord::CIGTLLAVE0};
constexpr RecordInfo kCIGTInfo{"CIGT", kCIGTFields, kCIGTKeys, nullptr};
template <>
const RecordInfo& record_info<CIGTRecord>() {
  return kCIGTInfo;
}

// RRU
constexpr Field kRRUFields[] = {
    KDATA_FIELD(RRURecord, ID),    KDATA_FIELD(RRURecord, MENSAJE), KDATA_FIELD(RRURecord, FECHA),
    KDATA_FIELD(RRURecord, HORA),  KDATA_FIELD(RRURecord, USUARIO), KDATA_FIELD(RRURecord, PROCESO),
    KDATA_FIELD(RRURecord, ORDEN), KDATA_FIELD(RRURecord, CLASE),
};
static_assert(covers<RRURecord>(kRRUFields));
constexpr const Key* kRRUKeys[] = {&RRURecord::RRULLAVE0};
// "ID" names the numbering column and is typed by hand, so no check ties it to the member. If
// RRURecord::ID were renamed, KDATA_FIELD would follow and this string would have to be changed
// with it.
constexpr RecordInfo kRRUInfo{"RRU", kRRUFields, kRRUKeys, "ID"};
template <>
const RecordInfo& record_info<RRURecord>() {
  return kRRUInfo;
}

// MBC
constexpr Field kMBCFields[] = {
    KDATA_FIELD(MBCRecord, MBCCNS),       KDATA_FIELD(MBCRecord, COMPANIA),
    KDATA_FIELD(MBCRecord, BANCO),        KDATA_FIELD(MBCRecord, SUCURSAL),
    KDATA_FIELD(MBCRecord, CTA_BCO),      KDATA_FIELD(MBCRecord, TIPO),
    KDATA_FIELD(MBCRecord, N_CHEQUE),     KDATA_FIELD(MBCRecord, FECHA),
    KDATA_FIELD(MBCRecord, VALOR),        KDATA_FIELD(MBCRecord, IDTERCERO),
    KDATA_FIELD(MBCRecord, BENEFICIARIO), KDATA_FIELD(MBCRecord, COMPROBANTE),
    KDATA_FIELD(MBCRecord, DOCUMENTO),
};
static_assert(covers<MBCRecord>(kMBCFields));
constexpr const Key* kMBCKeys[] = {&MBCRecord::MBCLLAVE};
constexpr RecordInfo kMBCInfo{"MBC", kMBCFields, kMBCKeys, nullptr};
template <>
const RecordInfo& record_info<MBCRecord>() {
  return kMBCInfo;
}

// MBCD
constexpr Field kMBCDFields[] = {
    KDATA_FIELD(MBCDRecord, MBCCNS),
    KDATA_FIELD(MBCDRecord, CNSCIG),
    KDATA_FIELD(MBCDRecord, VALOR),
};
// MBCD carries MBCCNS as MBC does and CNSCIG as CIG does. Each static_assert sees one struct only,
// so nothing here verifies that a shared column has the same type and width in both records;
// change them together.
static_assert(covers<MBCDRecord>(kMBCDFields));
constexpr const Key* kMBCDKeys[] = {&MBCDRecord::MBCDLLAVE};
constexpr RecordInfo kMBCDInfo{"MBCD", kMBCDFields, kMBCDKeys, nullptr};
template <>
const RecordInfo& record_info<MBCDRecord>() {
  return kMBCDInfo;
}

// FCTI
constexpr Field kFCTIFields[] = {
    KDATA_FIELD(FCTIRecord, CODIGO),
    KDATA_FIELD(FCTIRecord, DESCRIPCION),
};
static_assert(covers<FCTIRecord>(kFCTIFields));
constexpr const Key* kFCTIKeys[] = {&FCTIRecord::FCTILLAVE};
constexpr RecordInfo kFCTIInfo{"FCTI", kFCTIFields, kFCTIKeys, nullptr};
template <>
const RecordInfo& record_info<FCTIRecord>() {
  return kFCTIInfo;
}

// CUE
constexpr Field kCUEFields[] = {
    KDATA_FIELD(CUERecord, COMPANIA),
    KDATA_FIELD(CUERecord, CUENTA),
    KDATA_FIELD(CUERecord, DESCRIPCION),
    KDATA_FIELD(CUERecord, NATURALEZA),
};
static_assert(covers<CUERecord>(kCUEFields));
constexpr const Key* kCUEKeys[] = {&CUERecord::CUELLAVE};
constexpr RecordInfo kCUEInfo{"CUE", kCUEFields, kCUEKeys, nullptr};
template <>
const RecordInfo& record_info<CUERecord>() {
  return kCUEInfo;
}

// FPF
constexpr Field kFPFFields[] = {
    KDATA_FIELD(FPFRecord, CODIGO),
    KDATA_FIELD(FPFRecord, DESCRIPCION),
    KDATA_FIELD(FPFRecord, TIPO),
};
// FPF is the code and description shape with TIPO added at the end, so it cannot reuse a
// two-column table: covers() would stop short of sizeof(FPFRecord).
static_assert(covers<FPFRecord>(kFPFFields));
constexpr const Key* kFPFKeys[] = {&FPFRecord::FPFLLAVE};
constexpr RecordInfo kFPFInfo{"FPF", kFPFFields, kFPFKeys, nullptr};
template <>
const RecordInfo& record_info<FPFRecord>() {
  return kFPFInfo;
}

// CIGD
constexpr Field kCIGDFields[] = {
    KDATA_FIELD(CIGDRecord, CNSCIG),    KDATA_FIELD(CIGDRecord, CNSCIGT),
    KDATA_FIELD(CIGDRecord, CNSFCT),    KDATA_FIELD(CIGDRecord, N_FACTURA),
    KDATA_FIELD(CIGDRecord, FORMAPAGO), KDATA_FIELD(CIGDRecord, BANCO),
    KDATA_FIELD(CIGDRecord, SUCURSAL),  KDATA_FIELD(CIGDRecord, CTA_BCO),
    KDATA_FIELD(CIGDRecord, N_CHEQUE),  KDATA_FIELD(CIGDRecord, TABLACNS),
    KDATA_FIELD(CIGDRecord, VALOR),
};
// CNSCIG and CNSCIGT, the leading columns of CIG and CIGT, sit side by side here with CNSFCT, the
// leading column of FCT. With names this close, a mistyped row is caught by its offset, not by its
// name.
static_assert(covers<CIGDRecord>(kCIGDFields));
constexpr const Key* kCIGDKeys[] = {&CIGDRecord::CIGDLLAVE0};
constexpr RecordInfo kCIGDInfo{"CIGD", kCIGDFields, kCIGDKeys, nullptr};
template <>
const RecordInfo& record_info<CIGDRecord>() {
  return kCIGDInfo;
}

// CIGH
constexpr Field kCIGHFields[] = {
    KDATA_FIELD(CIGHRecord, ID),      KDATA_FIELD(CIGHRecord, CNSCIG),
    KDATA_FIELD(CIGHRecord, FECHA),   KDATA_FIELD(CIGHRecord, HORA),
    KDATA_FIELD(CIGHRecord, USUARIO), KDATA_FIELD(CIGHRecord, ESTADO),
    KDATA_FIELD(CIGHRecord, DETALLE),
};
static_assert(covers<CIGHRecord>(kCIGHFields));
constexpr const Key* kCIGHKeys[] = {&CIGHRecord::CIGHLLAVE};
// Numbered through ID, like RRU. CNSCIG is an ordinary column in this table.
constexpr RecordInfo kCIGHInfo{"CIGH", kCIGHFields, kCIGHKeys, "ID"};
template <>
const RecordInfo& record_info<CIGHRecord>() {
  return kCIGHInfo;
}

// PRO
constexpr Field kPROFields[] = {
    KDATA_FIELD(PRORecord, IDTERCERO), KDATA_FIELD(PRORecord, RAZONSOCIAL),
    KDATA_FIELD(PRORecord, NIT),       KDATA_FIELD(PRORecord, CUENTA),
    KDATA_FIELD(PRORecord, EMAIL),     KDATA_FIELD(PRORecord, BANCO),
    KDATA_FIELD(PRORecord, TIPO_CTA),
};
static_assert(covers<PRORecord>(kPROFields));
constexpr const Key* kPROKeys[] = {&PRORecord::PROLLAVE};
constexpr RecordInfo kPROInfo{"PRO", kPROFields, kPROKeys, nullptr};
template <>
const RecordInfo& record_info<PRORecord>() {
  return kPROInfo;
}

// FCT
constexpr Field kFCTFields[] = {
    KDATA_FIELD(FCTRecord, CNSFCT),    KDATA_FIELD(FCTRecord, N_FACTURA),
    KDATA_FIELD(FCTRecord, IDTERCERO), KDATA_FIELD(FCTRecord, VR_TOTAL),
    KDATA_FIELD(FCTRecord, ACUM_PAG),  KDATA_FIELD(FCTRecord, LIQUIDACION),
    KDATA_FIELD(FCTRecord, CUENTA),    KDATA_FIELD(FCTRecord, COMPANIA),
    KDATA_FIELD(FCTRecord, FECHA),
};
static_assert(covers<FCTRecord>(kFCTFields));
constexpr const Key* kFCTKeys[] = {&FCTRecord::FCTLLAVE0};
constexpr RecordInfo kFCTInfo{"FCT", kFCTFields, kFCTKeys, nullptr};
template <>
const RecordInfo& record_info<FCTRecord>() {
  return kFCTInfo;
}

// EPR
constexpr Field kEPRFields[] = {
    KDATA_FIELD(EPRRecord, CODIGO),   KDATA_FIELD(EPRRecord, DESCRIPCION),
    KDATA_FIELD(EPRRecord, NIT),      KDATA_FIELD(EPRRecord, DIRECCION),
    KDATA_FIELD(EPRRecord, TELEFONO),
};
static_assert(covers<EPRRecord>(kEPRFields));
constexpr const Key* kEPRKeys[] = {&EPRRecord::EPRLLAVE};
constexpr RecordInfo kEPRInfo{"EPR", kEPRFields, kEPRKeys, nullptr};
template <>
const RecordInfo& record_info<EPRRecord>() {
  return kEPRInfo;
}

// BCT
constexpr Field kBCTFields[] = {
    KDATA_FIELD(BCTRecord, BANCO),      KDATA_FIELD(BCTRecord, SUCURSAL),
    KDATA_FIELD(BCTRecord, CTA_BCO),    KDATA_FIELD(BCTRecord, COMPANIA),
    KDATA_FIELD(BCTRecord, CUENTA),     KDATA_FIELD(BCTRecord, COMPROBANTE),
    KDATA_FIELD(BCTRecord, SIG_CHEQUE), KDATA_FIELD(BCTRecord, TIPO_CTA),
    KDATA_FIELD(BCTRecord, FORMATO),
};
// BANCO, SUCURSAL and CTA_BCO lead this record and also CHQ and CHQR, in the same order. A change
// to the width of one of them here has to be weighed against those records too.
static_assert(covers<BCTRecord>(kBCTFields));
constexpr const Key* kBCTKeys[] = {&BCTRecord::BCTLLAVE};
constexpr RecordInfo kBCTInfo{"BCT", kBCTFields, kBCTKeys, nullptr};
template <>
const RecordInfo& record_info<BCTRecord>() {
  return kBCTInfo;
}

// BCU
constexpr Field kBCUFields[] = {
    KDATA_FIELD(BCURecord, BANCO),
    KDATA_FIELD(BCURecord, SUCURSAL),
    KDATA_FIELD(BCURecord, DESCRIPCION),
};
static_assert(covers<BCURecord>(kBCUFields));
constexpr const Key* kBCUKeys[] = {&BCURecord::BCULLAVE};
constexpr RecordInfo kBCUInfo{"BCU", kBCUFields, kBCUKeys, nullptr};
template <>
const RecordInfo& record_info<BCURecord>() {
  return kBCUInfo;
}

// MCH
constexpr Field kMCHFields[] = {
    KDATA_FIELD(MCHFileRecord, COMPANIA),
    KDATA_FIELD(MCHFileRecord, ANO),
    KDATA_FIELD(MCHFileRecord, MES),
    KDATA_FIELD(MCHFileRecord, UBICACION),
    KDATA_FIELD(MCHFileRecord, MCPCNS),
    KDATA_FIELD(MCHFileRecord, COMPROBANTE),
    KDATA_FIELD(MCHFileRecord, DOCUMENTO),
    KDATA_FIELD(MCHFileRecord, NROASIENTO),
    KDATA_FIELD(MCHFileRecord, FECHACTABLE),
    KDATA_FIELD(MCHFileRecord, CUENTA),
    KDATA_FIELD(MCHFileRecord, IDTERCERO),
    KDATA_FIELD(MCHFileRecord, DETALLE),
    KDATA_FIELD(MCHFileRecord, VALOR),
    KDATA_FIELD(MCHFileRecord, CANTIDAD),
    KDATA_FIELD(MCHFileRecord, TIPO),
    KDATA_FIELD(MCHFileRecord, MONEDA),
    KDATA_FIELD(MCHFileRecord, TASA),
    KDATA_FIELD(MCHFileRecord, VALOROTRO),
    KDATA_FIELD(MCHFileRecord, VALORBASE),
    KDATA_FIELD(MCHFileRecord, PORCENTAJE),
    KDATA_FIELD(MCHFileRecord, CPTORETEN),
    KDATA_FIELD(MCHFileRecord, REFERENCIA2),
    KDATA_FIELD(MCHFileRecord, REFERENCIA1),
    KDATA_FIELD(MCHFileRecord, CCOSTO),
    KDATA_FIELD(MCHFileRecord, AREA),
    KDATA_FIELD(MCHFileRecord, DPTO),
    KDATA_FIELD(MCHFileRecord, GRUPO),
    KDATA_FIELD(MCHFileRecord, SUBGRUPO),
    KDATA_FIELD(MCHFileRecord, PRODUCTO),
    KDATA_FIELD(MCHFileRecord, SECCION),
    KDATA_FIELD(MCHFileRecord, SUCURSAL),
    KDATA_FIELD(MCHFileRecord, BANCO_G),
    KDATA_FIELD(MCHFileRecord, SUCURSAL_G),
    KDATA_FIELD(MCHFileRecord, CTA_BCO_G),
    KDATA_FIELD(MCHFileRecord, N_CHEQUE),
    KDATA_FIELD(MCHFileRecord, USUARIO),
    {"FECHA_MDF", FieldKind::kDateTime, offsetof(MCHFileRecord, FECHA_MDF), 8},
    KDATA_FIELD(MCHFileRecord, PROGRAMA),
    KDATA_FIELD(MCHFileRecord, AUXILIAR),
    KDATA_FIELD(MCHFileRecord, TABLA),
    KDATA_FIELD(MCHFileRecord, CNSTABLA),
    KDATA_FIELD(MCHFileRecord, PROYECTO),
    KDATA_FIELD(MCHFileRecord, NIVEL),
    KDATA_FIELD(MCHFileRecord, IDSEDE),
    KDATA_FIELD(MCHFileRecord, CNSPUC),
    KDATA_FIELD(MCHFileRecord, DIA),
    KDATA_FIELD(MCHFileRecord, DIVISION),
    KDATA_FIELD(MCHFileRecord, SUBDIVISION),
    KDATA_FIELD(MCHFileRecord, N_CUOTA),
    KDATA_FIELD(MCHFileRecord, IDMANUAL),
    KDATA_FIELD(MCHFileRecord, MNJ_CONVENIO),
    KDATA_FIELD(MCHFileRecord, CONVENIO),
    KDATA_FIELD(MCHFileRecord, CPTCONVENIO),
    KDATA_FIELD(MCHFileRecord, LOTE_SUMINISTRO),
    {"FCH_PRG", FieldKind::kDateTime, offsetof(MCHFileRecord, FCH_PRG), 8},
    KDATA_FIELD(MCHFileRecord, REMISION),
    KDATA_FIELD(MCHFileRecord, N_PRESTAMO),
    KDATA_FIELD(MCHFileRecord, CNSEMPZ),
    KDATA_FIELD(MCHFileRecord, INDCPTORET),
    KDATA_FIELD(MCHFileRecord, ANO_CAUS),
    KDATA_FIELD(MCHFileRecord, MES_CAUS),
    KDATA_FIELD(MCHFileRecord, DOCUMENTOEQ),
    KDATA_FIELD(MCHFileRecord, LIBRO),
    KDATA_FIELD(MCHFileRecord, IMPUTACION),
};
// FECHA_MDF and FCH_PRG are the two rows written without KDATA_FIELD, so their kind, name and size
// of 8 are typed by hand. The size is still checked: PROGRAMA must start 8 bytes after FECHA_MDF,
// and REMISION 8 bytes after FCH_PRG. The kind and the name string are not checked.
static_assert(covers<MCHFileRecord>(kMCHFields));
constexpr const Key* kMCHKeys[] = {&MCHFileRecord::MCHLLAVE0};
// ID has no row in kMCHFields, and since the check above accounts for every byte of the struct,
// the record holds no value for it. In RRU, CIGH and CHQH, by contrast, the numbering column is
// also the first field.
constexpr RecordInfo kMCHInfo{"MCH", kMCHFields, kMCHKeys, "ID"};
// The struct is called MCHFileRecord while the table is "MCH", so the record type to ask for
// cannot be formed from the table name as it can elsewhere here.
template <>
const RecordInfo& record_info<MCHFileRecord>() {
  return kMCHInfo;
}

// MCP
constexpr Field kMCPFields[] = {
    KDATA_FIELD(MCPRecord, MCPCNS),      KDATA_FIELD(MCPRecord, COMPANIA),
    KDATA_FIELD(MCPRecord, COMPROBANTE), KDATA_FIELD(MCPRecord, DOCUMENTO),
    KDATA_FIELD(MCPRecord, FECHACTABLE), KDATA_FIELD(MCPRecord, IDTERCERO),
    KDATA_FIELD(MCPRecord, DETALLE),     KDATA_FIELD(MCPRecord, VALOR),
    KDATA_FIELD(MCPRecord, ESTADO),      KDATA_FIELD(MCPRecord, USUARIO),
    KDATA_FIELD(MCPRecord, PROGRAMA),
};
static_assert(covers<MCPRecord>(kMCPFields));
// MCP is reached by two keys. A key declared in the struct but left out of this list causes no
// build error, because covers() does not look at keys.
constexpr const Key* kMCPKeys[] = {&MCPRecord::MCPLLAVE, &MCPRecord::MCPLLAVE1};
constexpr RecordInfo kMCPInfo{"MCP", kMCPFields, kMCPKeys, nullptr};
template <>
const RecordInfo& record_info<MCPRecord>() {
  return kMCPInfo;
}

// SAC
constexpr Field kSACFields[] = {
    KDATA_FIELD(SACRecord, COMPANIA), KDATA_FIELD(SACRecord, ANO),
    KDATA_FIELD(SACRecord, MES),      KDATA_FIELD(SACRecord, CUENTA),
    KDATA_FIELD(SACRecord, DEBITOS),  KDATA_FIELD(SACRecord, CREDITOS),
};
// The key to a row is defined in SACRecord, not here; this table fixes only the columns and their
// places in the record.
static_assert(covers<SACRecord>(kSACFields));
constexpr const Key* kSACKeys[] = {&SACRecord::SACLLAVE};
constexpr RecordInfo kSACInfo{"SAC", kSACFields, kSACKeys, nullptr};
template <>
const RecordInfo& record_info<SACRecord>() {
  return kSACInfo;
}

// CBTN
constexpr Field kCBTNFields[] = {
    KDATA_FIELD(CBTNRecord, COMPANIA),
    KDATA_FIELD(CBTNRecord, COMPROBANTE),
    KDATA_FIELD(CBTNRecord, PREFIJO),
    KDATA_FIELD(CBTNRecord, ULTIMO),
};
// COMPANIA and COMPROBANTE come first, as PREFIJO and ULTIMO follow them in the struct. ULTIMO is
// an ordinary column: the null in kCBTNInfo means it is not the numbering column.
static_assert(covers<CBTNRecord>(kCBTNFields));
constexpr const Key* kCBTNKeys[] = {&CBTNRecord::CBTNLLAVE};
constexpr RecordInfo kCBTNInfo{"CBTN", kCBTNFields, kCBTNKeys, nullptr};
template <>
const RecordInfo& record_info<CBTNRecord>() {
  return kCBTNInfo;
}

// TRC
constexpr Field kTRCFields[] = {
    KDATA_FIELD(TRCRecord, CODIGO),
    KDATA_FIELD(TRCRecord, DESCRIPCION),
};
static_assert(covers<TRCRecord>(kTRCFields));
constexpr const Key* kTRCKeys[] = {&TRCRecord::TRCLLAVE};
constexpr RecordInfo kTRCInfo{"TRC", kTRCFields, kTRCKeys, nullptr};
template <>
const RecordInfo& record_info<TRCRecord>() {
  return kTRCInfo;
}

// CUZ
constexpr Field kCUZFields[] = {
    KDATA_FIELD(CUZRecord, CODIGO),
    KDATA_FIELD(CUZRecord, DESCRIPCION),
};
static_assert(covers<CUZRecord>(kCUZFields));
constexpr const Key* kCUZKeys[] = {&CUZRecord::CUZLLAVE};
constexpr RecordInfo kCUZInfo{"CUZ", kCUZFields, kCUZKeys, nullptr};
template <>
const RecordInfo& record_info<CUZRecord>() {
  return kCUZInfo;
}

// CIGN
constexpr Field kCIGNFields[] = {
    KDATA_FIELD(CIGNRecord, CNSCIG),
    KDATA_FIELD(CIGNRecord, NOTA),
};
// NOTA closes the record, so its width is checked by the final comparison with sizeof(CIGNRecord)
// rather than by the offset of a following row.
static_assert(covers<CIGNRecord>(kCIGNFields));
constexpr const Key* kCIGNKeys[] = {&CIGNRecord::CIGNLLAVE};
constexpr RecordInfo kCIGNInfo{"CIGN", kCIGNFields, kCIGNKeys, nullptr};
template <>
const RecordInfo& record_info<CIGNRecord>() {
  return kCIGNInfo;
}

// GCSS
constexpr Field kGCSSFields[] = {
    KDATA_FIELD(GCSSRecord, CODIGO),
    KDATA_FIELD(GCSSRecord, DESCRIPCION),
};
static_assert(covers<GCSSRecord>(kGCSSFields));
constexpr const Key* kGCSSKeys[] = {&GCSSRecord::GCSSLLAVE};
constexpr RecordInfo kGCSSInfo{"GCSS", kGCSSFields, kGCSSKeys, nullptr};
template <>
const RecordInfo& record_info<GCSSRecord>() {
  return kGCSSInfo;
}

// VSV
constexpr Field kVSVFields[] = {
    KDATA_FIELD(VSVRecord, NOMBRE),      KDATA_FIELD(VSVRecord, COMPANIA),
    KDATA_FIELD(VSVRecord, USUARIO),     KDATA_FIELD(VSVRecord, VALOR),
    KDATA_FIELD(VSVRecord, DESCRIPCION), KDATA_FIELD(VSVRecord, TIPO),
};
static_assert(covers<VSVRecord>(kVSVFields));
constexpr const Key* kVSVKeys[] = {&VSVRecord::VSVLLAVE};
constexpr RecordInfo kVSVInfo{"VSV", kVSVFields, kVSVKeys, nullptr};
template <>
const RecordInfo& record_info<VSVRecord>() {
  return kVSVInfo;
}

// PRM
constexpr Field kPRMFields[] = {
    KDATA_FIELD(PRMRecord, USUARIO),
    KDATA_FIELD(PRMRecord, APLICACION),
    KDATA_FIELD(PRMRecord, PROCESO),
};
static_assert(covers<PRMRecord>(kPRMFields));
constexpr const Key* kPRMKeys[] = {&PRMRecord::PRMLLAVE};
constexpr RecordInfo kPRMInfo{"PRM", kPRMFields, kPRMKeys, nullptr};
template <>
const RecordInfo& record_info<PRMRecord>() {
  return kPRMInfo;
}

// AJI
constexpr Field kAJIFields[] = {
    KDATA_FIELD(AJIRecord, IMPRESORA),
    KDATA_FIELD(AJIRecord, DESPLAZA_X),
    KDATA_FIELD(AJIRecord, DESPLAZA_Y),
};
static_assert(covers<AJIRecord>(kAJIFields));
constexpr const Key* kAJIKeys[] = {&AJIRecord::AJILLAVE};
constexpr RecordInfo kAJIInfo{"AJI", kAJIFields, kAJIKeys, nullptr};
template <>
const RecordInfo& record_info<AJIRecord>() {
  return kAJIInfo;
}

// CHQ
constexpr Field kCHQFields[] = {
    KDATA_FIELD(CHQRecord, BANCO),        KDATA_FIELD(CHQRecord, SUCURSAL),
    KDATA_FIELD(CHQRecord, CTA_BCO),      KDATA_FIELD(CHQRecord, N_CHEQUE),
    KDATA_FIELD(CHQRecord, NUMERO),       KDATA_FIELD(CHQRecord, COMPANIA),
    KDATA_FIELD(CHQRecord, CNSCIG),       KDATA_FIELD(CHQRecord, CLASE),
    KDATA_FIELD(CHQRecord, MCPCNS),       KDATA_FIELD(CHQRecord, COMPROBANTE),
    KDATA_FIELD(CHQRecord, DOCUMENTO),    KDATA_FIELD(CHQRecord, IDTERCERO),
    KDATA_FIELD(CHQRecord, BENEFICIARIO), KDATA_FIELD(CHQRecord, NIT),
    KDATA_FIELD(CHQRecord, VALOR),        KDATA_FIELD(CHQRecord, FECHA),
    KDATA_FIELD(CHQRecord, USUARIO),      KDATA_FIELD(CHQRecord, FECHA_REG),
    KDATA_FIELD(CHQRecord, HORA_REG),     KDATA_FIELD(CHQRecord, ESTADO),
    KDATA_FIELD(CHQRecord, MOTIVO),       KDATA_FIELD(CHQRecord, USUARIO_ANULA),
    KDATA_FIELD(CHQRecord, FECHA_ANULA),  KDATA_FIELD(CHQRecord, HORA_ANULA),
    KDATA_FIELD(CHQRecord, CORRIDA),      KDATA_FIELD(CHQRecord, MOTIVO_IMP),
    KDATA_FIELD(CHQRecord, CONFIRMADO),   KDATA_FIELD(CHQRecord, TRABAJO),
};
// The longest table after MCH, with several near-equal names such as MOTIVO and MOTIVO_IMP.
// Dropping MOTIVO_IMP would make the check fail at CONFIRMADO, whose offset no longer matches;
// dropping TRABAJO, the last row, would fail the comparison with sizeof.
static_assert(covers<CHQRecord>(kCHQFields));
// Four keys, the most of any record here. Their order in this array is the order in which
// RecordInfo presents them, so add a new one with that in mind.
constexpr const Key* kCHQKeys[] = {&CHQRecord::CHQLLAVE, &CHQRecord::CHQLLAVE1,
                                   &CHQRecord::CHQLLAVE2, &CHQRecord::CHQLLAVE3};
constexpr RecordInfo kCHQInfo{"CHQ", kCHQFields, kCHQKeys, nullptr};
template <>
const RecordInfo& record_info<CHQRecord>() {
  return kCHQInfo;
}

// CHQR
constexpr Field kCHQRFields[] = {
    KDATA_FIELD(CHQRRecord, BANCO),    KDATA_FIELD(CHQRRecord, SUCURSAL),
    KDATA_FIELD(CHQRRecord, CTA_BCO),  KDATA_FIELD(CHQRRecord, DESDE),
    KDATA_FIELD(CHQRRecord, HASTA),    KDATA_FIELD(CHQRRecord, COMPANIA),
    KDATA_FIELD(CHQRRecord, USUARIO),  KDATA_FIELD(CHQRRecord, FECHA_REG),
    KDATA_FIELD(CHQRRecord, HORA_REG), KDATA_FIELD(CHQRRecord, MOTIVO),
};
// Where CHQ has a single N_CHEQUE after the three account columns, this record has the pair DESDE
// and HASTA. Nothing at this level requires DESDE to be at or below HASTA.
static_assert(covers<CHQRRecord>(kCHQRFields));
constexpr const Key* kCHQRKeys[] = {&CHQRRecord::CHQRLLAVE};
constexpr RecordInfo kCHQRInfo{"CHQR", kCHQRFields, kCHQRKeys, nullptr};
template <>
const RecordInfo& record_info<CHQRRecord>() {
  return kCHQRInfo;
}

// CHQH
constexpr Field kCHQHFields[] = {
    KDATA_FIELD(CHQHRecord, ID),      KDATA_FIELD(CHQHRecord, BANCO),
    KDATA_FIELD(CHQHRecord, CTA_BCO), KDATA_FIELD(CHQHRecord, N_CHEQUE),
    KDATA_FIELD(CHQHRecord, CNSCIG),  KDATA_FIELD(CHQHRecord, EVENTO),
    KDATA_FIELD(CHQHRecord, USUARIO), KDATA_FIELD(CHQHRecord, FECHA),
    KDATA_FIELD(CHQHRecord, HORA),    KDATA_FIELD(CHQHRecord, DETALLE),
};
static_assert(covers<CHQHRecord>(kCHQHFields));
constexpr const Key* kCHQHKeys[] = {&CHQHRecord::CHQHLLAVE};
// Numbered through ID. The record repeats BANCO, CTA_BCO and N_CHEQUE from CHQ but has no
// SUCURSAL, so a row here does not by itself supply all four of the columns that open a CHQ
// record.
constexpr RecordInfo kCHQHInfo{"CHQH", kCHQHFields, kCHQHKeys, "ID"};
template <>
const RecordInfo& record_info<CHQHRecord>() {
  return kCHQHInfo;
}

}  // namespace kdata
