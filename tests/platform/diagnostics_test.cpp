// The lines on standard error: printable host strings, the path as the BBS names it beside the
// host path, and the reason an open failed.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;

namespace {

TEST(Diagnostics, PrintableEscapesAndCuts) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"DATA\\SUBS.DAT", "DATA\\SUBS.DAT"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x1b[2J\xb3", "\\x1b[2J\\xb3"},
      {std::string(200, 'x'), std::string(77, 'x') + "..."},
      {std::string(80, 'y'), std::string(80, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::printable(c.in), c.out) << c.in;
  EXPECT_LE(platform::printable(std::string(300, '\x01')).size(), platform::kMaxShown);
}

TEST(Diagnostics, DescribePathNamesTheHostPathWhenItDiffers) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("DATA/SUBS.DAT", "x");
  EXPECT_EQ(platform::describe_path("DATA\\SUBS.DAT"), "DATA\\SUBS.DAT (DATA/SUBS.DAT)");
  EXPECT_EQ(platform::describe_path("CONFIG.DAT"), "CONFIG.DAT");
  // A drive that nothing maps resolves to nothing: the DOS path alone.
  unsetenv("BBS_DRIVE_Q");
  EXPECT_EQ(platform::describe_path("Q:\\WWIV\\CONFIG.DAT"), "Q:\\WWIV\\CONFIG.DAT");
}

TEST(Diagnostics, FailedOpensLeaveTheirReasonInErrno) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("DATA/SUBS.DAT", "x");
  struct Case {
    std::string path;
    int err;
  } cases[] = {
      {"MISSING.DAT", ENOENT},
      {"DATA", EISDIR},
      {std::string(81, 'A'), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    errno = 0;
    EXPECT_FALSE(platform::open_file(c.path, platform::Access::read_write).is_open());
    EXPECT_EQ(errno, c.err) << c.path;
  }
}

}  // namespace
