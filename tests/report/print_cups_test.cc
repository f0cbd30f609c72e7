// Printing to a real scheduler: a private cupsd with raw queues on a capture
// backend, so the test sees exactly what the printer would get.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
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

// `call` on a new thread that finds `server` in CUPS_SERVER, as print_via.
template <class Call>
void on_thread(const std::string& server, Call call) {
  ::setenv("CUPS_SERVER", server.c_str(), 1);
  std::thread(call).join();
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
  std::string page(const std::string& name, const std::vector<std::string>& lines, int width = 8500,
                   int height = 11000) {
    const std::string file = (path_ / name).string();
    EXPECT_TRUE(print_test::write_page(file, lines, width, height)) << file;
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
        !server_->add_capture_queue("CERRADA", &why) || !server_->reject_jobs("CERRADA", &why) ||
        !server_->add_capture_queue("FALLA", &why) || !server_->add_capture_queue("LENTA", &why) ||
        !server_->add_ppd_queue("CARTA", "carta.ppd", &why) ||
        !server_->add_ppd_queue("SOLOCARTA", "solocart.ppd", &why))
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

  // What pdfinfo says of `pdf` (bytes): "Page size:  612 x 1008 pts (legal)"...
  std::string pdf_info(const std::string& pdf) {
    const fs::path file = folder_.path() / "captured.pdf";
    std::ofstream(file, std::ios::binary) << pdf;
    std::string info;
    print_test::run({"pdfinfo", file.string()}, &info);
    return info;
  }

  // Every word of `pdf` (bytes) with its box, as pdftotext -bbox reads it
  // (points, from the top left of the page).
  struct WordBox {
    std::string text;
    double x_min = 0, y_min = 0;
  };
  std::vector<WordBox> word_boxes(const std::string& pdf) {
    const fs::path file = folder_.path() / "words.pdf";
    const fs::path html = folder_.path() / "words.html";
    std::ofstream(file, std::ios::binary) << pdf;
    std::vector<WordBox> words;
    if (print_test::run({"pdftotext", "-bbox", file.string(), html.string()}) != 0) return words;
    const std::string text = print_test::read_all(html);
    for (size_t at = text.find("<word "); at != std::string::npos;
         at = text.find("<word ", at + 1)) {
      WordBox w;
      auto number = [&](const char* name) {
        size_t p = text.find(std::string(name) + "=\"", at);
        return std::stod(text.substr(p + std::strlen(name) + 2));
      };
      w.x_min = number("xMin");
      w.y_min = number("yMin");
      size_t open = text.find('>', at) + 1;
      w.text = text.substr(open, text.find("</word>", open) - open);
      words.push_back(w);
    }
    return words;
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

// A page of the voucher's legal paper, printed on a queue whose printer takes
// Letter (Carta) unless told otherwise: the job asks for legal paper and no
// scaling, so the scheduler's filter keeps the page as it is, text one inch in.
TEST_F(ReportPrintCups, LegalPageGoesOutOnLegalPaperUnscaledOnALetterQueue) {
  struct PaperCase {
    const char* why;
    int width, height;
    const char* page_size;  // as pdfinfo reports the printed page
  };
  const PaperCase cases[] = {
      {"portrait", 8500, 14000, "612 x 1008 pts"},
      {"landscape: the same paper, turned", 14000, 8500, "612 x 1008 pts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<std::string> pages = {folder_.page("legal.wmf", {"HOJA"}, c.width, c.height)};
    report::PrintResult result;
    report::Status s = print_via(server_->address(), pages, "t", queue_settings("CARTA"), &result);
    ASSERT_TRUE(s.ok()) << s.message();
    auto job = server_->captured("CARTA", result.job_id);
    ASSERT_TRUE(job) << server_->error_log();
    EXPECT_NE(job->meta.find("media=na_legal_8.5x14in"), std::string::npos) << job->meta;
    EXPECT_NE(job->meta.find("print-scaling=none"), std::string::npos) << job->meta;
    EXPECT_EQ(job->meta.find("fit-to-page=true"), std::string::npos) << job->meta;
    const std::string info = pdf_info(job->data);
    EXPECT_NE(info.find(c.page_size), std::string::npos) << info;
    if (c.width < c.height) {
      // Not fitted to Letter: the text stands one inch in, as drawn.
      auto words = word_boxes(job->data);
      ASSERT_EQ(words.size(), 1u);
      EXPECT_NEAR(words[0].x_min, 72.0, 0.01);
    }
  }
}

TEST_F(ReportPrintCups, QueueWithoutThePagesPaperIsRefusedBeforeAnyJob) {
  const std::vector<std::string> pages = {folder_.page("legal.wmf", {"HOJA"}, 8500, 14000)};
  report::PrintResult result;
  report::Status s =
      print_via(server_->address(), pages, "t", queue_settings("SOLOCARTA"), &result);
  ASSERT_FALSE(s.ok());
  // A Spanish sentence saying what failed, CUPS's own words after it.
  EXPECT_EQ(s.message().rfind("No se pudo imprimir en la cola \"SOLOCARTA\"", 0), 0u)
      << s.message();
  EXPECT_NE(s.message().find("(na_legal_8.5x14in not in media-supported: na_letter_8.5x11in"),
            std::string::npos)
      << s.message();
  EXPECT_EQ(result.job_id, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(server_->captured_files("SOLOCARTA").empty());
}

// The printer's alignment moves every text of the printed page by exactly its
// offset; the page files that were printed keep their bytes.
TEST_F(ReportPrintCups, OffsetsMoveEveryPrintedTextByExactlyTheOffset) {
  const std::vector<std::string> pages = {
      folder_.page("a.wmf", {"PRIMERA LINEA", "SEGUNDA", "TERCERA LINEA"}, 8500, 14000)};
  const std::string bytes_before = print_test::read_all(pages[0]);
  auto printed = [&](int x, int y) {
    report::PrinterSettings settings = queue_settings("CHEQUES");
    settings.set_offset(x, y);
    report::PrintResult result;
    report::Status s = print_via(server_->address(), pages, "t", settings, &result);
    EXPECT_TRUE(s.ok()) << s.message();
    auto job = server_->captured("CHEQUES", result.job_id);
    EXPECT_TRUE(job) << server_->error_log();
    return job ? word_boxes(job->data) : std::vector<WordBox>{};
  };
  const auto plain = printed(0, 0);
  ASSERT_EQ(plain.size(), 5u);
  // 30 thousandths right and 15 up; then 0.8 mm (31) left and 40 down.
  for (auto [x, y] : {std::pair{30, -15}, std::pair{-31, 40}}) {
    SCOPED_TRACE(::testing::Message() << x << ", " << y);
    const auto moved = printed(x, y);
    ASSERT_EQ(moved.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
      EXPECT_EQ(moved[i].text, plain[i].text);
      EXPECT_NEAR(moved[i].x_min - plain[i].x_min, x * 72.0 / 1000, 0.002) << plain[i].text;
      EXPECT_NEAR(moved[i].y_min - plain[i].y_min, y * 72.0 / 1000, 0.002) << plain[i].text;
    }
  }
  EXPECT_EQ(print_test::read_all(pages[0]), bytes_before);
}

// A job counts once the scheduler says it completed; the backend's faults
// show the other endings, each with CUPS's reason in the sentence.
TEST_F(ReportPrintCups, FollowsTheJobUntilCupsSaysHowItEnded) {
  using JobEnd = report::PrintResult::JobEnd;
  server_->fail_jobs("FALLA", true);
  server_->hold_jobs("LENTA", 4);
  struct EndCase {
    const char* why;
    const char* queue;
    int wait;  // seconds
    JobEnd end;
    std::vector<std::string> reason;  // pieces of job_end_reason, "{job}" the job's id
    bool captured;                    // the backend took the job's data
  };
  const EndCase cases[] = {
      {"the printer took it", "CHEQUES", 600, JobEnd::kCompleted, {}, true},
      {"the backend failed: aborted, the queue not stopped",
       "FALLA",
       600,
       JobEnd::kAborted,
       // The backend's own words reach the sentence, after CUPS's reasons.
       {"el trabajo {job} de la cola \"FALLA\" terminó con error (",
        "fallo de la impresora de pruebas)"},
       false},
      {"still printing when the wait is over",
       "LENTA",
       1,
       JobEnd::kTimedOut,
       {"el trabajo {job} de la cola \"LENTA\" no terminó en 1 s (processing"},
       false},
      {"a wait of 0 does not follow",
       "CHEQUES",
       0,
       JobEnd::kNotFollowed,
       {"el trabajo {job} de la cola \"CHEQUES\""},
       true},
  };
  const std::vector<std::string> pages = {folder_.page("p1.wmf", {"HOJA"})};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    report::PrinterSettings settings = queue_settings(c.queue);
    settings.set_job_wait(c.wait);
    report::PrintResult result;
    const auto start = std::chrono::steady_clock::now();
    report::Status s = print_via(server_->address(), pages, "t", settings, &result);
    const auto took = std::chrono::steady_clock::now() - start;
    // Sent in every case: the ending is in the result, not a failure.
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(result.where, report::PrintResult::Where::kQueue);
    ASSERT_GT(result.job_id, 0);
    EXPECT_EQ(result.job_end, c.end) << result.job_end_reason;
    if (c.reason.empty()) {
      EXPECT_EQ(result.job_end_reason, "");
      // Completed means the backend has it already, not some time later.
      EXPECT_TRUE(server_->captured(c.queue, result.job_id, std::chrono::seconds(0)));
    }
    for (std::string piece : c.reason) {
      const auto at = piece.find("{job}");
      if (at != std::string::npos) piece.replace(at, 5, std::to_string(result.job_id));
      EXPECT_NE(result.job_end_reason.find(piece), std::string::npos) << result.job_end_reason;
    }
    if (c.end == JobEnd::kTimedOut) {
      EXPECT_GE(took, std::chrono::seconds(1));
    }
    EXPECT_EQ(server_->captured(c.queue, result.job_id, std::chrono::seconds(c.captured ? 20 : 0))
                  .has_value(),
              c.captured);
  }
  server_->fail_jobs("FALLA", false);
  server_->hold_jobs("LENTA", 0);
}

// What a run would meet at the printer, found before it starts.
TEST_F(ReportPrintCups, CheckPrinterRefusesWhatAJobWouldMeet) {
  const report::Paper letter{8500, 11000}, legal{8500, 14000};
  struct CheckCase {
    const char* why;
    const char* device;
    std::vector<report::Paper> papers;
    const char* refusal;  // "" when taken
  };
  const CheckCase cases[] = {
      {"a raw queue takes any paper", "CHEQUES", {letter, legal}, ""},
      {"a queue that lists legal", "CARTA", {legal, letter}, ""},
      {"a letter-only queue and letter pages", "SOLOCARTA", {letter}, ""},
      {"a letter-only queue and one legal layout among others",
       "SOLOCARTA",
       {letter, legal},
       "No se pudo imprimir en la cola \"SOLOCARTA\": no admite el papel de la página, 8.50 × "
       "14.00 pulgadas (na_legal_8.5x14in not in media-supported: na_letter_8.5x11in"},
      {"no such queue", "NOEXISTE", {letter}, "CUPS no la tiene"},
      {"no such queue, no papers to ask", "NOEXISTE", {}, "CUPS no la tiene"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    report::Status s;
    on_thread(server_->address(), [&] { s = report::check_printer(c.device, c.papers); });
    if (std::string_view(c.refusal).empty()) {
      EXPECT_TRUE(s.ok()) << s.message();
    } else {
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.message().find(c.refusal), std::string::npos) << s.message();
    }
  }
  // Nothing was sent while asking.
  EXPECT_TRUE(server_->captured_files("SOLOCARTA").empty());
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
  // The check before a run names the same fault.
  report::Status checked;
  on_thread(nobody, [&] { checked = report::check_printer("CHEQUES", {report::Paper{}}); });
  EXPECT_FALSE(checked.ok());
  EXPECT_EQ(
      checked.message().rfind("No se pudo conectar con el servidor de impresión CUPS " + nobody, 0),
      0u)
      << checked.message();
  // Without pages nothing is sent, so the missing scheduler does not matter.
  report::PrintResult result;
  report::Status s = print_via(nobody, {}, "t", queue_settings("CHEQUES"), &result);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(result.where, report::PrintResult::Where::kNothing);
  EXPECT_NE(result.summary.find("no se envió nada"), std::string::npos) << result.summary;
}

}  // namespace
