// The working data of one run of VOQ73: its groups, queues, page texts, mail
// locals and run counters, with their exact byte layouts.
//
// Every record is packed: its fields lie one after the other with no gaps, and
// its size is checked at compile time. Three layouts leave the procedure and are
// binding byte for byte: the queues QCIG and QMCH and the DTO group, handed to
// the posting routine CONT_CIG (their records are kutil::QCIGRecord,
// kdata::MCHRecord and kutil::DTOGroup).
//
// Arrays that the layouts index from 1 are C arrays here, indexed from 0:
// line i of LOC.DESCRIPCION2 is LOC.DESCRIPCION2[i - 1].
//
// Clearing: `r = Record{}` gives every record its cleared content (fixed-width
// texts blank, zero-terminated texts empty, numbers 0); a default-constructed
// record holds the same.
//
// WorkingData holds every item of a run, declared in the order in which a run
// creates them, so that its destructor releases them in the reverse order, the
// order of the run's teardown. It does not hold the progress window, the report
// and the previewer, which belong to the window layer and the report engine, nor
// the procedure's own locals (PRC, PRG, PRV). A run that holds those declares
// them after its WorkingData, so they are released first; the run counters and
// the preview queue, plain memory, then go after them rather than before.
// WorkingData is about 20 KB: give it a heap home (std::make_unique) rather
// than a stack frame. Not thread-safe: one run, one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kdata/mch_row.h"
#include "kutil/posting_layouts.h"
#include "text/page_files.h"
#include "text/queue.h"
#include "text/spill.h"
#include "text/text.h"

