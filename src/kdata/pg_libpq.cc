// The PostgreSQL driver: one libpq connection per session. Built as the
// module libvoq73-pg (pg_module.h), the data library's one user of libpq.
//
// Statements are prepared on the server under names of their own ("k1",
// "k2", ...) through the extended protocol, which refuses a text holding more
// than one statement. Values travel as texts in both directions; the session
// sets UTF-8, ISO dates and warnings only (the notices of "IF NOT EXISTS" are
// not for the user). A query's result comes back whole from the server and
// its rows are handed out one by one by step().
//
// PostgreSQL ends a transaction at its first failed statement (every later
// one is refused until the rollback), and its COMMIT of such a transaction
// answers "ROLLBACK": commit() reports that as the failure it is.
//
// A text is prepared on the server once per connection and kept (ServerStatement);
// statements no longer kept are freed when the connection is not inside a
// failed transaction (DEALLOCATE would be refused there too). A savepoint set
// or released inside a transaction is sent with the next statement, in one
// pipelined message, so that guarding a statement costs no round trip.
#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kdata/driver.h"
#include "kdata/pg_module.h"

namespace kdata::driver {
namespace {

// The SQLSTATE of a failed result as a step: lock_not_available (the lock
// timeout ran out), deadlock_detected and serialization_failure are the wait
// that ran out; unique_violation is a repeated key. A connection that has
// gone bad (the server closed it, or restarted) is lost for good, whatever
// the result says.
Step step_of_error(PGconn* conn, const PGresult* result) {
  if (PQstatus(conn) == CONNECTION_BAD) return Step::kLost;
  const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  if (!state) return Step::kError;
  std::string_view s(state);
  if (s == "55P03" || s == "40P01" || s == "40001") return Step::kBusy;
  if (s == "23505") return Step::kConstraint;
  return Step::kError;
}

// True when the result is of a statement that changes rows.
bool changes_rows(PGresult* result) {
  std::string_view command(PQcmdStatus(result));
  return command.starts_with("INSERT ") || command.starts_with("UPDATE ") ||
         command.starts_with("DELETE ");
}

// The rows a statement's result says it changed (0 for one that says none).
std::int64_t rows_of(PGresult* result) {
  const char* tuples = PQcmdTuples(result);
  return tuples && *tuples ? std::strtoll(tuples, nullptr, 10) : 0;
}

std::string trimmed(const char* message) {
  std::string out = message ? message : "";
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// "?" placeholders as "$1", "$2", ...; quoted texts, quoted names and
// comments are copied as they are.
std::string numbered_placeholders(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 16);
  int n = 0;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\'' || c == '"') {
      std::size_t end = sql.find(c, i + 1);
      // A doubled quote inside is part of the text: the next find goes on.
      std::size_t to = end == std::string_view::npos ? sql.size() : end + 1;
      out.append(sql.substr(i, to - i));
      i = to - 1;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      std::size_t to = end == std::string_view::npos ? sql.size() : end;
      out.append(sql.substr(i, to - i));
      i = to - 1;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      std::size_t to = end == std::string_view::npos ? sql.size() : end + 2;
      out.append(sql.substr(i, to - i));
      i = to - 1;
    } else if (c == '?') {
      out += '$';
      out += std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

// True when nothing but blanks and semicolons follows the first statement's
// closing semicolon. Quoted texts and names, dollar-quoted bodies and
// comments are skipped; a comment after the statement counts as more text.
bool holds_one_statement(std::string_view sql) {
  bool ended = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (ended) {
      if (c != ';' && c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
      continue;
    }
    if (c == '\'' || c == '"') {
      std::size_t end = sql.find(c, i + 1);
      i = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '$') {
      // $tag$ ... $tag$ (the tag may be empty; $1 is a parameter).
      std::size_t close = i + 1;
      while (close < sql.size() &&
             (std::isalnum(static_cast<unsigned char>(sql[close])) || sql[close] == '_'))
        ++close;
      if (close < sql.size() && sql[close] == '$' &&
          !std::isdigit(static_cast<unsigned char>(sql[i + 1]))) {
        std::string_view tag = sql.substr(i, close - i + 1);
        std::size_t end = sql.find(tag, close + 1);
        i = end == std::string_view::npos ? sql.size() : end + tag.size() - 1;
      }
    } else if (c == ';') {
      ended = true;
    }
  }
  return true;
}

struct Result {
  PGresult* p = nullptr;
  Result() = default;
  explicit Result(PGresult* r) : p(r) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& o) noexcept : p(o.p) { o.p = nullptr; }
  Result& operator=(Result&& o) noexcept {
    if (this != &o) {
      PQclear(p);
      p = o.p;
      o.p = nullptr;
    }
    return *this;
  }
  ~Result() { PQclear(p); }
};

// A statement prepared on the server, kept under its name while the
// connection lives: preparing the same text again asks nothing of the server.
// A statement dropped from the connection's list (too many kept, or a change
// of the tables) is freed on the server once no statement uses it.
struct Shared;
struct ServerStatement {
  Shared* shared = nullptr;
  std::string name;
  Result described;  // the parameters and the result's columns
  ~ServerStatement();
};

// What the statements share with their connection.
struct Shared {
  PGconn* conn = nullptr;
  std::string error;
  std::int64_t changes = 0;
  Step failure = Step::kError;  // what the last failed call came to
  int next_name = 0;
  std::vector<std::string> to_free;  // names of statements gone, not yet freed on the server
  std::unordered_map<std::string, std::shared_ptr<ServerStatement>> kept;  // by their text
  // Savepoints set and released inside the transaction, not yet sent: they go
  // to the server in the same message as the next statement, ahead of it.
  std::vector<std::string> waiting;

