// Printing to a real scheduler: a private cupsd with raw queues on a capture
// backend, so the test sees exactly what the printer would get.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cups/cups_server.h"
#include "cups/page_files.h"
#include "report/printer.h"

namespace {

namespace fs = std::filesystem;
using print_test::CupsServer;

// libcups settles on its scheduler once per thread, when the thread first
// needs one: every print runs on a new thread that finds `server` in
// CUPS_SERVER, with `settings` as that thread's printer settings.
report::Status print_via(const std::string& server, const std::vector<std::string>& pages,
                         std::string_view title, const report::PrinterSettings& settings,
                         report::PrintResult* result) {
  ::setenv("CUPS_SERVER", server.c_str(), 1);
  report::Status status;
  std::thread([&] {
    report::printer_settings() = settings;
    status = report::print_pages(pages, title, result);
  }).join();
  return status;
}

report::PrinterSettings queue_settings(const std::string& device, int copies = 1) {
  report::PrinterSettings settings;
  settings.set_device(device);
  settings.set_copies(copies);
  return settings;
}

class PageFolder {
 public:
  PageFolder() {
    char name[] = "/tmp/voq73-print-test-XXXXXX";
    path_ = ::mkdtemp(name);
  }
  ~PageFolder() { fs::remove_all(path_); }
  std::string page(const std::string& name, const std::vector<std::string>& lines) {
    const std::string file = (path_ / name).string();
    EXPECT_TRUE(print_test::write_page(file, lines)) << file;
    return file;
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class ReportPrintCups : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Messages of the scheduler in its own words, whatever the machine's
    // language; no destination chosen by the environment.
    ::setenv("LC_ALL", "C", 1);
    ::unsetenv("LPDEST");
    ::unsetenv("PRINTER");
    server_ = new CupsServer;
    std::string why;
    if (!server_->start(&why) || !server_->add_capture_queue("CHEQUES", &why) ||
        !server_->add_capture_queue("CERRADA", &why) || !server_->reject_jobs("CERRADA", &why))
      setup_error_ = why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(setup_error_.empty()) << setup_error_; }

  // The number of pages pdfinfo counts in `pdf` (bytes), or -1.
  int pdf_pages(const std::string& pdf) {
    const fs::path file = folder_.path() / "captured.pdf";
    std::ofstream(file, std::ios::binary) << pdf;
    std::string info;
    if (print_test::run({"pdfinfo", file.string()}, &info) != 0) return -1;
    const auto at = info.find("Pages:");
    return at == std::string::npos ? -1 : std::stoi(info.substr(at + 6));
  }

