/*
 * Checks that a thread works on an Asc4 of its own, made by its first asc4_instance() call and
 * handed back by later ones. asc4_guard() tells how far the calling thread's creation has come: 0
 * before it, -1 while it runs, 1 once done. The tests use new threads, where nothing has been
 * created yet, and join them before reading what the lambdas stored.
 */
#include "voq73/data/asc4.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using voq73::Asc4;

TEST(Voq73DataAsc4, OneInstancePerThreadCreatedOnce) {
  int error = -1;
  Asc4* first = voq73::asc4_instance(&error);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(voq73::asc4_guard(), 1);
  first->ARC.NOMBRE = "kept between calls";
  Asc4* again = voq73::asc4_instance(&error);
  EXPECT_EQ(again, first);
  EXPECT_EQ(again->ARC.NOMBRE.view(), "kept between calls");

  Asc4* other = nullptr;
  int other_guard_before = -2;
  std::thread([&] {
    other_guard_before = voq73::asc4_guard();
    other = voq73::asc4_instance();
    // The other thread's instance has its own name.
    EXPECT_TRUE(other->ARC.NOMBRE.view().empty());
  }).join();
  EXPECT_EQ(other_guard_before, 0);
  // first is still alive, so the two addresses cannot match through reuse. other is compared but
  // not read, as its thread has ended.
  EXPECT_NE(other, first);
}

// The file takes its name from ARC.NOMBRE, and a file a thread leaves open is
// closed when the thread ends: its lock is gone.
TEST(Voq73DataAsc4, ThreadEndClosesItsFile) {
  std::string tmpl = (fs::temp_directory_path() / "asc4_XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string name = tmpl + "/out.kvt";
  int opened = -1, second = -1;
  std::thread([&] {
    Asc4* a = voq73::asc4_instance();
    a->ARC.NOMBRE = name;
    a->ASC4.create();
    opened = a->ASC4.open(kdata::AsciiFile::kReadWriteDenyWrite);
    // While this thread holds it, another thread's instance is refused.
    std::thread([&] {
      Asc4* b = voq73::asc4_instance();
      b->ARC.NOMBRE = name;
      second = b->ASC4.open(kdata::AsciiFile::kReadOnlyDenyAll);
    }).join();
    a->ASC4.STRING = "left open";
    a->ASC4.append();
  }).join();
  EXPECT_EQ(opened, kdata::AsciiFile::kOk);
  EXPECT_EQ(second, kdata::AsciiFile::kAccessDenied);
  kdata::AsciiFile after;
  after.name() = name;
  // This mode was refused with kAccessDenied while the thread held the file, so success now shows
  // that the lock went with the thread.
  EXPECT_EQ(after.open(kdata::AsciiFile::kReadOnlyDenyAll), kdata::AsciiFile::kOk);
  std::int64_t bytes = 0;
  after.size(&bytes);
  EXPECT_EQ(bytes, 11);  // "left open" CR LF
  after.close();
  fs::remove_all(tmpl);
}

// The hook is a plain function pointer and can capture nothing, so it leaves what it saw in
// statics.
struct Reentry {
  static inline Asc4* instance = nullptr;
  static inline int error = -1;
  static inline int guard = 0;
  static void hook() {
    guard = voq73::asc4_guard();
    instance = voq73::asc4_instance(&error);
  }
};

TEST(Voq73DataAsc4, ReentryDuringCreationIsInternalError411) {
  voq73::set_asc4_creation_hook(&Reentry::hook);
  Asc4* created = nullptr;
  int outer_error = -1, guard_after = 0;
  // Creation happens once per thread, so the hook needs a thread that has no instance yet.
  std::thread([&] {
    created = voq73::asc4_instance(&outer_error);
    guard_after = voq73::asc4_guard();
  }).join();
  // Taken out after the join, so that creations in later tests do not run it.
  voq73::set_asc4_creation_hook(nullptr);

  EXPECT_EQ(Reentry::guard, -1);
  EXPECT_EQ(Reentry::instance, nullptr);
  EXPECT_EQ(Reentry::error, voq73::kInternalError411);
  EXPECT_EQ(voq73::kInternalError411Text.rfind("Error interno 411: ", 0), 0u);
  // The creation itself goes on and completes.
  EXPECT_NE(created, nullptr);
  EXPECT_EQ(outer_error, 0);
  EXPECT_EQ(guard_after, 1);
}

}  // namespace