  // Notes a failed call: its reason, and what it came to.
  Step failed(const PGresult* result) {
    error = trimmed(result && PQresultErrorMessage(result)[0] ? PQresultErrorMessage(result)
                                                              : PQerrorMessage(conn));
    failure = step_of_error(conn, result);
    return failure;
  }

  // The texts waiting, then `sql`, as one text for the simple protocol.
  std::string after_waiting(std::string_view sql) {
    std::string text;
    for (const std::string& w : waiting) {
      text += w;
      text += "; ";
    }
    text += sql;
    waiting.clear();
    return text;
  }

  // Sends the texts waiting and then the caller's own requests (send(), which
  // makes `own` of them) in one message, and reads every answer: the answers
  // to the caller's requests go into `out`. Pipelined, the server runs them
  // in order and skips everything after the first that fails; the failure is
  // that one's, whether it was waiting or the caller's.
  template <typename Send>
  Step pipelined(int own, Send send, std::vector<Result>& out) {
    std::vector<std::string> texts = std::move(waiting);
    waiting.clear();
    out.clear();
    if (!PQenterPipelineMode(conn)) return failed(nullptr);
    bool sent = true;
    for (const std::string& text : texts)
      sent =
          sent && PQsendQueryParams(conn, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0);
    sent = sent && send(conn) && PQpipelineSync(conn);
    Step step = Step::kDone;
    if (!sent) {
      step = failed(nullptr);
    } else {
      const std::size_t requests = texts.size() + static_cast<std::size_t>(own);
      for (std::size_t i = 0; i < requests; ++i) {
        Result r(PQgetResult(conn));
        if (!r.p) {
          if (step == Step::kDone) step = failed(nullptr);
          break;
        }
        // Each request's answer is followed by the end of its answers.
        while (PGresult* more = PQgetResult(conn)) PQclear(more);
        ExecStatusType status = PQresultStatus(r.p);
        if (status == PGRES_FATAL_ERROR && step == Step::kDone) step = failed(r.p);
        if (i >= texts.size()) out.push_back(std::move(r));
      }
      // The answer to the sync closes the message's answers.
      if (PQstatus(conn) != CONNECTION_BAD) {
        Result sync(PQgetResult(conn));
        if ((!sync.p || PQresultStatus(sync.p) != PGRES_PIPELINE_SYNC) && step == Step::kDone)
          step = failed(sync.p);
      }
    }
    if (!PQexitPipelineMode(conn) && step == Step::kDone) step = failed(nullptr);
    return step;
  }

  // The statements kept, all forgotten: a change of the tables may change
  // what a statement's text means.
  void forget_kept() { kept.clear(); }
};

ServerStatement::~ServerStatement() { shared->to_free.push_back(name); }

// At most this many texts are kept prepared on the server per connection; a
// text past it (a statement written with its values, say) is prepared again
// when it comes back.
constexpr std::size_t kKeptStatements = 512;

// True when a statement's answer says it changed the tables themselves.
bool changes_tables(const PGresult* result) {
  std::string_view command(PQcmdStatus(const_cast<PGresult*>(result)));
  return command.starts_with("CREATE") || command.starts_with("ALTER") ||
         command.starts_with("DROP") || command.starts_with("TRUNCATE") ||
         command.starts_with("COMMENT");
}

class PgStatement final : public Statement {
 public:
  PgStatement(Shared& shared, std::shared_ptr<ServerStatement> server)
      : shared_(shared), server_(std::move(server)) {
    params_.resize(static_cast<std::size_t>(PQnparams(server_->described.p)));
  }