  static CupsServer* server_;
  static std::string setup_error_;
  PageFolder folder_;
};

CupsServer* ReportPrintCups::server_ = nullptr;
std::string ReportPrintCups::setup_error_;

TEST_F(ReportPrintCups, SendsAllPagesAsOnePdfJobWithItsCopiesAndTitle) {
  const std::vector<std::string> pages = {folder_.page("p1.wmf", {"PRIMERA HOJA"}),
                                          folder_.page("p2.wmf", {"SEGUNDA HOJA"})};
  const size_t files_before = server_->captured_files("CHEQUES").size();
  report::PrintResult result;
  // The title is Windows-1252 as the host holds it; the job's name is UTF-8.
  report::Status s = print_via(server_->address(), pages,
                               "VOQ73 cheques Espa\xF1"
                               "a 15:30",
                               queue_settings("CHEQUES", 3), &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(result.where, report::PrintResult::Where::kQueue);
  EXPECT_EQ(result.destination, "CHEQUES");
  EXPECT_EQ(result.copies, 3);
  EXPECT_EQ(result.pages, 2);
  ASSERT_GT(result.job_id, 0);

  auto job = server_->captured("CHEQUES", result.job_id);
  ASSERT_TRUE(job) << server_->error_log();
  EXPECT_EQ(job->data.rfind("%PDF", 0), 0u) << job->data.substr(0, 40);
  EXPECT_EQ(pdf_pages(job->data), 2);
  EXPECT_NE(job->meta.find("copies=3\n"), std::string::npos) << job->meta;
  EXPECT_NE(job->meta.find("title=VOQ73 cheques España 15:30\n"), std::string::npos) << job->meta;
  EXPECT_EQ(server_->captured_files("CHEQUES").size(), files_before + 2)
      << "one job: its data and its meta";
}

TEST_F(ReportPrintCups, EmptyDeviceFollowsTheSchedulersDefaultDestination) {
  const std::vector<std::string> pages = {folder_.page("p1.wmf", {"HOJA"})};
  report::PrintResult result;

  // No default yet: an error with CUPS's reason, nothing sent.
  report::Status s = print_via(server_->address(), pages, "t", queue_settings(""), &result);
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.message().find("predeterminada"), std::string::npos) << s.message();
  EXPECT_EQ(result.where, report::PrintResult::Where::kNothing);

  std::string why;
  ASSERT_TRUE(server_->set_default("CHEQUES", &why)) << why;
  std::string name;
  std::thread([&] { s = report::default_destination(&name); }).join();
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(name, "CHEQUES");

  s = print_via(server_->address(), pages, "t", queue_settings(""), &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(result.destination, "CHEQUES");
  auto job = server_->captured("CHEQUES", result.job_id);
  ASSERT_TRUE(job) << server_->error_log();
  EXPECT_EQ(job->data.rfind("%PDF", 0), 0u);
  EXPECT_NE(job->meta.find("copies=1\n"), std::string::npos) << job->meta;
}

struct RefusedCase {
  const char* why;
  const char* device;
  int copies;
  const char* reason;  // what the scheduler says, in its C locale
};

const RefusedCase kRefusedCases[] = {
    {"queue that does not exist", "NOEXISTE", 1, "does not exist"},
    {"queue that rejects jobs", "CERRADA", 1, "not accepting jobs"},
    {"more copies than the scheduler allows", "CHEQUES", 100000, "copies"},
};

TEST_F(ReportPrintCups, RefusedJobIsAnErrorWithTheSchedulersReasonAndNothingPrints) {
  const std::vector<std::string> pages = {folder_.page("p1.wmf", {"HOJA"})};
  // Jobs of earlier tests sharing this scheduler stay out of the count.
  const auto cheques_before = server_->captured_files("CHEQUES");
  for (const auto& c : kRefusedCases) {
    SCOPED_TRACE(c.why);
    report::PrintResult result;
    report::Status s =
        print_via(server_->address(), pages, "t", queue_settings(c.device, c.copies), &result);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find(c.device), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(c.reason), std::string::npos) << s.message();
    EXPECT_EQ(result.where, report::PrintResult::Where::kNothing);
    EXPECT_EQ(result.job_id, 0);
  }
  // Give a wrongly queued job time to reach the backend before looking.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(server_->captured_files("CHEQUES"), cheques_before);
  EXPECT_TRUE(server_->captured_files("CERRADA").empty());
}

TEST(ReportPrintNoScheduler, PrintIsAnErrorAndNeverReportedPrinted) {
  ::setenv("LC_ALL", "C", 1);
  PageFolder folder;
  const std::vector<std::string> pages = {folder.page("p1.wmf", {"HOJA"})};
  const std::string nobody = "127.0.0.1:" + std::to_string(print_test::free_port());
  for (const char* device : {"CHEQUES", ""}) {
    SCOPED_TRACE(device);
    report::PrintResult result;
    report::Status s = print_via(nobody, pages, "t", queue_settings(device), &result);
    EXPECT_FALSE(s.ok());
    // The fault named is the missing scheduler, not a missing queue.
    EXPECT_NE(s.message().find("No se pudo conectar"), std::string::npos) << s.message();
    EXPECT_NE(s.message().find(nobody), std::string::npos) << s.message();
    EXPECT_EQ(result.where, report::PrintResult::Where::kNothing);
    EXPECT_EQ(result.job_id, 0);
  }
  // Without pages nothing is sent, so the missing scheduler does not matter.
  report::PrintResult result;
  report::Status s = print_via(nobody, {}, "t", queue_settings("CHEQUES"), &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(result.where, report::PrintResult::Where::kNothing);
  EXPECT_NE(result.summary.find("no se envió nada"), std::string::npos) << result.summary;
}

}  // namespace
