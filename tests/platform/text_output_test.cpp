// Text outputs: CR LF line ends in files, the printer through the spooler `lp`, NUL and CON, the
// BBS's files that are never written over, and the reasons a failed open or close gives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "platform/guarded_files.h"
#include "platform/text_output.h"
#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

using fixture::ChangeDir;
using fixture::ScopedEnv;
using fixture::TempTree;

namespace {

TEST(TextOutput, FilesGetCrLfLineEnds) {
  TempTree tree;
  ChangeDir in(tree.root());
  platform::TextOutput out;
  ASSERT_TRUE(platform::open_text_output(out, "REPORT.TXT"));
  platform::put_text(out, "a\nb\n\nc");
  platform::put_text(out, "\f");
  EXPECT_EQ(platform::close_text_output(out), 0);
  EXPECT_EQ(fixture::text_of(tree.read("REPORT.TXT")), "a\r\nb\r\n\r\nc\f");

  // An existing file is emptied.
  ASSERT_TRUE(platform::open_text_output(out, "report.txt"));
  platform::put_text(out, "x");
  EXPECT_EQ(platform::close_text_output(out), 0);
  EXPECT_EQ(fixture::text_of(tree.read("REPORT.TXT")), "x");

  EXPECT_FALSE(platform::open_text_output(out, "NODIR\\REPORT.TXT"));
  EXPECT_EQ(out.what, "NODIR\\REPORT.TXT (NODIR/REPORT.TXT)");
  EXPECT_EQ(out.reason, "No such file or directory");
  EXPECT_FALSE(platform::open_text_output(out, std::string(300, 'n')));
  EXPECT_EQ(out.reason, "File name too long");
  EXPECT_EQ(tree.files(), std::vector<std::string>{"REPORT.TXT"});
}

TEST(TextOutput, DeviceNames) {
  using platform::Device;
  struct Case {
    const char* name;
    Device device;
  } cases[] = {
      {"prn", Device::printer},  {"PRN:", Device::printer}, {"Lpt1", Device::printer},
      {"lpt3:", Device::printer}, {"nul", Device::nul},     {"NUL:", Device::nul},
      {"Nul", Device::nul},      {"con", Device::con},      {"CON:", Device::con},
      {"prn.txt", Device::none}, {"lpt4", Device::none},    {" prn", Device::none},
      {"", Device::none},        {"nul::", Device::none},   {"console", Device::none},
      {"C:NUL", Device::none},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::device_of(c.name), c.device) << c.name;
  EXPECT_TRUE(platform::is_printer_name("LPT2:"));
}

TEST(TextOutput, NulDiscardsAndConIsStandardOutput) {
  TempTree tree;
  ChangeDir in(tree.root());
  for (const char* name : {"nul", "NUL:"}) {
    platform::TextOutput out;
    ASSERT_TRUE(platform::open_text_output(out, name));
    platform::put_text(out, "gone\n");
    EXPECT_EQ(platform::close_text_output(out), 0);
  }
  testing::internal::CaptureStdout();
  for (const char* name : {"con", "Con:"}) {
    platform::TextOutput out;
    ASSERT_TRUE(platform::open_text_output(out, name));
    platform::put_text(out, "shown\n\f");
    EXPECT_EQ(platform::close_text_output(out), 0);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\r\n\fshown\r\n\f");
  EXPECT_TRUE(tree.files().empty()) << "no file named NUL or CON";
}

TEST(TextOutput, PrinterNamesGoToTheSpooler) {
  TempTree tree;
  ScopedEnv path("PATH", fixture::install_fake_lp(tree.path("bin"), tree.path("printed")).c_str());
  platform::TextOutput out;
  ASSERT_TRUE(platform::open_text_output(out, "PRN"));
  platform::put_text(out, "line\n");
  EXPECT_EQ(platform::close_text_output(out), 0);
  EXPECT_EQ(fixture::text_of(tree.read("printed")), "line\r\n");
}

TEST(TextOutput, SpoolerFailureFailsTheCloseAndAMissingSpoolerTheOpen) {
  TempTree tree;
  {
    ScopedEnv path("PATH",
                   fixture::install_fake_lp(tree.path("bin"), tree.path("printed"), 1).c_str());
    platform::TextOutput out;
    ASSERT_TRUE(platform::open_text_output(out, "prn"));
    platform::put_text(out, "x\n");
    EXPECT_EQ(platform::close_text_output(out), -1);
    EXPECT_EQ(out.what, "prn");
    EXPECT_EQ(out.reason, "lp exited with status 1");
  }
  ScopedEnv path("PATH", tree.path("empty").c_str());
  platform::TextOutput out;
  EXPECT_FALSE(platform::open_text_output(out, "prn"));
  EXPECT_EQ(out.reason, "cannot start the print spooler lp: No such file or directory");
}

// Every name, link and spelling of a guarded file is refused before anything is opened: the file
// keeps its bytes, and nothing is created.
TEST(GuardedFiles, EveryWayToNameABbsFileIsRefused) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("CONFIG.DAT", "config");
  tree.write("DATA/SUBS.DAT", "subs");
  tree.write("DATA/EXTRA.LST", "extra");
  tree.write("MSGS/GENERAL.DAT", "general");
  tree.write("MSGS/GENERAL/1a2b", "body");
  tree.write("OLD.TXT", "an old report");
  std::filesystem::create_symlink("MSGS/GENERAL.DAT", tree.path("LINK.TXT"));
  std::filesystem::create_hard_link(tree.path("DATA/SUBS.DAT"), tree.path("HARD.TXT"));
  platform::clear_guarded_files();
  platform::guard_file("CONFIG.DAT");
  platform::guard_directory("DATA\\", "data directory");
  platform::guard_directory("MSGS\\", "message directory");
  const auto before = tree.files();
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {
      {"CONFIG.DAT", "refused: it is the BBS's file CONFIG.DAT"},
      {"config.dat", "refused: it is the BBS's file CONFIG.DAT"},
      {".\\CONFIG.DAT", "refused: it is the BBS's file CONFIG.DAT"},
      {tree.path("CONFIG.DAT").string(), "refused: it is the BBS's file CONFIG.DAT"},
      {"DATA\\SUBS.DAT", "refused: it is the BBS's file DATA\\SUBS.DAT (in its data directory)"},
      {"data/extra.lst", "refused: it is the BBS's file DATA\\EXTRA.LST (in its data directory)"},
      {"HARD.TXT", "refused: it is the BBS's file DATA\\SUBS.DAT (in its data directory)"},
      {"LINK.TXT",
       "refused: it is the BBS's file MSGS\\GENERAL.DAT (in its message directory)"},
      {"MSGS\\GENERAL\\1A2B",
       "refused: it is the BBS's file MSGS\\GENERAL\\1a2b (in its message directory)"},
      {"DATA", "Is a directory"},
      {"MSGS\\", "Is a directory"},
  };
  for (const auto& c : cases) {
    platform::TextOutput out;
    EXPECT_FALSE(platform::open_text_output(out, c.name)) << c.name;
    EXPECT_EQ(out.reason, c.reason) << c.name;
  }
  EXPECT_EQ(tree.files(), before);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL.DAT")), "general");
  EXPECT_EQ(fixture::text_of(tree.read("DATA/SUBS.DAT")), "subs");

  // A new file in the data directory, and any other file, is no BBS file.
  for (const char* name : {"DATA\\NEW.TXT", "OLD.TXT"}) {
    platform::TextOutput out;
    ASSERT_TRUE(platform::open_text_output(out, name)) << name << ": " << out.reason;
    EXPECT_EQ(platform::close_text_output(out), 0);
  }
  EXPECT_EQ(tree.read("OLD.TXT").size(), 0u);
  platform::clear_guarded_files();
}

TEST(GuardedFiles, FilesReadAreGuardedWhereverTheyLie) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("ELSEWHERE/USER.LST", "users");
  platform::clear_guarded_files();
  platform::File list = platform::open_file("ELSEWHERE\\USER.LST", platform::Access::read_write);
  ASSERT_TRUE(list.is_open());
  platform::guard_open_file(list, "ELSEWHERE\\USER.LST");
  platform::TextOutput out;
  EXPECT_FALSE(platform::open_text_output(out, "elsewhere/user.lst"));
  EXPECT_EQ(out.reason, "refused: it is the BBS's file ELSEWHERE\\USER.LST");
  EXPECT_EQ(fixture::text_of(tree.read("ELSEWHERE/USER.LST")), "users");
  platform::clear_guarded_files();
}

