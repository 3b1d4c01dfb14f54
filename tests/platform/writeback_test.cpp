// Writeback started ahead of a flush: a sync of the whole file system on a thread of its own,
// whose failure is the next flush's, given once. The file system's sync is replaced in this test
// program (an interposed syncfs), so that one can fail.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/dos_file.h"
#include "platform/failure.h"
#include "platform/file_flush.h"
#include "platform/file_system.h"
#include "tests/fixture/board.h"

namespace {

std::atomic<int> fail_with{0};  // the errno the next syncfs fails with, once
std::atomic<int> calls{0};

}  // namespace

// Every syncfs of this program: counted, failed once when asked, else the C library's.
extern "C" int syncfs(int fd) {
  ++calls;
  if (int error = fail_with.exchange(0); error != 0) {
    errno = error;
    return -1;
  }
  using Syncfs = int (*)(int);
  static Syncfs real = reinterpret_cast<Syncfs>(dlsym(RTLD_NEXT, "syncfs"));
  return real != nullptr ? real(fd) : 0;
}

namespace {

// A board's message directory, on a file system that a directory's sync syncs whole (else the
// test is skipped: no writeback is started there).
class Writeback : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.mkdir("MSGS");
    tree.write("MSGS/1", fixture::Bytes{1, 2, 3});
    if (!platform::directory_sync_flushes_files("MSGS"))
      GTEST_SKIP() << "the board's file system is not synced whole by a directory's sync";
    calls = 0;
  }
  fixture::TempTree tree;
  fixture::ChangeDir in{tree.root()};
};

// The next flush, or the next sync of a directory made by itself (a journal's removal, say),
// gives the failure, and syncs nothing after it; once: the next one syncs, and succeeds.
TEST_F(Writeback, AFailedWritebackIsTheNextSyncsFailureOnce) {
  const struct {
    const char* what;
    platform::Failed (*sync)();
  } cases[] = {
      {"a flush", [] { return platform::flush({{"MSGS"}, {}}); }},
      {"a directory's sync", [] { return platform::sync_directory("MSGS"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    calls = 0;
    fail_with = EIO;
    platform::start_writeback("MSGS");
    platform::start_writeback("MSGS");  // none started while the failure is not given
    platform::Failed failed = c.sync();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->error, EIO);
    EXPECT_NE(platform::failure_text(*failed).find("MSGS"), std::string::npos)
        << platform::failure_text(*failed);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(c.sync());
    EXPECT_EQ(calls.load(), 2);
  }
}

TEST_F(Writeback, AWritebackThatSucceedsLeavesTheFlushToSync) {
  platform::start_writeback("MSGS");
  EXPECT_FALSE(platform::flush({{"MSGS"}, {}}));
  // The flush syncs for itself all the same: the writeback proves nothing.
  EXPECT_EQ(calls.load(), 2);
}

}  // namespace
