// The data library: per-thread sessions over one SQL database.
//
// A Session belongs to one thread (`session()` is the calling thread's) and
// owns that thread's connection, the record buffers of every file, the
// globals GLO and CFG, GlobalRequest/GlobalResponse, and the file and relation
// managers Access and Relate. Two threads share nothing but the database file.
// Nothing here is thread-safe across threads, and nothing needs to be.
//
// A file (File<Record>) is its own record buffer: it derives from the record
// struct, so `CIG.CNSCIG = "..."; CIG.try_fetch(CIG.CIGLLAVE0);` reads as the
// procedure does. Each file is a table named as the file with one column per
// field (records.h). Operations return kOk or a result code, never throw, and
// leave the last operation's code and text in error_code()/error_text()
// (Spanish, or the engine's own words, in Windows-1252 like every text in
// memory):
//
//   try_fetch(key)  row with the buffer's key values: kOk and the buffer
//                   filled; kNotFound with the buffer as it was.
//   fetch(key)      the same read, for callers that take a miss as an error.
//                   Both leave kNotFound and a text naming the file and the
//                   key in error_code() and error_text().
//   set_sql(stmt)   exactly one statement (Windows-1252 text, like every text
//                   in memory), run as written; a second statement after the
//                   first is refused, and nothing of the text runs. A query's
//                   rows then come with next(): columns go to the fields of
//                   the same name (any order, any case); a column without a
//                   field is ignored, a field without a column is left
//                   cleared, NULL is blank or 0, and a text longer than its
//                   field is cut as the field cuts it. At the end (kNotFound)
//                   or on an error the buffer is left as it was. A statement
//                   that is not a query runs at once.
//   add()           the buffer as a new row; update(key) and remove(key) the
//                   row with the buffer's key values (every such row, for a
//                   key that is not unique); kNotFound when there is none.
//
// Texts are Windows-1252 in the buffers and UTF-8 in the database; trailing
// blanks are not stored, and key values match without theirs. Dates and times
// are ISO texts in the database.
//
// Transactions: begin_transaction waits at most one second for the write lock
// and returns kLocked when it does not get it. While one is open, every read
// and write of the session goes through it.
//
// Every statement waits at most one second for another session's lock, in a
// transaction or not; a wait that runs out (or a deadlock the engine breaks)
// is kLocked, never kNotFound, and a connection that is gone is
// kConnectionLost. Inside a transaction the first of these stops it: every
// later read and write of the session's files answers the same code at once
// (Session::stopped), so that nothing reads a lock as missing data and the
// engine is not asked again. On PostgreSQL, which ends a transaction at its
// first failed statement, every statement of the session's own connection
// inside a transaction (the files' reads and writes, set_sql, execute, and
// the preparing of each) runs under a savepoint: a statement the engine
// refuses fails alone, as on SQLite, and the transaction goes on. On both
// engines set_sql runs the query at once, so that a refusal the engine finds
// only when it runs the statement (a table gone since it was prepared) is
// set_sql's, not a query that delivers no rows.
//
// The error log RRU is never part of a transaction. A record added to RRU
// while a transaction is open is kept in memory and written, in the order of
// the adds, as soon as the transaction ends, by commit or by rollback (or when
// the session closes with the transaction open); so it survives the rollback.
// This is the one sound way on SQLite, which lets one writer at a time: the
// open transaction is that writer, and a second connection could not write
// RRU before it ends either. Outside a transaction an RRU add is written at
// once. RRU adds stamp FECHA, HORA, USUARIO and PROCESO (from CFG) when the
// buffer leaves them empty.
//
// The error log never loses a record. One that RRU does not take (another
// writer keeps the database locked past the wait, the disk is full, the table
// is missing) goes at once to the journal beside the database,
// "<database file>.rru-pendiente", written and flushed to the disk before the
// add returns (rru_journal.h has its format). A record added right after a
// transaction start found the lock held goes there without a second wait for
// the same lock. While the journal holds records, new ones follow them there,
// so RRU keeps the order of the adds. open_session moves the journal into RRU
// (once only, in order, also after a crash in the middle of a move), and so
// does every later RRU write that finds the database free, and the session's
// close. Room for the journal is reserved ahead, so that records are kept on
// a full disk too: error_log_room() keeps room for kOrderRecords records and
// says when the disk has not got it, so that a caller stops before work whose
// records could not be kept. A record that neither RRU nor the journal can
// take waits in memory, and the session's close says on the error output how
// many were lost.
//
// A kill loses no record of committed work: the records a transaction holds
// when it commits go to the journal, flushed to the disk, before the commit
// (and from there into RRU right after it; RRU_DIARIO makes that move happen
// once). A commit whose records the journal cannot take is refused and rolled
// back. A process that dies inside a transaction loses that transaction's RRU
// records together with the transaction itself.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "kdata/records.h"
#include "text/queue.h"
#include "text/spill.h"
#include "text/text.h"

