// The desk's parts that need no window: the orders an error text names, the
// run's error-log records, the result panel's line per print job, the rule
// that keeps two chequebooks off one print job, the grant a missing right
// names, and what the desk reads of the paying accounts, of the orders the
// error log names and of the rights (on each driver).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "../kdata/drivers_db.h"
#include "company/demo.h"
#include "desk/accounts.h"
#include "desk/error_orders.h"
#include "desk/orders.h"
#include "desk/rights.h"
#include "desk/run_result.h"
#include "desk/run_ui.h"

namespace {

// Each key repeats the consecutive inside its value, and the class is part of the value. OP0000099
// is deliberately absent: the cases below use it as an order that cannot be looked up.
const std::map<std::string, desk::NamedOrder> kKnown = {
    {"OP0000042", {'N', "OP0000042", "FERRETERÍA BOYACÁ S.A."}},
    {"OP0000007", {'N', "OP0000007", "PAPELERÍA LOS ANDES LTDA."}},
    {"OG0000002", {'G', "OG0000002", "DISTRIBUIDORA DEL CARIBE"}},
};

struct NamedCase {
  const char* why;
  const char* message;
  const char* order;  // "" for none
};

// A word counts only when the map holds it, so 200013 and 100001 are passed over without any rule
// about cheque numbers. What clings to the consecutive at its end is cut off first, whether a
// colon, a full stop or "-A1", but "XOP0000042" is not searched for an order inside it.
const NamedCase kNamedCases[] = {
    {"after ORDEN, the colon cut off",
     "ERROR AL CONTABILIZAR LA ORDEN OP0000042: EL CHEQUE 200013 "
     "YA FUE GIRADO",
     "OP0000042"},
    {"after CONSECUTIVO", "ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO OP0000007", "OP0000007"},
    {"cheque numbers are no orders", "CHEQUE 100001 DE LA ORDEN OP0000042 RENUMERADO COMO 100017",
     "OP0000042"},
    {"a global order", "ERROR ORDEN OG0000002 CON DOS CUENTAS PAGADORAS BANCO 0007", "OG0000002"},
    {"the voided consecutive names its order", "REVERSADO EL COMPROBANTE DE OP0000042-A1",
     "OP0000042"},
    {"a sentence's full stop", "Se renumeró la orden OP0000007.", "OP0000007"},
    {"no order named", "TERCERO 999999999 NO ENCONTRADO", ""},
    {"part of a longer word is not the order", "LOTE XOP0000042 RECHAZADO", ""},
    {"an unknown consecutive", "ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO OP0000099", ""},
};

TEST(DeskErrorOrders, TheOrderATextNamesIsTheFirstKnownConsecutiveAmongItsWords) {
  for (const NamedCase& c : kNamedCases) {
    SCOPED_TRACE(c.why);
    // The result is null when no word is known, hence the fallback to an empty string.
    const desk::NamedOrder* found = desk::order_named_in(c.message, kKnown);
    EXPECT_EQ(found ? found->consecutive : std::string(), c.order);
  }
  // The message says nothing of the class; 'G' comes from the map's entry.
  EXPECT_EQ(desk::order_named_in("ERROR ORDEN OG0000002 CON DOS CUENTAS", kKnown)->clase, 'G');
}

// Only the id, time, text and order vary between records. The default empty order stands for a
// record that was not written for any order, and then its text decides.
desk::ErrorEntry entry(int id, const char* time, const std::string& message,
                       const std::string& order = "", char clase = 'N') {
  return {id, "2027-01-01", time, "cajero", "VOQ73", message, order, clase};
}

TEST(DeskErrorOrders, ARecordNamesTheOrderItWasWrittenForElseTheOneItsTextNames) {
  struct Case {
    const char* why;
    desk::ErrorEntry record;
    const char* order;     // "" for none
    const char* supplier;  // "" when unknown
  };
  // The record's own order wins even when the text names another, as in the second case. The
  // supplier needs both consecutive and class to match: OP0000042 written as 'G' keeps its
  // consecutive but gets no supplier, because the map has it as 'N'.
  const Case cases[] = {
      {"written for an order its text does not name",
       entry(1, "10:00", "ERROR BANCO 0099 NO ENCONTRADO", "OP0000007"), "OP0000007",
       "PAPELERÍA LOS ANDES LTDA."},
      {"written for one order, naming another",
       entry(2, "10:00", "VER OP0000042", "OG0000002", 'G'), "OG0000002",
       "DISTRIBUIDORA DEL CARIBE"},
      {"an order that is no longer there", entry(3, "10:00", "X", "OP0000099"), "OP0000099", ""},
      {"the other class's order of that consecutive", entry(4, "10:00", "X", "OP0000042", 'G'),
       "OP0000042", ""},
      {"an older record: its text", entry(5, "10:00", "ERROR ORDEN OP0000042: X"), "OP0000042",
       "FERRETERÍA BOYACÁ S.A."},
      {"no order at all", entry(6, "10:00", "TERCERO 999999999 NO ENCONTRADO"), "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Returned by value, unlike order_named_in's pointer, since the answer may be an order the map
    // does not hold, such as OP0000099.
    const std::optional<desk::NamedOrder> found = desk::order_of(c.record, kKnown);
    EXPECT_EQ(found ? found->consecutive : std::string(), c.order);
    EXPECT_EQ(found ? found->supplier : std::string(), c.supplier);
    if (found) {
      // A record without an order takes the class of the order found in its text, here OP0000042
      // of class 'N'. Otherwise the record's own class stands, known order or not.
      EXPECT_EQ(found->clase, c.record.order.empty() ? 'N' : c.record.clase);
    }
  }
  std::vector<desk::ErrorEntry> log;
  for (const Case& c : cases) log.push_back(c.record);
  // Candidates are gathered before anything is looked up, so 999999999 is among them although it
  // is no order. The 0099 of the first record is not, because that record has its own order and
  // its text is not read.
  EXPECT_EQ(
      desk::named_order_candidates(log),
      (std::set<std::string>{"OG0000002", "OP0000007", "OP0000042", "OP0000099", "999999999"}))
      << "a record's own order, or the words of a text without one";
}

TEST(DeskRunRecords, EachTextOfTheRunTakesItsOwnNewerRecordWithItsTimeAndOrder) {
  const std::string twice = "ERROR FORMA DE PAGO XX NO ENCONTRADA";
  // The prefix has 42 characters, so the text has 1642 and the log's copy ends inside the X's. The
  // record can be matched only by comparing the part the log keeps.
  const std::string longer = "ERROR AL CONTABILIZAR LA ORDEN OP0000042: " + std::string(1600, 'X');
  // Newest first, as the log is read; record 3 is an older run's.
  const std::vector<desk::ErrorEntry> log = {
      entry(7, "10:06", longer.substr(0, 1500)),  // the log keeps 1500 characters
      entry(6, "10:05", twice),
      entry(5, "10:04", twice, "OP0000042"),
      entry(3, "09:00", "ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO OP0000007"),
  };
  // The run's texts are in the order they were raised, the reverse of the log. The two equal ones
  // must therefore take record 5 and then record 6, each record being used once; otherwise both
  // would show the same time.
  const std::vector<std::string> rru = {
      twice, twice, "ERROR ORDEN NO ENCONTRADA PARA CONSECUTIVO OP0000007", longer};
  // The 4 divides the log by record id: 5, 6 and 7 belong to this run and 3 does not, although its
  // text equals the run's third one.
  const std::vector<desk::RunRecord> records = desk::run_records(rru, log, 4, kKnown);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].time, "10:04") << "the oldest of two alike first";
  EXPECT_EQ(records[1].time, "10:05");
  EXPECT_EQ(records[2].time, "") << "an older run's record is not this run's";
  EXPECT_EQ(records[2].order, "OP0000007") << "the text still names its order";
  EXPECT_EQ(records[3].time, "10:06") << "a text longer than the log keeps";
  EXPECT_EQ(records[3].order, "OP0000042");
  EXPECT_EQ(records[3].supplier, "FERRETERÍA BOYACÁ S.A.");
  EXPECT_EQ(records[0].order, "OP0000042") << "the order the record was written for";
  EXPECT_EQ(records[1].order, "") << "a record of no order";

