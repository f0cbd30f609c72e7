// The C API's answers to values it must refuse, and to a run the host side
// cannot make. Runs that succeed are shown by examples/pagar.c
// (c_example_test.py).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "../kdata/temp_db.h"
#include "app/host.h"
#include "kdata/kdata.h"
#include "kserv/mail.h"
#include "text/spill.h"
#include "voq73/run/voq73.h"

namespace {

// What a FILE* took, whole.
std::string written(std::FILE* f) {
  std::string out;
  // The stream was just written to: rewind brings the position back to the start, and C requires
  // such a repositioning between writing and reading the same stream.
  std::rewind(f);
  char buffer[4096];
  // The append takes only the n bytes read, so a short last block adds nothing stale and zero
  // bytes in the data are kept.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  return out;
}

// The summary as one document built and dumped whole: the text the streamed
// summary must give byte for byte.
std::string summary_as_one_document(const app::RunOutcome& r) {
  using Json = nlohmann::ordered_json;
  // ordered_json dumps keys in the order they were first assigned, so the order of the statements
  // below is part of the expected text. Moving one breaks the byte comparison.
  Json out;
  out["GlobalResponse"] = r.global_response;
  out["GlobalRequest"] = r.global_request;
  out["GLO:TREG"] = r.treg;
  out["pages"] = r.pages;
  out["messages"] = Json::array();
  for (const auto& m : r.messages)
    out["messages"].push_back({{"caption", m.caption}, {"text", m.text}, {"icon", m.icon}});
  // Assigning null first fixes the key's place in the document. When progress was shown, the
  // object replaces the null at that same place.
  out["progress"] = nullptr;
  if (r.progress_shown) {
    out["progress"] = {{"title", r.progress_title},
                       {"userstring", r.progress_userstring},
                       {"pcttext", r.progress_pcttext},
                       {"thermometer", r.progress_thermometer}};
  }
  out["mail"] = Json::array();
  for (const app::MailSummary& m : r.mail) {
    Json mail = {{"nro", m.nro},
                 {"email", m.email},
                 {"comprobante", m.comprobante},
                 {"tercero", m.supplier},
                 {"proveedor", m.name}};
    // A voucher with no attachment gets neither key, so a reader can tell it from one whose
    // attachment has no send outcome yet, which has sent as null.
    if (!m.attachment.empty()) {
      mail["attachment"] = m.attachment;
      // sent has three forms: null for an empty outcome, true for kOutcomeSent, and otherwise the
      // outcome's own text.
      if (m.sent.empty()) {
        mail["sent"] = nullptr;
      } else if (m.sent == kserv::kOutcomeSent) {
        mail["sent"] = true;
      } else {
        mail["sent"] = m.sent;
      }
    }
    out["mail"].push_back(std::move(mail));
  }
  out["mail_failed"] = r.mails_failed;
  // Here an empty outcome stays an empty text: only kOutcomeSent is turned into true, and there is
  // no null form as in the mail list.
  out["earlier_mail"] = Json::array();
  for (const auto& m : r.earlier_mail)
    out["earlier_mail"].push_back(
        {{"comprobante", m.comprobante},
         {"tercero", m.supplier},
         {"email", m.email},
         {"sent", m.sent == kserv::kOutcomeSent ? Json(true) : Json(m.sent)}});
  out["earlier_mail_sent"] = r.earlier_mail_sent();
  out["mail_left"] = r.mail_left;
  // An empty folder is written as null, not as an empty text; stop_message and a job's stock and
  // number follow the same rule.
  out["mail_folder"] = r.mail_folder.empty() ? Json(nullptr) : Json(r.mail_folder);
  out["rru"] = r.rru;
  out["rru_waiting"] = r.rru_waiting;
  out["output_failures"] = r.output_failures;
  out["warnings"] = r.warnings;
  out["printed"] = r.printed;
  // Same pattern as progress: the key is present in every summary, and is null unless there is a
  // failure to tell.
  out["print_failure"] = nullptr;
  if (!r.print_failure.empty()) out["print_failure"] = r.print_failure;
  out["jobs"] = Json::array();
  for (const app::RunOutcome::Job& j : r.jobs)
    out["jobs"].push_back({{"stock", j.stock.empty() ? Json(nullptr) : Json(j.stock)},
                           {"accounts", j.accounts},
                           {"pages", j.pages},
                           {"cheques", j.cheques},
                           {"job", j.job.empty() ? Json(nullptr) : Json(j.job)},
                           {"estado", j.estado},
                           {"motivo", j.motivo}});
  out["bank_files"] = r.bank_files;
  out["cheques"] = Json::array();
  for (const app::ChequeSummary& c : r.cheques)
    out["cheques"].push_back({{"banco", c.banco},
                              {"cuenta", c.cuenta},
                              {"cheque", c.cheque},
                              {"orden", c.orden},
                              {"estado", c.estado},
                              {"motivo", c.motivo}});
  out["cheques_unprinted"] = r.cheques_unprinted;
  out["interrupted"] = r.interrupted;
  out["stop_message"] = r.stop_message.empty() ? Json(nullptr) : Json(r.stop_message);
  out["connection_lost"] = r.connection_lost;
  out["orders_done"] = r.orders_done;
  out["orders_selected"] = r.orders_selected;
  out["orders_refused"] = r.orders_refused();
  out["exit_status"] = app::run_exit_status(r);
  // The replace handler puts U+FFFD where bytes are not valid UTF-8; with the default strict
  // handler, dump would throw on them. The indent is 2, and the summary ends with a newline that
  // dump does not add.
  return out.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// Outcomes that take every branch of the summary: empty lists and full ones,
// the progress shown or not, every kind of "sent", a text that is not UTF-8,
// and more vouchers than the list keeps in memory.
TEST(AppSummary, TheStreamedSummaryIsTheWholeDocumentByteForByte) {
  // With the bound at 2, the nine vouchers and three cheques added below both exceed it. The bound
  // is set before the outcomes are built and holds until the test ends.
  text::ScopedSpillBound bound(2);
  app::RunOutcome empty;
  empty.global_response = 2;

  app::RunOutcome full;
  full.global_response = 1;
  full.treg = 7;
  full.pages = 3;
  full.messages = {
      {"Revise", "No existen Comprobantes para Generar", "stop"},
      {"Email del Proveedor No Encontrado", "Defina el Email del Proveedor", "exclamation"}};
  full.progress_shown = true;
  full.progress_title = "Generando Cheques 100%";
  full.progress_userstring = "Procesando";
  full.progress_pcttext = "100% Completado";
  full.progress_thermometer = 100;
  // Indexed by n % 4: vouchers 4 and 8 are sent, 1, 5 and 9 have an empty outcome, 2 and 6 are
  // kept, 3 and 7 carry a reason.
  const char* sent[] = {kserv::kOutcomeSent, "", kserv::kOutcomeKept,
                        "no enviado: el proveedor no tiene correo"};
  // Vouchers 3, 6 and 9 have no attachment, so their outcome must not show. Those left still cover
  // each form of sent: 1 gives null, 2 the kept text, 4 true and 7 the reason.
  for (long n = 1; n <= 9; ++n) {
    // The names test the escaping: 5 holds Latin-1 bytes, quotes and a newline, and 7 a backslash,
    // control characters and a UTF-8 lead byte with nothing after it. Name 5 is split into pieces
    // because a hex escape takes all the hex digits that follow: \xCD joined to the A would be one
    // escape too large for a char.
    app::MailSummary m{n,
                       n == 4 ? "" : "pagos" + std::to_string(n) + "@proveedor.com.co",
                       "CE-" + std::to_string(n),
                       n % 3 == 0 ? "" : "/tmp/R/PAGO" + std::to_string(n) + ".wmf",
                       sent[n % 4],
                       "P" + std::to_string(n),
                       n == 5   ? "MU\xD1"
                                  "OZ \"Y\" C\xCD"
                                  "A\nLTDA"
                       : n == 7 ? "A\\B\x01\t\x7F\xC3"
                       : n == 8 ? "PROVEEDOR PLANO"
                                : "PROVEEDOR \xC3\x91"};
    ASSERT_EQ(full.mail.push_back(m), 0);
  }
  // Guards the test itself: with two vouchers or fewer the list would not pass the bound.
  ASSERT_GT(full.mail.size(), 2u);
  full.mails_failed = 2;
  // The second text ends in a byte that is never valid in UTF-8, so plain lists of texts go
  // through the replacement too.
  full.rru = {"BANCO 99 NO ENCONTRADO", "ERROR \xFF"};
  full.rru_waiting = 1;
  full.output_failures = {"No se pudo escribir el archivo /tmp/R.mjx (No queda espacio)."};
  full.warnings = {
      "la orden OP1 (comprobante CE-1) se imprimi\xC3\xB3 con el nombre del "
      "beneficiario cortado: \xC2\xABPROVEEDOR\xC2\xBB"};
  full.printed = true;
  full.print_failure = "la impresora no responde";
  for (int n = 1; n <= 3; ++n)
    ASSERT_EQ(
        full.cheques.push_back({"0007", "0311", std::to_string(100000 + n),
                                "OP" + std::to_string(n), n == 2 ? "SIN IMPRIMIR" : "IMPRESO",
                                n == 2 ? "la vista previa se cerr\xC3\xB3 sin imprimir" : ""}),
        0);
  // The first job has a stock and a number; the second has neither, so both its fields must come
  // out as null.
  full.jobs = {{"/formatos/banco.toml", {"0001:21055544433"}, 2, 3, "CHEQUES-4", "IMPRESO", ""},
               {"", {"0007:03112345678"}, 1, 1, "", "SIN IMPRIMIR", "no se carg\xC3\xB3 el papel"}};
  full.bank_files = {"/bancos/cheques-0001-21055544433-caja_4711_1.csv"};
  full.cheques_unprinted = 1;
  full.interrupted = true;
  full.stop_message =
      "No se puede guardar el log de errores en /datos/cxp.db.rru-pendiente: el "
      "disco est\xC3\xA1 lleno.";
  full.orders_done = 3;
  full.orders_selected = 5;

  // Both ways out are checked against the same text: the summary returned as a string and the one
  // written to a stream.
  for (const app::RunOutcome* r : {&empty, &full}) {
    SCOPED_TRACE(r == &empty ? "an early end" : "a full run");
    const std::string whole = summary_as_one_document(*r);
    EXPECT_EQ(app::summary_json(*r), whole);
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(app::write_summary(*r, f));
    EXPECT_EQ(written(f), whole);
    std::fclose(f);
  }
}

// Gives each test a new database and a session open on it. dir_ is declared before db_ because
// db_'s initializer calls dir_.file(), and members are initialized in the order of their
// declaration.
class EmbedApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kdata::create_database(db_), std::nullopt);
    ASSERT_EQ(voq73_open(db_.c_str(), &s_), VOQ73_OK) << voq73_errmsg(s_);
  }
  void TearDown() override { voq73_close(s_); }

  kdata_test::TempDir dir_;
  std::string db_ = dir_.file("cxp.db");
  voq73_session* s_ = nullptr;
};

