// A run over two banks' cheque stocks: one print job per stock at a private
// CUPS scheduler's capture backend, each job on full pages of its own layout
// in the selection's order, while the exported page files keep the
// selection's order; every cheque IMPRESO by its own job.
//
// The demonstration company pays OP0000001 from 0007 03112345678 (the
// built-in layout) and OP0000002, OP0000003, OP0000005 and OP0000006 from
// 0001 21055544433, whose account names a layout of its own (the
// built-in one exported, with the cheque's amount moved).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "../report/cups/cups_server.h"
#include "test_database.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using print_test::CupsServer;

constexpr const char* kQueue = "CHEQUES";

// The words of a PDF, in reading order, one to an entry.
std::vector<std::string> pdf_words(const fs::path& pdf) {
  const fs::path text = pdf.string() + ".txt";
  std::string out;
  EXPECT_EQ(print_test::run({"pdftotext", "-layout", pdf.string(), text.string()}, &out), 0) << out;
  std::vector<std::string> words;
  std::ifstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

int pdf_pages(const fs::path& pdf) {
  std::string out;
  EXPECT_EQ(print_test::run({"pdfinfo", pdf.string()}, &out), 0) << out;
  std::smatch m;
  return std::regex_search(out, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

// The vouchers a PDF shows, in its order, known by their cheque numbers
// (?LOC:N_CHEQUE:2, a word of its own that nothing else of the page prints).
std::vector<std::string> vouchers_in(const std::vector<std::string>& words,
                                     const std::vector<std::string>& numbers) {
  std::vector<std::string> seen;
  for (const std::string& w : words)
    for (const std::string& n : numbers)
      if (w == n) {
        if (seen.empty() || seen.back() != n) seen.push_back(n);
      }
  return seen;
}

TEST(StockJobs, ATwoBankRunMakesOneFullJobPerStockInTheSelectionsOrder) {
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LPDEST");
  ::unsetenv("PRINTER");
  CupsServer server;
  std::string why;
  ASSERT_TRUE(server.start(&why) && server.add_capture_queue(kQueue, &why)) << why;
  ::setenv("CUPS_SERVER", server.address().c_str(), 1);

  std::string pattern = (fs::temp_directory_path() / "voq73-stock-jobs-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  const std::string db = (dir / "cxp.db").string();
  const std::string location = "sqlite:" + db;
  std::string out;
  ASSERT_EQ(print_test::run({VOQ73_CLI, "init-db", "--db", db, "--demo", "--orders", "6"}, &out), 0)
      << out;
  const fs::path layout = dir / "banco.toml";
  ASSERT_EQ(print_test::run({VOQ73_CLI, "layout", "--export", "-o", layout.string()}, &out), 0)
      << out;
  {
    auto c = voq73_test::connect_apart(location);
    ASSERT_TRUE(c);
    // Each posting draws its account's next cheque.
    ASSERT_EQ(c->execute_script("UPDATE CIGD SET N_CHEQUE = ''; UPDATE BCT SET FORMATO = '" +
                                layout.string() + "' WHERE BANCO = '0001'"),
              kdata::driver::Step::kDone);
  }
  const std::vector<std::string> selection = {"OP0000002", "OP0000001", "OP0000003", "OP0000005",
                                              "OP0000006"};
  std::vector<std::string> args = {VOQ73_CLI,
                                   "run",
                                   "--db",
                                   db,
                                   "--user",
                                   "cajero",
                                   "--company",
                                   "01",
                                   "--post",
                                   "--dest",
                                   "MetaFile",
                                   "--tmpfile",
                                   (dir / "PAGO").string(),
                                   "--printer",
                                   kQueue,
                                   "--print",
                                   "--summary",
                                   "json",
                                   "--print-wait",
                                   "30"};
  for (const std::string& order : selection) {
    args.push_back("--select");
    args.push_back("N:" + order);
  }
  ASSERT_EQ(print_test::run(args, &out), 0) << out;
  const json summary = json::parse(out.substr(out.find('{')), nullptr, false);
  ASSERT_FALSE(summary.is_discarded()) << out;

  // The orders' cheques, as the posting numbered them.
  std::vector<std::string> cheques;
  for (const std::string& order : selection)
    cheques.push_back(
        voq73_test::value_of(location, "SELECT N_CHEQUE FROM CHQ WHERE CNSCIG = '" + order + "'"));

  // The summary: the bank's stock first (its voucher came first), then the built-in one.
  ASSERT_EQ(summary["jobs"].size(), 2u) << summary.dump(2);
  const json& bank = summary["jobs"][0];
  const json& built_in = summary["jobs"][1];
  EXPECT_EQ(bank["stock"], layout.string());
  EXPECT_EQ(bank["accounts"], json({"0001:21055544433"}));
  EXPECT_EQ(bank["pages"], 2);  // two vouchers to each page
  EXPECT_EQ(bank["cheques"], 4);
  EXPECT_TRUE(built_in["stock"].is_null());
  EXPECT_EQ(built_in["accounts"], json({"0007:03112345678"}));
  EXPECT_EQ(built_in["pages"], 1);
  EXPECT_EQ(built_in["cheques"], 1);
  EXPECT_EQ(summary["printed"], true);
  // The clerk was asked for the built-in stock before its job, and only then.
  int asked = 0;
  for (const json& m : summary["messages"])
    if (m["caption"] == "Cambie el papel de cheques") {
      ++asked;
      EXPECT_NE(m["text"].get<std::string>().find("formato integrado (cuenta 03112345678)"),
                std::string::npos)
          << m;
      EXPECT_NE(m["text"].get<std::string>().find("trabajo 2 de 2"), std::string::npos) << m;
    }
  EXPECT_EQ(asked, 1) << summary["messages"].dump(2);

  // Each job at the backend holds its own stock's vouchers only, in the
  // selection's order, on full pages.
  struct Expected {
    const json* job;
    std::vector<std::string> vouchers;
    int pages;
  };
  const Expected jobs[] = {{&bank, {cheques[0], cheques[2], cheques[3], cheques[4]}, 2},
                           {&built_in, {cheques[1]}, 1}};
  for (const Expected& e : jobs) {
    const std::string name = (*e.job)["job"].get<std::string>();
    ASSERT_EQ(name.rfind(std::string(kQueue) + "-", 0), 0u) << name;
    auto captured = server.captured(kQueue, std::stoi(name.substr(std::string(kQueue).size() + 1)));
    ASSERT_TRUE(captured.has_value()) << server.error_log();
    const fs::path pdf = dir / (name + ".pdf");
    std::ofstream(pdf, std::ios::binary) << captured->data;
    EXPECT_EQ(pdf_pages(pdf), e.pages) << name;
    EXPECT_EQ(vouchers_in(pdf_words(pdf), cheques), e.vouchers) << name;
    // Every cheque of the job's account went out on this job and no other.
    const std::string account = (*e.job)["accounts"][0].get<std::string>();
    const std::string bank_code = account.substr(0, account.find(':'));
    for (const std::string& row : voq73_test::rows_of(
             location, "SELECT ESTADO, TRABAJO FROM CHQ WHERE BANCO = '" + bank_code + "'"))
      EXPECT_EQ(row, "IMPRESO|" + name + "|") << account;
  }
  EXPECT_EQ(voq73_test::rows_of(location, "SELECT * FROM CHQ").size(), 5u);

  // The page files keep the selection's order: a page ends at each change of layout.
  std::vector<std::string> exported;
  for (int n = 1; fs::exists(dir / ("PAGO00" + std::to_string(n) + ".wmf")); ++n) {
    const fs::path wmf = dir / ("PAGO00" + std::to_string(n) + ".wmf");
    const fs::path pdf = dir / ("pagina" + std::to_string(n) + ".pdf");
    ASSERT_EQ(print_test::run({VOQ73_CLI, "render", wmf.string(), "-o", pdf.string()}, &out), 0)
        << out;
    for (const std::string& v : vouchers_in(pdf_words(pdf), cheques)) exported.push_back(v);
  }
  EXPECT_EQ(exported, cheques);
  EXPECT_EQ(summary["pages"], 4);
  fs::remove_all(dir);
}

}  // namespace