namespace kdata {

// Result codes of the file and session operations.
inline constexpr int kOk = 0;
inline constexpr int kNotFound = 35;        // try_fetch / fetch / next at the end
inline constexpr int kDuplicateKey = 40;    // add or update would repeat a unique key
inline constexpr int kFileError = 90;       // the engine refused; error_text() has its message
inline constexpr int kLocked = 91;          // a transaction could not get its locks in time
inline constexpr int kConnectionLost = 92;  // the connection to the database is gone

class Session;

// The operations of a file, apart from its record type.
class FileBase {
 public:
  FileBase(const FileBase&) = delete;
  FileBase& operator=(const FileBase&) = delete;

  int try_fetch(const Key& key);
  int fetch(const Key& key);
  // try_fetch inside a transaction, for a row the caller reads in order to
  // write it: on PostgreSQL the row stays locked (SELECT ... FOR UPDATE) until
  // the transaction ends, and a lock not had within the transaction's wait is
  // kLocked; on SQLite the transaction already holds the whole database.
  int try_fetch_locked(const Key& key);
  int set_sql(std::string_view statement);
  int next();
  int add();
  int update(const Key& key);
  int remove(const Key& key);

  int error_code() const;
  std::string error_text() const;

  // Opening with relations and declaring use: the database is always open, so
  // these only mark the file; their results are not examined.
  void open();
  void close();
  void use();
  bool is_open() const;

  const char* name() const;  // the file's (and its table's) name
  const RecordInfo& info() const;
  Session& owner() const;

 protected:
  FileBase(Session& session, const RecordInfo& info, void* buffer);
  ~FileBase();

 private:
  friend class Session;
  int insert_row(const char* record, bool give_number);
  void release_statements();

  struct State;
  std::unique_ptr<State> state_;
};

// One file: its record buffer (the record's own fields) and its operations.
template <class Record>
class File : public Record, public FileBase {
 public:
  explicit File(Session& session)
      : Record{}, FileBase(session, record_info<Record>(), static_cast<Record*>(this)) {}

  Record& record() { return *this; }
  const Record& record() const { return *this; }

  // Texts blank or empty, numbers and dates 0.
  void clear() { record() = Record{}; }
};

#pragma pack(push, 1)
// An entry of the selection queue GLO:QGCIG: an order consecutive and its
// class ("N" ordinary order, anything else a global order).
struct QGCIGRecord {
  text::ZText<41> CNSCIG;
  text::Text<1> CLASE;
};
#pragma pack(pop)

// The selection queue GLO:QGCIG. Its record buffer is the 42-byte
// QGCIGRecord; an entry keeps the class and the consecutive as the text it
// holds, and the entries past the first few thousand wait in a spill file
// (text/spill.h), so that a selection of a hundred thousand orders costs the
// memory of a few thousand. get() and entry() give back the bytes the buffer
// had when the entry was added (the consecutive followed by zeros). Copies
// copy the entries; a copy whose spill file fails throws std::system_error.
class QGCIGQueue : public QGCIGRecord {
 public:
  QGCIGQueue() : QGCIGRecord() {}
  QGCIGQueue(const QGCIGQueue& other);
  QGCIGQueue& operator=(const QGCIGQueue& other);
  QGCIGQueue(QGCIGQueue&&) = default;
  QGCIGQueue& operator=(QGCIGQueue&&) = default;