namespace voq73 {

#pragma pack(push, 1)

// The LOC group: the order's working fields and the printed lines of the voucher.
struct LOCGroup {
  text::Text<15> CIUDAD;
  std::int32_t FECHA = 0;
  text::Text<16> N_CHEQUE;  // cheque number printed on the voucher
  text::Text<40> DESCCBTE;
  text::Text<80> BENEFICIARIO;  // the other beneficiary, blank when none
  text::ZText<21> IDTERCERO;
  text::ZText<21> CBTE_CNT;  // accounting voucher reference
  double VALOR_B = 0;
  double IVA = 0;
  double RET_FTE = 0;
  double RET_IVA = 0;
  double OTROS = 0;
  double NETO = 0;  // the order's amount
  double BONI = 0;
  text::Text<30> DESBCO;
  text::Text<255> DESCRIPCION;  // the payment description
  double DEBITO[16] = {};
  double CREDITOS[16] = {};
  text::ZText<16> N_FACTURA[16];
  text::ZText<10040> FILTRADO;  // the SQL statement being composed
  text::Text<255> UPDATE;
  text::ZText<5> BANCO;
  std::int32_t CNS = 0;
  text::Text<100> RAZONSOCIAL;  // the payee line of the cheque
  text::ZText<17> N_CBTE;       // voucher number
  double TDEBITO = 0;
  double TCREDITOS = 0;
  double VALOR = 0;  // NETO rounded to whole units
  text::Text<60> PREFIJOCNS;
  text::Text<40> DESDE;
  text::Text<40> HASTA;
  std::int32_t ERROR = 0;  // the order's failure flag
  text::Text<40> CNSCIG;
  text::Text<1> IMPRIME;             // "0" makes the run a posting run
  text::Text<100> DESCRIPCION2[10];  // the description laid out in lines
  text::Text<100> CUENTA_PRO;        // the supplier's bank account text
  text::ZText<31> BCO_DESCRIPCION;   // the paying bank's name
  text::Text<20> BCO_PRO;
  text::Text<20> TIPO_CTA;
  double CXC = 0;
  text::ZText<121> DSC_TERCERO;  // the supplier's name
  // The accounting lines; entries 0 to 19 are filled and printed.
  text::Text<16> CUENTA[30];
  double VR_CUENTA[30] = {};
  text::ZText<5> TIPO[30];
  text::ZText<30> DCS_CUE[30];
};

// The payment date as printed: year, month and day.
struct RPTGroup {
  text::Text<4> ANOPAG;
  text::Text<2> MESPAG;
  text::Text<2> DIAPAG;
};

// An accounting line in print order.
struct QMCH1Record {
  text::ZText<21> CUENTA;
  text::ZText<81> NOMCUENTA;
  double VALOR = 0;
  double PORCENTAJE = 0;
  text::ZText<3> TIPO;
};

// Same fields as QMCH1Record, the last two swapped.
struct QMCH2Record {
  text::ZText<21> CUENTA;
  text::ZText<81> NOMCUENTA;
  double VALOR = 0;
  text::ZText<3> TIPO;
  double PORCENTAJE = 0;
};

struct QFCTRecord {
  text::ZText<41> CNSCIG;
  text::ZText<41> CNSFCT;
  text::ZText<17> N_FACTURA;
  text::ZText<21> IDTERCERO;
  double VR_TOTAL = 0;
  double ACUM_PAG = 0;
};

// One printed voucher to be mailed, kept in ascending order of NRO.
struct QUEEMAILRecord {
  text::ZText<1000> EMAIL;  // recipient list
  std::int32_t NRO = 0;     // position of the order in GLO:QGCIG
  text::ZText<21> IDTERCERO;
  text::ZText<17> COMPROBANTE;  // voucher number for the subject
};

// One captured page: the name of its page file, under either of two names.
struct PreviewRecord {
  union {
    text::Text<256> FILENAME;
    text::Text<256> PRINTPREVIEWIMAGE;
  };
  PreviewRecord() : FILENAME() {}
};

// The mail locals of the e-mail dispatch.
struct EMLLocals {
  text::ZText<255> REMITENTE;
  text::ZText<255> ASUNTO;
  text::ZText<1000> DESTINOS;
  text::Text<255> ADJUNTO;
  std::uint8_t AUTO = 0;
};

// The run counters block.
struct RUNCounters {
  std::int32_t GEN_EGRESO = 0;
  std::int32_t EGRESO_BCO = 0;
  std::int32_t DETALLE = 0;
  std::int32_t RPT_LIQ = 0;
  std::int32_t I = 0;
  std::int32_t PROCESADOS = 0;
  double VALOR = 0;
  double TOTAL = 0;
  std::int32_t J = 0;
  std::int32_t NDETALLE = 0;
  std::int32_t K = 0;
  std::int32_t L = 0;
  std::int32_t CORTE = 0;
  std::int32_t LARGO = 0;
  std::int32_t POS = 0;
  std::int32_t M = 0;
  std::int32_t LEN = 0;
  std::int32_t INICIO = 0;
  std::int32_t COMA = 0;
  std::int32_t LINEA = 0;
};

#pragma pack(pop)

static_assert(sizeof(LOCGroup) == 14750);
static_assert(offsetof(LOCGroup, NETO) == 237);
static_assert(offsetof(LOCGroup, FILTRADO) == 1050);
static_assert(offsetof(LOCGroup, ERROR) == 11635);
static_assert(offsetof(LOCGroup, DESCRIPCION2) == 11680);
static_assert(offsetof(LOCGroup, CUENTA) == 12980);
static_assert(offsetof(LOCGroup, DCS_CUE) == 13850);
static_assert(sizeof(RPTGroup) == 8);
static_assert(sizeof(QMCH1Record) == 121);
static_assert(sizeof(QMCH2Record) == 121);
static_assert(offsetof(QMCH2Record, PORCENTAJE) == 113);
static_assert(sizeof(QFCTRecord) == 136);
static_assert(sizeof(QUEEMAILRecord) == 1042);
static_assert(offsetof(QUEEMAILRecord, COMPROBANTE) == 1025);
static_assert(sizeof(PreviewRecord) == 256);
static_assert(sizeof(EMLLocals) == 1766);
static_assert(sizeof(RUNCounters) == 88);
static_assert(offsetof(RUNCounters, J) == 40);

// The layouts handed to CONT_CIG.
static_assert(sizeof(kutil::QCIGRecord) == 41);
static_assert(offsetof(kutil::QCIGRecord, CNSCIG) == 0);
static_assert(sizeof(kutil::DTOGroup) == 151);
static_assert(offsetof(kutil::DTOGroup, N_CHEQUE) == 24);
static_assert(offsetof(kutil::DTOGroup, CTA_BCO) == 87);
static_assert(sizeof(kdata::MCHRecord) == 1218);
static_assert(offsetof(kdata::MCHRecord, FECHACTABLE) == 174);
static_assert(offsetof(kdata::MCHRecord, VALOR) == 291);
static_assert(offsetof(kdata::MCHRecord, TIPO) == 307);
static_assert(offsetof(kdata::MCHRecord, PORCENTAJE) == 338);
static_assert(offsetof(kdata::MCHRecord, FECHA_MDF) == 660);
static_assert(offsetof(kdata::MCHRecord, FCH_PRG) == 1093);
static_assert(offsetof(kdata::MCHRecord, CNSEMPZ) == 1135);
static_assert(offsetof(kdata::MCHRecord, IMPUTACION) == 1187);

using QCIGQueue = text::Queue<kutil::QCIGRecord>;
using QMCHQueue = text::Queue<kdata::MCHRecord>;
using QMCH1Queue = text::Queue<QMCH1Record>;
using QMCH2Queue = text::Queue<QMCH2Record>;
using QFCTQueue = text::Queue<QFCTRecord>;
// The QUEEMAIL queue. Its record buffer is the 1,042-byte QUEEMAILRecord, as
// with every other queue, but an entry keeps the recipient list as the text
// it holds rather than as the record's 1,000-byte field, and the entries past
// the first few thousand wait in the run's spill file (text/spill.h): the
// loop queues one entry per printed voucher whatever the destination, so the
// queue's memory stays the same for a thousand orders and for a hundred
// thousand. get() puts back exactly the bytes the buffer had when the entry
// was added (a zero-terminated field is its text followed by zeros, whatever
// it held before).
class QUEEMAILQueue : public QUEEMAILRecord {
 public:
  QUEEMAILQueue() : QUEEMAILRecord() {}
  QUEEMAILQueue(const QUEEMAILQueue&) = delete;
  QUEEMAILQueue& operator=(const QUEEMAILQueue&) = delete;