  void bind_null(int index) override { set(index, std::nullopt); }
  void bind_int(int index, std::int64_t value) override { set(index, std::to_string(value)); }
  void bind_real(int index, double value) override {
    char digits[32];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    set(index, ec == std::errc{} ? std::string(digits, end) : std::string("0"));
  }
  void bind_text(int index, std::string_view utf8) override { set(index, std::string(utf8)); }
  void bind_no_date(int index) override { set(index, std::nullopt); }

  Step step() override {
    if (!result_.p) {
      std::vector<const char*> values(params_.size());
      for (std::size_t i = 0; i < params_.size(); ++i)
        values[i] = params_[i] ? params_[i]->c_str() : nullptr;
      const char* name = server_->name.c_str();
      const int count = static_cast<int>(values.size());
      if (shared_.waiting.empty()) {
        result_ =
            Result(PQexecPrepared(shared_.conn, name, count, values.data(), nullptr, nullptr, 0));
      } else {
        std::vector<Result> answers;
        Step sent = shared_.pipelined(
            1,
            [&](PGconn* conn) {
              return PQsendQueryPrepared(conn, name, count, values.data(), nullptr, nullptr, 0);
            },
            answers);
        if (sent != Step::kDone) return sent;
        result_ = std::move(answers.front());
      }
      row_ = -1;
      ExecStatusType status = result_.p ? PQresultStatus(result_.p) : PGRES_FATAL_ERROR;
      if (status == PGRES_COMMAND_OK) {
        shared_.changes = rows_of(result_.p);
        if (changes_tables(result_.p)) shared_.forget_kept();
        return Step::kDone;
      }
      if (status == PGRES_EMPTY_QUERY) {
        shared_.error = "la sentencia está vacía";
        return Step::kError;
      }
      // An insert, update or delete with RETURNING changed its rows too.
      if (status == PGRES_TUPLES_OK && changes_rows(result_.p))
        shared_.changes = rows_of(result_.p);
      if (status != PGRES_TUPLES_OK) {
        Step failed = shared_.failed(result_.p);
        result_ = Result();
        return failed;
      }
    }
    if (PQresultStatus(result_.p) != PGRES_TUPLES_OK) return Step::kDone;
    if (row_ + 1 < PQntuples(result_.p)) {
      ++row_;
      return Step::kRow;
    }
    row_ = PQntuples(result_.p);
    return Step::kDone;
  }
  void reset() override {
    result_ = Result();
    row_ = -1;
  }

  int column_count() const override { return PQnfields(server_->described.p); }
  std::string column_name(int column) const override {
    const char* name = PQfname(server_->described.p, column);
    return name ? name : "";
  }
  bool column_is_null(int column) override {
    return !on_row() || PQgetisnull(result_.p, row_, column);
  }
  std::int64_t column_int(int column) override {
    if (!on_row()) return 0;
    const char* v = PQgetvalue(result_.p, row_, column);
    // A whole number written with a fraction ("12.0", a real column) or a
    // truth value ("t") still reads as a number.
    if (*v == 't') return 1;
    if (*v == 'f') return 0;
    char* end = nullptr;
    long long whole = std::strtoll(v, &end, 10);
    if (*end == '.' || *end == 'e' || *end == 'E')
      return static_cast<std::int64_t>(std::strtod(v, nullptr));
    return whole;
  }
  double column_real(int column) override {
    if (!on_row()) return 0;
    return std::strtod(PQgetvalue(result_.p, row_, column), nullptr);
  }
  std::string_view column_text(int column) override {
    if (!on_row()) return {};
    return {PQgetvalue(result_.p, row_, column),
            static_cast<std::size_t>(PQgetlength(result_.p, row_, column))};
  }

 private:
  bool on_row() const { return result_.p && row_ >= 0 && row_ < PQntuples(result_.p); }
  void set(int index, std::optional<std::string> value) {
    if (index < 1 || static_cast<std::size_t>(index) > params_.size()) return;
    params_[static_cast<std::size_t>(index) - 1] = std::move(value);
  }

