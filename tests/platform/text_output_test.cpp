// Text outputs: CR LF line ends in files, the printer through the spooler `lp`, NUL and CON, the
// BBS's files that are never written over, and the reasons a failed open or close gives.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/guarded_files.h"
#include "platform/text_output.h"
#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

using fixture::ChangeDir;
using fixture::ScopedEnv;
using fixture::TempTree;

namespace {

// The reason of an output's failure, as its line on standard error gives it; empty when none.
std::string reason_of(const platform::TextOutput& out) {
  return out.failure() ? platform::failure_reason(*out.failure()) : std::string();
}

// The whole of that line after the program's name.
std::string line_of(const platform::TextOutput& out) {
  return out.failure() ? platform::failure_text(*out.failure()) : std::string();
}

TEST(TextOutput, FilesGetCrLfLineEnds) {
  TempTree tree;
  ChangeDir in(tree.root());
  platform::TextOutput out = platform::open_text_output("REPORT.TXT");
  ASSERT_TRUE(out.is_open());
  out.put("a\nb\n\nc");
  out.put("\f");
  EXPECT_TRUE(out.close());
  EXPECT_EQ(fixture::text_of(tree.read("REPORT.TXT")), "a\r\nb\r\n\r\nc\f");

  // An existing file is emptied.
  out = platform::open_text_output("report.txt");
  ASSERT_TRUE(out.is_open());
  out.put("x");
  EXPECT_TRUE(out.close());
  EXPECT_EQ(fixture::text_of(tree.read("REPORT.TXT")), "x");

  out = platform::open_text_output("NODIR\\REPORT.TXT");
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(line_of(out), "NODIR\\REPORT.TXT (NODIR/REPORT.TXT): No such file or directory");
  out = platform::open_text_output(std::string(300, 'n'));
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(reason_of(out), "File name too long");
  EXPECT_EQ(tree.files(), std::vector<std::string>{"REPORT.TXT"});
}

// An output has one owner: a move hands it on (the one moved from takes no text and closes as
// done), and an output that goes out of scope unclosed is closed, its text whole in the file.
TEST(TextOutput, AMoveHandsTheOutputOnAndTheLastOwnerClosesIt) {
  TempTree tree;
  ChangeDir in(tree.root());
  {
    platform::TextOutput first = platform::open_text_output("REPORT.TXT");
    ASSERT_TRUE(first.is_open());
    first.put("a\n");
    platform::TextOutput second = std::move(first);
    EXPECT_FALSE(first.is_open());
    first.put("lost\n");
    EXPECT_TRUE(first.close());
    second.put("b");
    EXPECT_TRUE(second.is_open());
  }
  EXPECT_EQ(fixture::text_of(tree.read("REPORT.TXT")), "a\r\nb");

  platform::TextOutput out = platform::open_text_output("REPORT.TXT");
  out.put("x");
  out = platform::open_text_output("OTHER.TXT");  // the first one is closed by the assignment
  out.put("y");
  EXPECT_TRUE(out.close());
  EXPECT_TRUE(out.close()) << "a closed output closes again without failing";
  EXPECT_EQ(fixture::text_of(tree.read("REPORT.TXT")), "x");
  EXPECT_EQ(fixture::text_of(tree.read("OTHER.TXT")), "y");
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
      {"C:NUL", Device::none},   {"nul ", Device::nul},     {"PRN :", Device::printer},
      {"con: ", Device::con},    {"lpt1  ", Device::printer}, {"   ", Device::none},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::device_of(c.name), c.device) << c.name;
  EXPECT_TRUE(platform::is_printer_name("LPT2:"));
}