struct SetCase {
  const char* why;
  // A plain int, so that a case can pass a number that is no option, such as 999.
  int name;
  const char* value;
  int result;
};

TEST_F(EmbedApi, SetRefusesWhatARunCouldNotUse) {
  // The cases share one session, so a value accepted by one is still set when the next runs.
  // INVALID is for a known option with a bad value, MISUSE for an option that does not exist.
  const SetCase cases[] = {
      {"copies not a number", VOQ73_COPIES, "dos", VOQ73_INVALID},
      {"copies out of range", VOQ73_COPIES, "0", VOQ73_INVALID},
      {"copies with a tail", VOQ73_COPIES, "2x", VOQ73_INVALID},
      {"copies in range", VOQ73_COPIES, "32767", VOQ73_OK},
      {"a switch is 0 or 1", VOQ73_PRINT, "si", VOQ73_INVALID},
      {"a user the database cannot hold", VOQ73_USER, "\xE6\x97\xA5\xE6\x9C\xAC", VOQ73_INVALID},
      {"an accented user it can", VOQ73_USER,
       "mar\xC3\xAD"
       "a",
       VOQ73_OK},
      {"a name that does not exist", 999, "x", VOQ73_MISUSE},
      {"NULL puts a value back to its start", VOQ73_COMPANY, nullptr, VOQ73_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(voq73_set(s_, c.name, c.value), c.result);
    // A refusal must also leave a message; after VOQ73_OK the message is not looked at.
    if (c.result != VOQ73_OK) {
      EXPECT_STRNE(voq73_errmsg(s_), "");
    }
  }
  EXPECT_EQ(voq73_set(nullptr, VOQ73_USER, "ana"), VOQ73_MISUSE);
}

TEST_F(EmbedApi, ARunTheHostCannotMakeIsAnErrorWithNoOutcome) {
  ASSERT_EQ(voq73_set(s_, VOQ73_USER, "cajero"), VOQ73_OK);
  ASSERT_EQ(voq73_select(s_, "N", "OP0000001"), VOQ73_OK);
  // VOQ73_OK says only that the run was made. Its result is in the global response, which is 2
  // here.
  ASSERT_EQ(voq73_run(s_), VOQ73_OK);  // refused by the access check, but run
  EXPECT_EQ(voq73_global_response(s_), 2);
  ASSERT_NE(voq73_summary_json(s_), nullptr);
  EXPECT_NE(std::string(voq73_summary_json(s_)).find("\"GlobalResponse\": 2"), std::string::npos);

  ASSERT_TRUE(std::filesystem::remove(db_));  // the database is gone
  // The session was opened while the file existed, so the missing database shows only at this run,
  // whose message must name the file.
  EXPECT_EQ(voq73_run(s_), VOQ73_ERROR);
  EXPECT_NE(std::string(voq73_errmsg(s_)).find("cxp.db"), std::string::npos) << voq73_errmsg(s_);
  // The failed run must also drop the outcome of the earlier one: the response goes from 2 back to
  // 0 and the summary from a text to NULL, so a host cannot take old results for new.
  EXPECT_EQ(voq73_global_response(s_), 0);
  EXPECT_EQ(voq73_summary_json(s_), nullptr);
  EXPECT_EQ(voq73_error_count(s_), 0);
  EXPECT_EQ(voq73_error_text(s_, 0), nullptr);
}

TEST_F(EmbedApi, TheSummaryWrittenToAFileIsTheSummaryText) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(voq73_write_summary(s_, f), VOQ73_MISUSE) << "no run yet";
  EXPECT_STRNE(voq73_errmsg(s_), "");
  EXPECT_EQ(voq73_write_summary(nullptr, f), VOQ73_MISUSE);

  ASSERT_EQ(voq73_set(s_, VOQ73_USER, "cajero"), VOQ73_OK);
  ASSERT_EQ(voq73_select(s_, "N", "OP0000001"), VOQ73_OK);
  ASSERT_EQ(voq73_run(s_), VOQ73_OK);
  EXPECT_EQ(voq73_write_summary(s_, nullptr), VOQ73_MISUSE);
  ASSERT_EQ(voq73_write_summary(s_, f), VOQ73_OK);
  // written() reads the file from its start, so the comparison below also proves that the refused
  // calls above wrote nothing into it.
  const std::string streamed = written(f);
  EXPECT_NE(streamed.find("\"GlobalResponse\": 2"), std::string::npos) << streamed;
  ASSERT_NE(voq73_summary_json(s_), nullptr);
  EXPECT_EQ(streamed, voq73_summary_json(s_));
  std::fclose(f);

  // A stream that refuses the write is an error.
  std::FILE* closed_for_writing = std::fopen("/dev/null", "r");
  // Opened for reading only, so the stream itself exists and is valid but a write to it fails.
  // That gives VOQ73_ERROR, whereas a NULL stream gives VOQ73_MISUSE.
  ASSERT_NE(closed_for_writing, nullptr);
  EXPECT_EQ(voq73_write_summary(s_, closed_for_writing), VOQ73_ERROR);
  std::fclose(closed_for_writing);
}

}  // namespace