  Shared& shared_;
  std::shared_ptr<ServerStatement> server_;
  Result result_;  // the current run's rows
  int row_ = -1;
  std::vector<std::optional<std::string>> params_;
};

// The savepoint a text sets ("SAVEPOINT name") or releases ("RELEASE
// SAVEPOINT name"), as {true, name} or {false, name}; nullopt for any other
// text.
std::optional<std::pair<bool, std::string_view>> savepoint_of(std::string_view sql) {
  auto name_after = [&](std::string_view head) -> std::optional<std::string_view> {
    if (!sql.starts_with(head)) return std::nullopt;
    std::string_view name = sql.substr(head.size());
    if (name.empty()) return std::nullopt;
    for (char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return std::nullopt;
    return name;
  };
  if (auto name = name_after("SAVEPOINT ")) return std::pair{true, *name};
  if (auto name = name_after("RELEASE SAVEPOINT ")) return std::pair{false, *name};
  return std::nullopt;
}

class PgConnection final : public Connection {
 public:
  explicit PgConnection(PGconn* conn) { shared_.conn = conn; }
  ~PgConnection() override {
    shared_.kept.clear();
    PQfinish(shared_.conn);
  }

  std::unique_ptr<Statement> prepare(std::string_view sql) override {
    std::string key(sql);
    if (auto found = shared_.kept.find(key); found != shared_.kept.end()) {
      shared_.error.clear();
      return std::make_unique<PgStatement>(shared_, found->second);
    }
    free_statements();
    if (!holds_one_statement(sql)) {
      shared_.error = "solo se admite una sentencia";
      return nullptr;
    }
    // Appended, not "k" + ...: GCC 12 sees a false overlap in that concatenation.
    std::string name = "k";
    name += std::to_string(++shared_.next_name);
    std::string text = numbered_placeholders(sql);
    // Preparing takes the locks of the tables named (another session's
    // exclusive lock keeps it waiting, as a statement does). The statement
    // is described in the same message.
    std::vector<Result> answers;
    Step sent = shared_.pipelined(
        2,
        [&](PGconn* conn) {
          return PQsendPrepare(conn, name.c_str(), text.c_str(), 0, nullptr) &&
                 PQsendDescribePrepared(conn, name.c_str());
        },
        answers);
    if (sent != Step::kDone) {
      // Prepared and then refused its description, it is freed.
      if (!answers.empty() && PQresultStatus(answers[0].p) == PGRES_COMMAND_OK)
        shared_.to_free.push_back(name);
      return nullptr;
    }
    auto server = std::make_shared<ServerStatement>();
    server->shared = &shared_;
    server->name = std::move(name);
    server->described = std::move(answers[1]);
    if (shared_.kept.size() >= kKeptStatements) shared_.kept.erase(shared_.kept.begin());
    shared_.kept.emplace(std::move(key), server);
    shared_.error.clear();
    return std::make_unique<PgStatement>(shared_, std::move(server));
  }

  Step begin(int timeout_ms) override {
    free_statements();
    // Row locks wait at most this long inside the transaction; a wait that
    // runs out fails its statement with lock_not_available. Both go in one
    // message, one round trip; the server stops at the first that fails and
    // answers with its error.
    return run("BEGIN; SET LOCAL lock_timeout = '" + std::to_string(timeout_ms) + "ms'");
  }
  Step commit() override {
    Result r(PQexec(shared_.conn, shared_.after_waiting("COMMIT").c_str()));
    if (PQresultStatus(r.p) != PGRES_COMMAND_OK) return shared_.failed(r.p);
    if (std::string_view(PQcmdStatus(r.p)) == "ROLLBACK") {
      shared_.error = "la transacción se deshizo: una de sus sentencias había fallado";
      return Step::kError;
    }
    shared_.error.clear();
    free_statements();
    return Step::kDone;
  }
  Step rollback() override {
    // The savepoints waiting go with the transaction.
    shared_.waiting.clear();
    if (PQtransactionStatus(shared_.conn) == PQTRANS_IDLE) return Step::kDone;
    Step s = run("ROLLBACK");
    free_statements();
    return s;
  }

  // Deferred, a commit returns before the server has written it to disk. A
  // commit that waits for its log flushes everything logged before it: the
  // durable point is one such commit, of a transaction given an id so that
  // it has a commit record of its own to wait for.
  Step defer_durability() override {
    if (deferred_) return Step::kDone;
    if (Step s = run("SET synchronous_commit = off"); s != Step::kDone) return s;
    deferred_ = true;
    return Step::kDone;
  }
  Step durable() override {
    if (!deferred_) return Step::kDone;
    if (PQstatus(shared_.conn) != CONNECTION_OK) {
      shared_.error = "se perdió la conexión con la base de datos";
      shared_.failure = Step::kLost;
      return Step::kLost;
    }
    if (PQtransactionStatus(shared_.conn) != PQTRANS_IDLE) {
      shared_.error = "hay una transacción abierta";
      return Step::kError;
    }
    if (Step s = run("SET synchronous_commit = on; BEGIN; SELECT txid_current(); COMMIT");
        s != Step::kDone) {
      run("ROLLBACK");
      return s;
    }
    deferred_ = false;
    return Step::kDone;
  }

  // A savepoint set or released inside a transaction that is going well
  // waits for the next statement and goes with it; set and released with
  // nothing in between, it is never sent. Inside the transaction it can
  // fail only with the connection, which that next statement reports.
  Step execute_script(std::string_view sql) override {
    if (auto savepoint = savepoint_of(sql);
        savepoint && PQtransactionStatus(shared_.conn) == PQTRANS_INTRANS) {
      auto& waiting = shared_.waiting;
      std::string set = "SAVEPOINT ";
      set += savepoint->second;
      if (!savepoint->first && !waiting.empty() && waiting.back() == set)
        waiting.pop_back();
      else
        waiting.emplace_back(sql);
      return Step::kDone;
    }
    // A script may change the tables, and so what a kept statement means.
    if (!sql.starts_with("SET ") && !sql.starts_with("ROLLBACK TO SAVEPOINT "))
      shared_.forget_kept();
    return run(std::string(sql));
  }

  std::int64_t last_insert_id() override {
    Result r(PQexec(shared_.conn, shared_.after_waiting("SELECT lastval()").c_str()));
    if (PQresultStatus(r.p) != PGRES_TUPLES_OK || PQntuples(r.p) != 1) return 0;
    return std::strtoll(PQgetvalue(r.p, 0, 0), nullptr, 10);
  }
  std::int64_t changes() override { return shared_.changes; }
  std::string last_error() const override { return shared_.error; }
  Step last_failure() const override { return shared_.failure; }
  Engine engine() const override { return Engine::kPostgresql; }

  Step run(const std::string& sql) {
    Result r(PQexec(shared_.conn,
                    shared_.waiting.empty() ? sql.c_str() : shared_.after_waiting(sql).c_str()));
    ExecStatusType status = PQresultStatus(r.p);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
      return shared_.failed(r.p);
    // The error of an earlier failure stays: a savepoint undone after a
    // refused statement leaves that statement's reason to be read.
    return Step::kDone;
  }

 private:
  // Frees on the server the statements no longer kept.
  void free_statements() {
    if (shared_.to_free.empty() || PQtransactionStatus(shared_.conn) == PQTRANS_INERROR) return;
    std::string sql;
    for (const std::string& name : shared_.to_free) sql += "DEALLOCATE " + name + ";";
    Result r(PQexec(shared_.conn, shared_.after_waiting(sql).c_str()));
    shared_.to_free.clear();
  }

  Shared shared_;
  bool deferred_ = false;
};

// open_postgresql() once its password file, if any, has been read.
std::unique_ptr<Connection> connect(const std::string& url, const std::string* password,
                                    std::string* error) {
  // The URI is expanded first; the password given after it takes the place
  // of any the URI or libpq's password file would give.
  const char* keywords[] = {"dbname", password ? "password" : nullptr, nullptr};
  const char* values[] = {url.c_str(), password ? password->c_str() : nullptr, nullptr};
  PGconn* conn = PQconnectdbParams(keywords, values, 1);
  if (!conn || PQstatus(conn) != CONNECTION_OK) {
    *error = "No se pudo conectar con la base de datos \"" + without_password(url) +
             "\": " + trimmed(conn ? PQerrorMessage(conn) : "sin memoria");
    PQfinish(conn);
    return nullptr;
  }
  auto connection = std::make_unique<PgConnection>(conn);
  if (PQsetClientEncoding(conn, "UTF8") != 0 ||
      connection->run("SET DateStyle = ISO, YMD; SET client_min_messages = warning; "
                      "SET extra_float_digits = 1") != Step::kDone) {
    *error = "No se pudo preparar la conexión con \"" + without_password(url) +
             "\": " + connection->last_error();
    return nullptr;
  }
  return connection;
}

}  // namespace
}  // namespace kdata::driver

extern "C" const kdata::driver::PgModule voq73_pg_module{&kdata::driver::connect};