  QUEEMAILRecord& record() { return *this; }
  const QUEEMAILRecord& record() const { return *this; }

  // The buffer cleared: every text empty, NRO 0.
  void clear() { record() = QUEEMAILRecord{}; }

  // Appends a copy of the buffer. 0 once it is kept; the errno of the spill
  // file when it could not be, and the queue is as it was.
  int add();

  // Inserts a copy of the buffer in ascending order of NRO (the record's one
  // LONG field), after any entries with an equal one. 0 once it is kept; the
  // errno of the spill file when it could not be, and the queue is as it
  // was. Entries that come in order (the voucher loop's) go to the end; one
  // that comes out of order is placed while the queue is still all in
  // memory, and refused (EINVAL) once entries have spilled.
  int add_by(std::int32_t QUEEMAILRecord::*key);

  // Copies entry n (1-based) into the buffer. kQueueNotFound, buffer
  // unchanged, when there is no such entry.
  int get(std::size_t n);

  // Entry n (1-based) as a record, without touching the buffer.
  QUEEMAILRecord entry(std::size_t n) const;

  std::size_t count() const { return entries_.size(); }

  // Removes every entry; the buffer keeps its content.
  void free() {
    entries_.clear();
    last_nro_ = 0;
  }

 private:
  // An entry as kept: NRO, IDTERCERO and COMPROBANTE as their bytes, then
  // the recipient list as its text.
  static std::string pack(const QUEEMAILRecord& r);
  static QUEEMAILRecord unpack(std::string_view bytes);
  std::int32_t nro_of(std::size_t n) const;

  text::SpillStore entries_;
  std::int32_t last_nro_ = 0;  // NRO of the last entry
};
// The preview queue. Its record buffer is the 256-byte PreviewRecord, but the
// entries are a page list: the report's numbered page names cost nothing a
// page, any other name what it is long (see text/page_files.h). get() and
// entry() give FILENAME back blank-padded, byte for byte as it was added
// (its trailing blanks cut).
class PreviewQueue : public PreviewRecord {
 public:
  PreviewQueue() = default;
  PreviewQueue(const PreviewQueue&) = delete;
  PreviewQueue& operator=(const PreviewQueue&) = delete;

  PreviewRecord& record() { return *this; }
  const PreviewRecord& record() const { return *this; }

  // The buffer cleared: FILENAME blank.
  void clear() { FILENAME.clear(); }

  // Appends a copy of the buffer.
  void add() { entries_.push_back(FILENAME.clip()); }

  // Copies entry n (1-based) into the buffer. kQueueNotFound, buffer
  // unchanged, when there is no such entry.
  int get(std::size_t n) {
    if (n == 0 || n > entries_.size()) return text::kQueueNotFound;
    FILENAME = entries_[n - 1];
    return text::kQueueOk;
  }

  // Entry n (1-based) as a record, without touching the buffer.
  PreviewRecord entry(std::size_t n) const {
    PreviewRecord r;
    r.FILENAME = entries_.at(n - 1);
    return r;
  }

  // The page file's name of entry n (1-based), trailing blanks cut.
  std::string name(std::size_t n) const { return entries_.at(n - 1); }
  // Every entry's name, in order, as texts of the run.
  const text::PageFiles& names() const { return entries_; }

  std::size_t count() const { return entries_.size(); }

  // Removes every entry; the buffer keeps its content.
  void free() { entries_.clear(); }

 private:
  text::PageFiles entries_;
};

// Everything a run works on, in creation order (the destructor releases in the
// reverse order). Fresh, it holds the cleared content of every item and no
// queue has entries.
struct WorkingData {
  RPTGroup RPT;
  QCIGQueue QCIG;
  QMCHQueue QMCH;
  QMCH1Queue QMCH1;
  QMCH2Queue QMCH2;
  kutil::DTOGroup DTO;
  QFCTQueue QFCT;
  LOCGroup LOC;
  text::Text<18> VLRNET;    // the amount in figures between fill characters
  text::Text<100> LINMNT1;  // the amount in words, first line
  text::Text<100> LINMNT2;  // the amount in words, second line
  QUEEMAILQueue QUEEMAIL;
  EMLLocals EML;
  PreviewQueue PREVIEW;
  RUNCounters RUN;

  WorkingData() = default;
  WorkingData(const WorkingData&) = delete;
  WorkingData& operator=(const WorkingData&) = delete;
  // The teardown empties every queue before releasing it.
  ~WorkingData();
};

}  // namespace voq73