// What CON shows on a UTF-8 terminal: code page 437 graphics for every byte that is neither
// printable ASCII nor a line or page control.
TEST(TextOutput, TerminalTextShowsCodePage437InUtf8) {
  const struct {
    std::string cp437, shown;
  } cases[] = {
      {"Plain text 0-9 ~", "Plain text 0-9 ~"},
      {"\r\n\f\t", "\r\n\f\t"},
      {"Caf\x82", "Caf\u00e9"},
      {"\xda\xc4\xbf\xb3\xc0\xd9", "\u250c\u2500\u2510\u2502\u2514\u2518"},
      {"\xc9\xcd\xbb\xba\xc8\xbc", "\u2554\u2550\u2557\u2551\u255a\u255d"},
      {"\xb0\xdb\xe1\xe3\xf8\xfd\xff", "\u2591\u2588\u00df\u03c0\u00b0\u00b2\u00a0"},
      {"\x80\x9b\xa8\xae", "\u00c7\u00a2\u00bf\u00ab"},
      {std::string("\x1b[2J\x07\x08\x00\x7f", 8), "\u2190[2J\u2022\u25d8 \u2302"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::terminal_text(c.cp437), c.shown) << c.cp437;
}

TEST(TextOutput, NulDiscardsAndConIsStandardOutput) {
  TempTree tree;
  ChangeDir in(tree.root());
  for (const char* name : {"nul", "NUL:"}) {
    platform::TextOutput out = platform::open_text_output(name);
    ASSERT_TRUE(out.is_open());
    out.put("gone\n");
    EXPECT_TRUE(out.close());
  }
  testing::internal::CaptureStdout();
  for (const char* name : {"con", "Con:"}) {
    platform::TextOutput out = platform::open_text_output(name);
    ASSERT_TRUE(out.is_open());
    out.put("shown\n\f");
    EXPECT_TRUE(out.close());
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\r\n\fshown\r\n\f");
  EXPECT_TRUE(tree.files().empty()) << "no file named NUL or CON";
}

TEST(TextOutput, PrinterNamesGoToTheSpooler) {
  TempTree tree;
  ScopedEnv path("PATH", fixture::install_fake_lp(tree.path("bin"), tree.path("printed")).c_str());
  platform::TextOutput out = platform::open_text_output("PRN");
  ASSERT_TRUE(out.is_open());
  out.put("line\n");
  EXPECT_TRUE(out.close());
  EXPECT_EQ(fixture::text_of(tree.read("printed")), "line\r\n");
}

TEST(TextOutput, SpoolerFailureFailsTheCloseAndAMissingSpoolerTheOpen) {
  TempTree tree;
  {
    ScopedEnv path("PATH",
                   fixture::install_fake_lp(tree.path("bin"), tree.path("printed"), 1).c_str());
    platform::TextOutput out = platform::open_text_output("prn");
    ASSERT_TRUE(out.is_open());
    out.put("x\n");
    EXPECT_FALSE(out.close());
    EXPECT_EQ(line_of(out), "prn: lp exited with status 1");
  }
  ScopedEnv path("PATH", tree.path("empty").c_str());
  platform::TextOutput out = platform::open_text_output("prn");
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(reason_of(out), "cannot start the print spooler lp: No such file or directory");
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
    platform::TextOutput out = platform::open_text_output(c.name);
    EXPECT_FALSE(out.is_open()) << c.name;
    EXPECT_EQ(reason_of(out), c.reason) << c.name;
  }
  EXPECT_EQ(tree.files(), before);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL.DAT")), "general");
  EXPECT_EQ(fixture::text_of(tree.read("DATA/SUBS.DAT")), "subs");

  // A new file in the data directory, and any other file, is no BBS file.
  for (const char* name : {"DATA\\NEW.TXT", "OLD.TXT"}) {
    platform::TextOutput out = platform::open_text_output(name);
    ASSERT_TRUE(out.is_open()) << name << ": " << reason_of(out);
    EXPECT_TRUE(out.close());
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
  platform::TextOutput out = platform::open_text_output("elsewhere/user.lst");
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(reason_of(out), "refused: it is the BBS's file ELSEWHERE\\USER.LST");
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
  platform::TextOutput out = platform::open_text_output("SUBS.DAT");
  EXPECT_FALSE(out.is_open());
  EXPECT_EQ(reason_of(out), "refused: it is the BBS's file SUBS.DAT (in its data directory)");
  out = platform::open_text_output("REPORTS\\LAST.TXT");
  ASSERT_TRUE(out.is_open()) << reason_of(out);
  EXPECT_TRUE(out.close());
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
  platform::TextOutput created = platform::open_text_output("NEW.TXT");
  platform::TextOutput existing = platform::open_text_output("OLD.TXT");
  bool opened = created.is_open() && existing.is_open();
  created.put(std::string(5000, 'x'));
  existing.put(std::string(5000, 'x'));
  bool created_closed = created.close();
  bool existing_closed = existing.close();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(created_closed);
  EXPECT_EQ(reason_of(created), "File too large (the unfinished file is removed)");
  EXPECT_FALSE(tree.exists("NEW.TXT"));
  EXPECT_FALSE(existing_closed);
  EXPECT_EQ(reason_of(existing), "File too large");
  // The system's reason is kept as the close found it; the program's words only where they add.
  ASSERT_TRUE(created.failure() && existing.failure());
  EXPECT_EQ(created.failure()->error, EFBIG);
  EXPECT_EQ(existing.failure()->error, EFBIG);
  EXPECT_EQ(existing.failure()->reason, "");
  EXPECT_TRUE(tree.exists("OLD.TXT")) << "a file that was there before is not removed";

  platform::TextOutput full = platform::open_text_output("/dev/full");
  ASSERT_TRUE(full.is_open());
  full.put("x\n");
  EXPECT_FALSE(full.close());
  EXPECT_EQ(line_of(full), "/dev/full: No space left on device");
}

}  // namespace
