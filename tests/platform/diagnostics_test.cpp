// The lines on standard error: printable host strings, the path as the BBS names it beside the
// host path, and the reason an open failed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/board_view.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/failure.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::ScopedEnv;
using fixture::TempTree;

namespace {

// The bytes 0x00, 0x1b and 0xb3 each become a four-character escape in lower-case hex. Text over
// 80 characters keeps its first 77 and gains "...", 80 in all; text of exactly 80 stays whole.
TEST(Diagnostics, PrintableEscapesAndCuts) {
  struct Case {
    // A std::string, not a C string: the case with a NUL byte has a "B" after it, which a plain
    // literal would lose.
    std::string in, out;
  } cases[] = {
      {"DATA\\SUBS.DAT", "DATA\\SUBS.DAT"},
      {std::string("A\0B", 3), "A\\x00B"},
      {"\x1b[2J\xb3", "\\x1b[2J\\xb3"},
      {std::string(200, 'x'), std::string(77, 'x') + "..."},
      {std::string(80, 'y'), std::string(80, 'y')},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::printable(c.in), c.out) << c.in;
  // Escapes make text grow, 300 bytes to 1200 characters here, so the limit has to hold for the
  // escaped text and not just for the input.
  EXPECT_LE(platform::printable(std::string(300, '\x01')).size(), platform::kMaxShown);
}

TEST(Diagnostics, DescribePathNamesTheHostPathWhenItDiffers) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("DATA/SUBS.DAT", "x");
  // The host path is added although the case is the same: the separator alone makes the two
  // differ.
  EXPECT_EQ(platform::describe_path("DATA\\SUBS.DAT"), "DATA\\SUBS.DAT (DATA/SUBS.DAT)");
  EXPECT_EQ(platform::describe_path("CONFIG.DAT"), "CONFIG.DAT");
  // A drive that nothing maps resolves to nothing: the DOS path alone.
  unsetenv("BBS_DRIVE_Q");
  EXPECT_EQ(platform::describe_path("Q:\\WWIV\\CONFIG.DAT"), "Q:\\WWIV\\CONFIG.DAT");
}

TEST(Diagnostics, FailedOpensGiveTheirReason) {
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
    platform::File file = platform::open_file(c.path, platform::Access::read_write);
    EXPECT_FALSE(file.is_open());
    EXPECT_EQ(file.failure().error, c.err) << c.path;
    EXPECT_EQ(file.failure().file, c.path);
  }
}

TEST(Diagnostics, ShownNamesStayAsTheyAreUnlessTheyCouldNotBeADosName) {
  EXPECT_EQ(platform::shown_name("C:\\BBS\\DATA\\SUBS.DAT"), "C:\\BBS\\DATA\\SUBS.DAT");
  // A high byte can be in a DOS name and passes through, where printable escapes 0xb3. The literal
  // is split because a hex escape takes in all hex digits after it, and "B" and "E" are such
  // digits.
  EXPECT_EQ(platform::shown_name("DATA\\\x8e" "BER.DAT"), "DATA\\\x8e" "BER.DAT") << "code page 437";
  EXPECT_EQ(platform::shown_name(std::string(80, 'A')), std::string(80, 'A'));
  EXPECT_EQ(platform::shown_name(std::string(5000, 'A')), std::string(77, 'A') + "...");
  EXPECT_EQ(platform::shown_name("\x1b[2JSUBS.DAT"), "\\x1b[2JSUBS.DAT");
}