  // As the result panel says them, each line with the order it is about.
  desk::RunResult result;
  result.outcome.global_response = 1;
  result.outcome.rru = rru;
  // Records and texts go in parallel, one record per text in the same order, so a text without a
  // log record still has its place with an empty time.
  result.records = records;
  std::vector<std::string> named;
  // Lines without an order are skipped, which drops the second text and leaves three of four.
  // Cutting at the first " — " keeps the time, order and supplier and leaves out the message. A
  // record without a time shows "--:--".
  for (const desk::ResultLine& line : desk::result_entries(result))
    if (!line.order.empty())
      named.push_back(line.order + " | " + line.text.substr(0, line.text.find(" — ")));
  EXPECT_EQ(named,
            (std::vector<std::string>{"OP0000042 |   10:04 · OP0000042 · FERRETERÍA BOYACÁ S.A.",
                                      "OP0000007 |   --:-- · OP0000007 · PAPELERÍA LOS ANDES LTDA.",
                                      "OP0000042 |   10:06 · OP0000042 · FERRETERÍA BOYACÁ S.A."}));
}

// The result panel's line per print job: only for a run whose pages were
// sent, with the queue and number split at the last dash (a CUPS queue's
// name may hold one).
TEST(DeskJobLines, EachJobSentSaysItsStockQueueNumberAndStateAndNoneWhenNothingWasSent) {
  using Job = app::RunOutcome::Job;
  // The two numbers are pages and then cheques, as the expected "2 páginas, 3 cheques" shows.
  // "CHEQUES-BCO-17" must split into queue CHEQUES-BCO and job 17.
  const Job bank{"/formatos/banco.toml", {"0001:210"}, 2, 3, "CHEQUES-BCO-17", "IMPRESO", ""};
  // An empty format path is worded as the built-in format. Two accounts give the plural "cuentas",
  // and one page and one cheque give the singulars.
  const Job built_in{"",
                     {"0007:031", "0007:032"},
                     1,
                     1,
                     "",
                     "SIN IMPRIMIR",
                     "no se cargó el papel de cheques del formato integrado"};
  struct Case {
    const char* why;
    std::vector<Job> jobs;
    bool printed;
    std::string failure;
    std::vector<std::string> lines;
  };
  // One job sent is enough for every job to get its line, the refused one included. With the
  // preview closed nothing was sent and there is no failure, so there are no lines. A single stock
  // written to a file has none either, even though it printed. In the last case the failure brings
  // the lines out although `printed` is false; a job with no accounts omits the brackets, and one
  // with no state says "sin estado".
  const Case cases[] = {
      {"two stocks, the second refused at the question",
       {bank, built_in},
       false,
       "",
       {"Trabajo 1 de 2: papel del formato /formatos/banco.toml (cuenta 0001:210), 2 páginas, "
        "3 cheques; cola CHEQUES-BCO, trabajo 17: IMPRESO.",
        "Trabajo 2 de 2: papel del formato integrado (cuentas 0007:031, 0007:032), 1 página, "
        "1 cheque: SIN IMPRIMIR — no se cargó el papel de cheques del formato integrado."}},
      {"two stocks, the preview closed",
       {{"", {}, 1, 1, "", "SIN IMPRIMIR", "x"}, built_in},
       false,
       "",
       {}},
      {"one stock to a print file", {{"", {"0007:031"}, 1, 2, "", "IMPRESO", ""}}, true, "", {}},
      {"two stocks in one print file that failed",
       {{"", {}, 1, 1, "", "SIN IMPRIMIR", "disco lleno"}, {"b.toml", {}, 1, 1, "", "", ""}},
       false,
       "disco lleno",
       {"Trabajo 1 de 2: papel del formato integrado, 1 página, 1 cheque: SIN IMPRIMIR — disco "
        "lleno.",
        "Trabajo 2 de 2: papel del formato b.toml, 1 página, 1 cheque: sin estado."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    app::RunOutcome o;
    o.jobs = c.jobs;
    o.printed = c.printed;
    o.print_failure = c.failure;
    EXPECT_EQ(desk::job_lines(o), c.lines);
  }
}

// The rule's fields are, in order, whether the run posts, whether every account is chosen, and how
// many accounts its orders pay from.
struct PaperCase {
  const char* why;
  desk::PaperRule rule;
  bool printer_refused;
};

// More than one account is refused whether or not the run posts. Choosing every account is refused
// when posting even if the count is 1, but not when only printing again. A count of zero is not
// refused.
const PaperCase kPaperCases[] = {
    {"one account, posting", {true, false, 1}, false},
    {"every account, posting", {true, true, 1}, true},
    {"every account, only printing again", {false, true, 1}, false},
    {"two accounts, posting", {true, false, 2}, true},
    {"two accounts, only printing again", {false, true, 2}, true},
    {"no account at all", {false, false, 0}, false},
};

TEST(DeskPaperRule, APrinterTakesOneChequebookAndFilesTakeAnything) {
  for (const PaperCase& c : kPaperCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(!desk::printer_refusal(c.rule).empty(), c.printer_refused);
  }
  // The names of file devices match whatever their case and with trailing blanks ignored, but only
  // as whole names: "Archivos" counts as a printer. So does an empty device.
  for (const char* file : {"Disco", "Archivo", "MetaFile", "metafile", "Email", "Archivo   "})
    EXPECT_FALSE(desk::prints_on_paper(file)) << file;
  for (const char* printer : {"Impresora", "", "CHEQUES_BANCO", "Archivos"})
    EXPECT_TRUE(desk::prints_on_paper(printer)) << printer;
}

TEST(DeskGrantCommand, NamesTheDatabaseUserAndProcessAndTheApplicationWhenNotTheDefault) {
  // "CXP" and a blank application both leave out --app, while NOM is written. Quotes go only round
  // the values that hold a blank, so the command can be pasted into a shell as it stands.
  EXPECT_EQ(desk::grant_command("/srv/cxp.db", "ana", "CXP", "ANULAR").toStdString(),
            "voq73 grant --db /srv/cxp.db --user ana --process ANULAR");
  EXPECT_EQ(desk::grant_command("/srv/cxp.db", "ana", "", "CONT_CIG").toStdString(),
            "voq73 grant --db /srv/cxp.db --user ana --process CONT_CIG");
  EXPECT_EQ(desk::grant_command("/mis datos/cxp.db", "ana maría", "NOM", "CONT_CIG").toStdString(),
            "voq73 grant --db \"/mis datos/cxp.db\" --user \"ana maría\" --app NOM --process "
            "CONT_CIG");
}

using DeskReads = kdata_test::KdataOnDrivers;
// Runs each TEST_P of this suite once per driver, so the reads must give the same answers on all
// of them.
INSTANTIATE_TEST_SUITE_P(Drivers, DeskReads, voq73_test::drivers(), voq73_test::driver_name);

TEST_P(DeskReads, EachAccountWithItsNextChequeAndItsPendingOrdersAlsoOneNotInBct) {
  ASSERT_EQ(kdata::fill_demo(s(), 1, 4), std::nullopt);
  std::string error;
  const std::vector<desk::PendingOrder> orders = desk::read_pending_orders("01", error);
  ASSERT_EQ(error, "");
  // The pending counts are worked out from the orders just read, so both calls must be given the
  // same company.
  const desk::PayingAccounts read = desk::read_paying_accounts("01", orders, error);
  ASSERT_EQ(error, "");
  std::map<std::string, desk::PayingAccount> by_key;
  int counted = 0;
  for (const desk::PayingAccount& a : read.accounts) {
    by_key[desk::paying_account_key(a.bank, a.account)] = a;
    counted += a.pending;
  }
  // Every order with a bank, once: under the account of its first detail row.
  int with_bank = 0;
  // Each comparison adds 0 or 1. Equal totals show that no order is counted under two accounts and
  // that one without a bank is counted under none.
  for (const desk::PendingOrder& o : orders) with_bank += !o.bank.empty();
  EXPECT_EQ(counted, with_bank);
  const desk::PayingAccount& bct = by_key.at("0007 03112345678");
  EXPECT_TRUE(bct.in_bct);
  EXPECT_EQ(bct.bank_name, "BANCOLOMBIA");
  // The next number is compared with the table itself, so the check does not depend on what number
  // the demo data starts from.
  EXPECT_EQ(std::to_string(bct.next),
            value("SELECT SIG_CHEQUE FROM BCT WHERE BANCO = '0007' AND CTA_BCO = '03112345678'"));
  // OP0000010's first detail row pays from a bank BCT does not have.
  ASSERT_EQ(by_key.count("0099 03112345678"), 1u);
  // The account number is the same as the one above and only the bank differs, so the key has to
  // hold both. An account known only from an order is still listed, marked as not in BCT.
  EXPECT_FALSE(by_key.at("0099 03112345678").in_bct);
  EXPECT_EQ(by_key.at("0099 03112345678").pending, 1);
  // Keyed by class and consecutive together, because an ordinary and a global order may share a
  // consecutive.
  EXPECT_EQ(read.account_of.at({'N', "OP0000010"}), "0099 03112345678");
  // A global order goes with its first detail row too, however many it has.
  EXPECT_EQ(read.account_of.at({'G', "OG0000002"}), "0007 03112345678");

  // Filters the list already read by means of account_of, so the one order returned agrees with
  // the pending count of 1.
  const std::vector<desk::PendingOrder> of_one =
      desk::orders_of_account(orders, read, "0099 03112345678");
  ASSERT_EQ(of_one.size(), 1u);
  EXPECT_EQ(of_one[0].consecutive, "OP0000010");
}

TEST_P(DeskReads, TheOrdersTheLogNamesComeWithTheirSuppliersOrdinaryFirst) {
  ASSERT_EQ(kdata::fill_demo(s(), 1, 4), std::nullopt);
  // A global order that has an ordinary one's consecutive.
  sql("INSERT INTO CIGT (CNSCIGT, IDTERCERO, ESTADO, COMPANIA, VALOR) "
      "VALUES ('OP0000001', '800000969', 'P', '01', 5)");
  std::string error;
  // The list is deliberately loose, like the candidates taken from log texts: a third party's id,
  // a bank code and a text with an apostrophe, which would end an SQL literal early if it were
  // pasted in as it is. Words that are no order are left out without an error, so two of the five
  // remain.
  const auto named =
      desk::read_named_orders({"OP0000001", "OG0000002", "999999999", "0007", "O'NEIL 1"}, error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(named.size(), 2u);
  // This consecutive now exists in both classes, and the map has room for one entry per
  // consecutive; the ordinary order takes it.
  EXPECT_EQ(named.at("OP0000001").clase, 'N');
  EXPECT_EQ(named.at("OP0000001").supplier, "TECNOLOGÍA ANTIOQUEÑA & CÍA. S. EN C.");
  EXPECT_EQ(named.at("OG0000002").clase, 'G');
  EXPECT_EQ(named.at("OG0000002").supplier,
            value("SELECT RAZONSOCIAL FROM PRO WHERE IDTERCERO = '800000969'"));
}

TEST_P(DeskReads, TheRightsAreTheRowsOfTheirProcesses) {
  sql("INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('ana', 'CXP', 'VOQ73')");
  sql("INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('ana', 'CXP', 'ANULAR')");
  sql("INSERT INTO PRM (USUARIO, APLICACION, PROCESO) VALUES ('ana', 'NOM', 'CONT_CIG')");
  // Posting hangs on the CONT_CIG row and voiding on the ANULAR row, each within its application.
  // Ana's CONT_CIG is under NOM, so under CXP she may void but not post, and the VOQ73 row does
  // not make up for it.
  desk::DeskRights ana = desk::read_rights("ana", "CXP");
  EXPECT_FALSE(ana.post) << "posting is granted for another application";
  EXPECT_TRUE(ana.void_cheques);
  EXPECT_TRUE(desk::read_rights("ana", "").void_cheques) << "blank: the default application";
  EXPECT_TRUE(desk::read_rights("ana", "NOM").post);
  // An empty user and a forty-character name that has no row both come back without the right.
  EXPECT_FALSE(desk::read_rights("", "CXP").void_cheques);
  EXPECT_FALSE(desk::read_rights(std::string(40, 'a'), "CXP").void_cheques);
  // Counted last, so that it covers all the reads above, including those that found no right.
  const std::string records = value("SELECT count(*) FROM RRU");
  EXPECT_EQ(records, "0") << "read quietly: no refusal recorded";
}

}  // namespace