  QGCIGRecord& record() { return *this; }
  const QGCIGRecord& record() const { return *this; }

  // The buffer cleared: CNSCIG empty, CLASE blank.
  void clear() { record() = QGCIGRecord{}; }

  // Appends a copy of the buffer. 0 once it is kept; the errno of the spill
  // file when it could not be, and the queue is as it was.
  int add();

  // Copies entry n (1-based) into the buffer. kQueueNotFound, buffer
  // unchanged, when there is no such entry.
  int get(std::size_t n);

  // Entry n (1-based) as a record, without touching the buffer.
  QGCIGRecord entry(std::size_t n) const;

  std::size_t count() const { return entries_.size(); }

  // Removes every entry; the buffer keeps its content.
  void free() { entries_.clear(); }

  // Exchanges the entries (not the buffers) of two queues: a host's
  // selection becomes the thread's GLO:QGCIG for a run, and back.
  void swap_entries(QGCIGQueue& other) noexcept { std::swap(entries_, other.entries_); }

 private:
  text::SpillStore entries_;
};

// GLO:*, the host's globals of the thread.
struct Globals {
  QGCIGQueue QGCIG;
  text::ZText<100> STRING99;
  text::ZText<21> CIAUSR;
  std::int32_t FECHA = 0;  // day number (text/date.h)
  std::int32_t HORA = 0;   // time number (text/date.h)
  std::int32_t TREG = 0;
};

// CFG:*, the user, the process and the output settings of the thread.
struct Config {
  text::ZText<31> USUARIO;
  text::ZText<31> APLICACION;
  text::Text<25> PROCESO;
  text::Text<9> DESTINO;
  text::Text<60> TMPFILE;
  text::ZText<31> GENPRINT;
  text::Text<30> SAVPRINTER;
  std::int16_t NCOPIAS = 1;
  std::uint8_t SLCFONT = 0;
  text::Text<20> TYPEFACE;
  std::int32_t FONTSIZE = 0;
  std::int32_t FONTCOLOR = 0;
  std::int32_t FONTSTYLE = 0;
  std::uint8_t LANDSCAPE = 0;
};

namespace driver {
class Connection;
class Statement;
enum class Engine;
}  // namespace driver
namespace detail {
struct JournalEntry;
}

// How a session opens its database. A read-only session writes nothing, in
// the database or beside it: its transactions are refused, the error log's
// journal is neither made nor moved (its records can still be read), and an
// error-log record it adds goes to the standard error, not to RRU.
enum class OpenMode { kReadWrite, kReadOnly };

class Session {
 public:
  // Usually made by open_session; the session takes the connection, which
  // must have been opened for `access`.
  Session(std::unique_ptr<driver::Connection> connection, std::string location,
          OpenMode mode = OpenMode::kReadWrite);
  ~Session();  // rolls back an open transaction, then writes pending RRU records
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  Globals GLO;
  Config CFG;
  std::int32_t GlobalRequest = 0;
  std::int32_t GlobalResponse = 0;

  File<CBTRecord> CBT{*this};
  File<CUIRecord> CUI{*this};
  File<BCORecord> BCO{*this};
  File<CIGRecord> CIG{*this};
  File<IPFRecord> IPF{*this};
  File<GCSPRecord> GCSP{*this};
  File<TDRRecord> TDR{*this};
  File<WDUMRecord> WDUM{*this};
  File<WQBSRecord> WQBS{*this};
  File<CIGTRecord> CIGT{*this};
  File<RRURecord> RRU{*this};
  File<MBCRecord> MBC{*this};
  File<MBCDRecord> MBCD{*this};
  File<FCTIRecord> FCTI{*this};
  File<CUERecord> CUE{*this};
  File<FPFRecord> FPF{*this};
  File<CIGDRecord> CIGD{*this};
  File<CIGHRecord> CIGH{*this};
  File<PRORecord> PRO{*this};
  File<FCTRecord> FCT{*this};
  File<EPRRecord> EPR{*this};
  File<BCTRecord> BCT{*this};
  File<BCURecord> BCU{*this};
  File<MCHFileRecord> MCH{*this};
  File<MCPRecord> MCP{*this};
  File<SACRecord> SAC{*this};
  File<CBTNRecord> CBTN{*this};
  File<TRCRecord> TRC{*this};
  File<CUZRecord> CUZ{*this};
  File<CIGNRecord> CIGN{*this};
  File<GCSSRecord> GCSS{*this};
  File<VSVRecord> VSV{*this};
  File<PRMRecord> PRM{*this};
  File<AJIRecord> AJI{*this};