// A directory that holds the current directory (a data directory "") guards its own files, not
// the tree below it.
TEST(GuardedFiles, TheCurrentDirectoryAsDataDirectoryGuardsOnlyItsOwnFiles) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("SUBS.DAT", "subs");
  tree.write("REPORTS/LAST.TXT", "last week");
  platform::clear_guarded_files();
  platform::guard_directory("", "data directory");
  platform::TextOutput out;
  EXPECT_FALSE(platform::open_text_output(out, "SUBS.DAT"));
  EXPECT_EQ(out.reason, "refused: it is the BBS's file SUBS.DAT (in its data directory)");
  ASSERT_TRUE(platform::open_text_output(out, "REPORTS\\LAST.TXT")) << out.reason;
  EXPECT_EQ(platform::close_text_output(out), 0);
  platform::clear_guarded_files();
}

TEST(TextOutput, AFailedWriteRemovesTheFileItCreatedAndNamesTheReason) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("OLD.TXT", "old");
  // Writes past 10 bytes fail (EFBIG) while the limit holds.
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  platform::TextOutput created, existing;
  bool opened = platform::open_text_output(created, "NEW.TXT") &&
                platform::open_text_output(existing, "OLD.TXT");
  platform::put_text(created, std::string(5000, 'x'));
  platform::put_text(existing, std::string(5000, 'x'));
  int created_status = platform::close_text_output(created);
  int existing_status = platform::close_text_output(existing);
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(opened);
  EXPECT_EQ(created_status, -1);
  EXPECT_EQ(created.reason, "File too large (the unfinished file is removed)");
  EXPECT_FALSE(tree.exists("NEW.TXT"));
  EXPECT_EQ(existing_status, -1);
  EXPECT_EQ(existing.reason, "File too large");
  EXPECT_TRUE(tree.exists("OLD.TXT")) << "a file that was there before is not removed";

  platform::TextOutput full;
  ASSERT_TRUE(platform::open_text_output(full, "/dev/full"));
  platform::put_text(full, "x\n");
  EXPECT_EQ(platform::close_text_output(full), -1);
  EXPECT_EQ(full.what, "/dev/full");
  EXPECT_EQ(full.reason, "No space left on device");
}

}  // namespace
