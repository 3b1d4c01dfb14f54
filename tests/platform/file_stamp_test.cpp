// Whether a file's stamp is too recent to show a write made after the look: the step its file
// system's clock can have, told by the stamp's own digits, and the margins that follow from it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <cstdint>

#include "platform/file_stamp.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;

namespace {

constexpr int64_t kMs = 1000000;
constexpr int64_t kSecond = 1000 * kMs;

TEST(FileStamp, TheStepBoundIsTheLargestDivisorOfASecondThatTheTimeShows) {
  struct Case {
    int64_t ns;
    int64_t bound;
  } cases[] = {
      {1700000000 * kSecond, kSecond},                       // on a whole second: FAT, ext3
      {1700000000 * kSecond + 1, 1},                         // nanoseconds
      {1700000000 * kSecond + 123456789, 1},
      {1700000000 * kSecond + 100, 100},                     // NTFS's 100 ns
      {1700000000 * kSecond + 10 * kMs, 10 * kMs},           // exFAT's 10 ms
      {1700000000 * kSecond + 510 * kMs, 10 * kMs},
      {1700000000 * kSecond + 500 * kMs, 500 * kMs},
      {1700000000 * kSecond + 25 * kMs, 25 * kMs},           // 25 ms divides a second
      {1700000000 * kSecond + 4 * kMs, 4 * kMs},
      {1700000000 * kSecond + 1600 * 1000, 1600 * 1000},     // 1.6 ms = 2^9 * 5^5 ns
      {-kSecond + 250 * kMs, 250 * kMs},                     // before 1970
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::stamp_step_bound_ns(c.ns), c.bound) << c.ns;
}

bool local_disk(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return false;
  const auto type = static_cast<uint64_t>(fs.f_type);
  return type == 0xEF53 || type == 0x58465342 || type == 0x9123683E || type == 0xF2F52010 ||
         type == 0x01021994;
}

// A file file_stamp() looked at on a local disk file system, its modification time set: recent
// within 100 ms of the look where the time shows a step under 10 ms, within 5 s where it does not
// (a whole second, a 10 ms step), and always when it is after the look.
TEST(FileStamp, TooRecentWithinTheMarginOfTheStepTheStampShows) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("MSGS/GENERAL.DAT", "blocks");
  if (!local_disk(tree.path("MSGS/GENERAL.DAT")))
    GTEST_SKIP() << "the temporary directory is not on a local disk file system";
  const int64_t now = platform::stamp_clock_ns();
  auto fine = [](int64_t at) { return platform::stamp_step_bound_ns(at) < 10 * kMs ? at : at + 1; };
  const int64_t whole = now / kSecond * kSecond;        // the last whole second
  const int64_t tens = now / (10 * kMs) * (10 * kMs);   // the last 10 ms step
  struct Case {
    const char* what;
    int64_t at;
    bool recent;
  } cases[] = {
      {"fine, 50 ms before the look", fine(now - 50 * kMs), true},
      {"fine, 150 ms before", fine(now - 150 * kMs), false},
      {"fine, a minute before", fine(now - 60 * kSecond), false},
      {"fine, after the look", fine(now + 20 * kMs), true},
      {"whole seconds, 3 to 4 s before", whole - 3 * kSecond, true},
      {"whole seconds, 6 to 7 s before", whole - 6 * kSecond, false},
      {"a 10 ms step, 150 ms before", tens - 150 * kMs, true},
      {"a 10 ms step, a minute before", tens - 60 * kSecond, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    struct timespec when[2] = {{c.at / kSecond, c.at % kSecond}, {c.at / kSecond, c.at % kSecond}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path("MSGS/GENERAL.DAT").c_str(), when, 0), 0);
    const platform::FileStamp stamp = platform::file_stamp("MSGS\\GENERAL.DAT");
    ASSERT_TRUE(stamp.present);
    ASSERT_EQ(stamp.modified_ns, c.at) << "the file system keeps nanoseconds";
    EXPECT_EQ(platform::stamp_too_recent(stamp, now), c.recent);
  }
}

// A stamp whose device file_stamp() never looked at (made from a stat(2) of the caller's) is held
// to the coarse clock's margin.
TEST(FileStamp, AStampOfADeviceNotLearntKeepsTheCoarseMargin) {
  platform::FileStamp stamp;
  stamp.present = true;
  stamp.device = 0xFFFFFFF0u;
  const int64_t now = platform::stamp_clock_ns();
  stamp.modified_ns = now - 2 * kSecond + 123457;
  EXPECT_TRUE(platform::stamp_too_recent(stamp, now));
  stamp.modified_ns = now - 6 * kSecond;
  EXPECT_FALSE(platform::stamp_too_recent(stamp, now));
  stamp.present = false;
  EXPECT_FALSE(platform::stamp_too_recent(stamp, now));
}

}  // namespace