TEST(Diagnostics, OpenFailureReasons) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("DATA/SUBS.DAT", "x");
  // Environment names differ by case on the host, so both spellings are removed to leave Q:
  // unmapped whatever the caller has set.
  ScopedEnv unmapped("BBS_DRIVE_Q", nullptr);
  ScopedEnv unmapped_lower("BBS_DRIVE_q", nullptr);
  struct Case {
    std::string path;
    // The error is handed in, not caused, so EROFS needs no read-only disk. Whether the file is
    // there still matters: EACCES gives a longer reason for subs.dat than for MISSING.DAT.
    int err;
    std::string reason;
  } cases[] = {
      // A file that is there but cannot be opened for writing says so.
      {"DATA\\SUBS.DAT", EROFS, "exists but cannot be opened for writing: Read-only file system"},
      {"data\\subs.dat", EACCES, "exists but cannot be opened for writing: Permission denied"},
      {"DATA\\MISSING.DAT", ENOENT, "No such file or directory"},
      {"DATA\\MISSING.DAT", EACCES, "Permission denied"},  // no file there to speak of
      {"DATA", EISDIR, "Is a directory"},
      {"Q:\\WWIV\\CONFIG.DAT", ENOENT,
       "No such file or directory: set BBS_DRIVE_Q to the directory that holds drive Q: on this "
       "system"},
      {std::string(81, 'A'), ENAMETOOLONG,
       "File name too long: a DOS path holds at most 80 characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::open_failure_reason(c.path, c.err), c.reason) << c.path;
}

TEST(Diagnostics, WarnWritesOneLineAfterStandardOutput) {
  platform::set_program_name("tester");
  testing::internal::CaptureStderr();
  platform::warn("DATA\\SUBS.DAT (DATA/SUBS.DAT)", "Permission denied");
  // An empty reason ends the line after the subject, with no second colon.
  platform::warn("base 1 (General, GENERAL): Base skipped", "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester: DATA\\SUBS.DAT (DATA/SUBS.DAT): Permission denied\n"
            "tester: base 1 (General, GENERAL): Base skipped\n");
}

TEST(Diagnostics, AFailureIsSaidInFailureTextsWords) {
  platform::set_program_name("tester");
  testing::internal::CaptureStderr();
  // With no words of its own, the failure takes the system's text for its error number.
  platform::warn(platform::Failure{"DATA\\SUBS.DAT", "DATA/SUBS.DAT", EACCES, {}});
  // Words that are given win over the number's text.
  platform::warn(platform::Failure{"OUT.TXT", {}, EFBIG, "File too large (and more)"});
  platform::warn(platform::Failure{"the output file", {}, 0, "no file name was given"});
  // Error 0 without words leaves the name alone: no colon, and no text for "no error".
  platform::warn(platform::Failure{"CONFIG.DAT", {}, 0, {}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tester: DATA\\SUBS.DAT (DATA/SUBS.DAT): Permission denied\n"
            "tester: OUT.TXT: File too large (and more)\n"
            "tester: the output file: no file name was given\n"
            "tester: CONFIG.DAT\n");
}

// A dry run sees the board through a view in which some files are taken away or stand in for
// others (a finished index): a failure still names the file as it is on the board, not what the
// view put there, whichever call made it (a File's open, a path resolved by hand).
TEST(Diagnostics, FailuresInADryRunsViewNameTheBoardsFile) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("MSGS/108", "a body");
  tree.write("DATA/GENERAL.SUB", "an index");
  platform::view_removed("MSGS\\108");
  const std::vector<uint8_t> finished = {'n', 'e', 'w'};
  ASSERT_FALSE(platform::view_with_bytes("DATA\\GENERAL.SUB", finished));
  platform::File gone = platform::open_file("MSGS\\108", platform::Access::read_only);
  EXPECT_FALSE(gone.is_open());
  EXPECT_EQ(platform::failure_text(gone.failure()), "MSGS\\108 (MSGS/108): No such file or directory");
  EXPECT_EQ(platform::failure_text(platform::failure_at("MSGS\\108", ENOENT)),
            "MSGS\\108 (MSGS/108): No such file or directory");
  platform::File index = platform::open_file("DATA\\GENERAL.SUB", platform::Access::read_only);
  ASSERT_TRUE(index.is_open());
  std::vector<uint8_t> bytes(3);
  ASSERT_EQ(index.read_at(0, bytes), 3);
  EXPECT_EQ(bytes, finished);
  EXPECT_EQ(index.length(), 3);
  platform::clear_view();
}

}  // namespace