  // The file managers (Access.CIGD.next()) and the relation managers
  // (Relate.BCO.open()): both name the session's files.
  struct Managers {
    File<CBTRecord>& CBT;
    File<CUIRecord>& CUI;
    File<BCORecord>& BCO;
    File<CIGRecord>& CIG;
    File<IPFRecord>& IPF;
    File<GCSPRecord>& GCSP;
    File<TDRRecord>& TDR;
    File<WDUMRecord>& WDUM;
    File<WQBSRecord>& WQBS;
    File<CIGTRecord>& CIGT;
    File<RRURecord>& RRU;
    File<MBCRecord>& MBC;
    File<MBCDRecord>& MBCD;
    File<FCTIRecord>& FCTI;
    File<CUERecord>& CUE;
    File<FPFRecord>& FPF;
    File<CIGDRecord>& CIGD;
    File<CIGHRecord>& CIGH;
    File<PRORecord>& PRO;
    File<FCTRecord>& FCT;
    File<EPRRecord>& EPR;
    File<BCTRecord>& BCT;
    File<BCURecord>& BCU;
    File<MCHFileRecord>& MCH;
    File<MCPRecord>& MCP;
    File<SACRecord>& SAC;
    File<CBTNRecord>& CBTN;
    File<TRCRecord>& TRC;
    File<CUZRecord>& CUZ;
    File<CIGNRecord>& CIGN;
    File<GCSSRecord>& GCSS;
    File<VSVRecord>& VSV;
    File<PRMRecord>& PRM;
  };
  Managers Access{CBT, CUI,  BCO,  CIG, IPF,  GCSP, TDR,  WDUM, WQBS, CIGT, RRU,
                  MBC, MBCD, FCTI, CUE, FPF,  CIGD, CIGH, PRO,  FCT,  EPR,  BCT,
                  BCU, MCH,  MCP,  SAC, CBTN, TRC,  CUZ,  CIGN, GCSS, VSV,  PRM};
  Managers Relate{CBT, CUI,  BCO,  CIG, IPF,  GCSP, TDR,  WDUM, WQBS, CIGT, RRU,
                  MBC, MBCD, FCTI, CUE, FPF,  CIGD, CIGH, PRO,  FCT,  EPR,  BCT,
                  BCU, MCH,  MCP,  SAC, CBTN, TRC,  CUZ,  CIGN, GCSS, VSV,  PRM};

  // Starts a transaction over the files (on SQLite the whole database),
  // waiting at most one second for the write lock: kOk, kLocked when the wait
  // ran out, kFileError when one is already open or the engine refused.
  int begin_transaction(std::initializer_list<FileBase*> files);
  int commit();    // kOk; on a failure the transaction is rolled back
  int rollback();  // kOk; nothing to roll back is no error
  bool in_transaction() const;
  // Commits from here on may reach the disk later than they return: each is
  // still whole, seen by every session and kept when this process is killed,
  // but a crash of the machine or of the database server could take back the
  // last of them until make_durable(), which makes every commit so far
  // durable and ends the deferral. A run defers around its orders, and makes
  // them durable once before anything it made leaves it. kOk, or kFileError
  // / kConnectionLost with last_error() saying why; nothing to do is kOk.
  int defer_durability();
  int make_durable();
  // What stopped the session's work: kConnectionLost once the connection to
  // the database is gone, for good; kLocked once a wait for another
  // session's lock ran out (or a deadlock was broken) in the transaction now
  // open or the one that ended last, until the next begin_transaction; else
  // kOk.
  int stopped() const;

