// `voq73 run --dest QUEUE` without --printer prints on that CUPS queue, with
// a private scheduler whose default is another queue.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "../report/cups/cups_server.h"

namespace {

namespace fs = std::filesystem;
using print_test::CupsServer;

TEST(AppDestination, ADestinationNamingAQueueIsThePrinter) {
  ::setenv("LC_ALL", "C", 1);
  ::unsetenv("LPDEST");
  ::unsetenv("PRINTER");
  CupsServer server;
  std::string why;
  // A queue name longer than the nine characters a destination holds.
  const std::string queue = "CHEQUES_TESORERIA";
  ASSERT_TRUE(server.start(&why) && server.add_capture_queue(queue, &why) &&
              server.add_capture_queue("OTRA", &why) && server.set_default("OTRA", &why))
      << why;
  ::setenv("CUPS_SERVER", server.address().c_str(), 1);

  char folder[] = "/tmp/voq73-dest-queue-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const fs::path dir = folder;
  const std::string db = (dir / "cxp.db").string();
  std::string out;
  ASSERT_EQ(print_test::run({VOQ73_CLI, "init-db", "--db", db, "--demo", "--orders", "3"}, &out), 0)
      << out;
  const int status =
      print_test::run({VOQ73_CLI, "run", "--db", db, "--user", "cajero", "--company", "01",
                       "--select", "N:OP0000001", "--dest", queue, "--print", "--summary", "json"},
                      &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("\"printed\": true"), std::string::npos) << out;
  EXPECT_NE(out.find("impresora: " + queue), std::string::npos) << out;  // the dialog says so
  auto job = server.captured(queue, 1);
  ASSERT_TRUE(job.has_value()) << server.error_log();
  EXPECT_EQ(job->data.rfind("%PDF", 0), 0u);
  EXPECT_TRUE(server.captured_files("OTRA").empty());
  fs::remove_all(dir);
}

}  // namespace