  // A rehearsal: one transaction of the engine, taken as begin_transaction
  // takes one, around everything the session does until end_rehearsal (or
  // the session's close), which rolls it all back. Inside it, each
  // transaction is a savepoint that its commit keeps and its rollback undoes,
  // so what a run draws (numbers, cheques) follows on from order to order as
  // it would, and nothing stays. Error-log records are kept in rru_texts()
  // only: neither RRU nor its journal gets them. Holds the write lock till
  // its end. kOk, kLocked or kFileError as begin_transaction.
  int begin_rehearsal();
  void end_rehearsal();
  bool rehearsing() const;

  // A read of many rows outside any transaction (see ReadPass). Nothing is
  // started when a transaction is open or the engine refuses: the statements
  // then read one by one, as they would without it.
  void begin_read();
  void end_read();

  // Low-level access for the shared routines and tools: runs exactly one
  // statement, Windows-1252 text like set_sql's (rows it returns are dropped). kOk, kLocked,
  // kDuplicateKey or kFileError with the engine's text in last_error().
  int execute(std::string_view one_statement);
  std::string last_error() const;

  // Where the session's database is, as it was given to open_session.
  std::string location() const;

  // Every file of the session, in the order of the members above.
  std::span<FileBase* const> files() const;

  // The connection, for the library's own use, and the one the error log
  // writes on (its own on PostgreSQL, else the same).
  driver::Connection& connection();
  driver::Connection& log_connection();
  // Counts a wait for a lock that ran out (lock_waits).
  void count_lock_wait();

  // Prepares one statement (UTF-8) on one of the session's connections; every
  // statement the library prepares goes through here and is counted.
  std::unique_ptr<driver::Statement> prepare(driver::Connection& connection, std::string_view utf8);
  // What the session asks the engine to prepare: each statement as the
  // engine receives it (UTF-8, "?" for each bound value) goes to the watcher,
  // if there is one; statements_prepared counts them since the session
  // opened. For tests and benchmarks.
  void watch_statements(std::function<void(std::string_view)> watcher);
  std::int64_t statements_prepared() const;

  // An object a shared routine keeps for the session's life, so that what it
  // prepared (its own files' statements) serves every call: made from the
  // session on first use, destroyed when the session closes, before the
  // session's own statements and connection. One per type.
  class Keepsake {
   public:
    virtual ~Keepsake() = default;
  };
  template <class T>
  T& kept() {
    if (Keepsake* k = find_kept(typeid(T))) return static_cast<T&>(*k);
    return static_cast<T&>(keep(typeid(T), std::make_unique<T>(*this)));
  }

  // The error log as this session wrote it.
  //
  // rru_texts: the MENSAJE of every RRU record this session added (clipped,
  // Windows-1252), in order, whether it reached the table or waits.
  // rru_journaled: how many of them went to the journal.
  // flush_error_log: outside a transaction, tries to move what waits into
  // RRU now; returns rru_waiting() afterwards.
  // rru_waiting: how many of this session's records are not in RRU yet (in
  // memory, or in the journal until some session moves them).
  // journal_count: the records of any session waiting in the journal.
  // lock_waits: how often a wait of this session for the write lock ran out.
  const std::vector<std::string>& rru_texts() const;
  int rru_journaled() const;
  int flush_error_log();
  int rru_waiting() const;
  std::string journal_path() const;
  int journal_count() const;
  // The records of any session waiting in the journal, in order, read
  // without moving them.
  std::vector<RRURecord> journal_records() const;
  bool read_only() const;
  int lock_waits() const;

  // The order the records added from now on were written for: add() stamps
  // RRU's ORDEN and CLASE with it when the buffer leaves them blank, until
  // clear_log_order(). `consecutive` in Windows-1252, `clase` 'N' or 'G'.
  void set_log_order(std::string_view consecutive, char clase);
  void clear_log_order();

  // Creates the journal's file with its reserved room and moves what it
  // holds into RRU; open_session calls it.
  void prepare_error_log();

  // Whether the error log can keep the records of one more piece of work (an
  // order's, up to kOrderRecords) whatever the disk does: room for them is
  // reserved in the journal, taking it now when the disk still has it, and
  // no record of this session waits in memory. False, with why in
  // last_error(), when the disk has not the room; the journal's file is
  // journal_path(). True for a session that writes no journal (read-only, a
  // rehearsal, a database without a place for one).
  static constexpr int kOrderRecords = 16;
  bool error_log_room();

 private:
  friend class FileBase;
  Keepsake* find_kept(std::type_index type);
  Keepsake& keep(std::type_index type, std::unique_ptr<Keepsake> object);
  int write_pending_rru();
  bool drain_journal();
  bool move_journal_entries(const std::vector<detail::JournalEntry>& entries);
  void journal_pending(std::string_view why);
  bool journal_before_commit();
  // What a failed step of the session's own connection stops (stopped()).
  void note_failure(int code);
  // stopped() as the session's files answer it now: kOk outside a
  // transaction unless the connection is lost.
  int stopped_now() const;
  // A savepoint around one statement inside a PostgreSQL transaction (see
  // the notes on transactions), so that a statement the engine refuses is
  // undone alone and the transaction goes on. open_guard says whether the
  // statement is under one (false on SQLite, outside a transaction, and
  // inside a statement already under one); close_guard undoes a failed
  // statement, and keeps a statement that `changed` rows or took locks out
  // of the next statement's reach. A savepoint that only reads went under
  // serves the next statement too, at no round trip.
  bool open_guard();
  void close_guard(bool opened, bool failed, bool changed = true);
  // Undoes the failed statement of the open guard (see open_guard).
  void undo_to_guard();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A pass over many rows between transactions (the selection's accounts before
// the run, its suppliers after it) read as one read of the database rather
// than a read per statement. Nothing may be written while it is open: an error
// record is added after it ends.
class ReadPass {
 public:
  explicit ReadPass(Session& session) : session_(&session) { session_->begin_read(); }
  ~ReadPass() { end(); }
  ReadPass(const ReadPass&) = delete;
  ReadPass& operator=(const ReadPass&) = delete;
  void end() {
    if (session_) session_->end_read();
    session_ = nullptr;
  }

 private:
  Session* session_;
};

// Opens this thread's session on a database: "sqlite:PATH" or a plain PATH.
// An open session of the thread is closed first. nullopt when opened; else a
// Spanish message (UTF-8, for the terminal, as are the messages of
// create_database and fill_demo) naming the file: a missing file (opening never creates one;
// that is create_database), an empty file or one that is not a database, an
// unknown kind of location. The error log's journal is moved into RRU here
// when the database can take it (Session::rru_waiting and journal_count say
// what still waits).
// With OpenMode::kReadOnly the database is opened for reading only
// (driver::open_sqlite_read_only, a read-only PostgreSQL session) and the
// journal is left as it is.
std::optional<std::string> open_session(std::string_view location,
                                        OpenMode mode = OpenMode::kReadWrite);

// This thread's session. Precondition: has_session().
Session& session();
bool has_session();

// Closes this thread's session (also done when the thread ends).
void close_session();

// Creates the database if it is missing and every table, key and index that
// is missing in it; an existing database keeps its tables and rows. nullopt on
// success, else a Spanish message naming the file. A database that holds
// tables of another program (any table that is not of this schema) is
// refused, naming some of them, unless mix_with_foreign.
std::optional<std::string> create_database(std::string_view location,
                                           bool mix_with_foreign = false);

// The schema's one source, as embedded in the library (schema.sql), and its
// text in an engine's dialect, as create_database runs it.
std::string_view schema_sql();
std::string_view schema_sql(driver::Engine engine);

}  // namespace kdata
