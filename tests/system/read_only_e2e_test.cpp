// Files the programs cannot open at their start. A read-only board (a backup on read-only media):
// the BBS's files are there but cannot be opened for writing, so every program counts them as
// missing, with the texts and statuses it has for a missing file, and says on standard error that
// the file exists and why it cannot be opened. The board is mounted read-only for the program
// alone, so this holds whoever runs the tests. And ornival's other start-up failures.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"
#include "tests/fixture/terminal.h"

using fixture::TempTree;

namespace {

const std::string kReadOnly = "exists but cannot be opened for writing: Read-only file system";

TEST(ReadOnlyBoard, EveryProgramNamesTheFileAndWhy) {
  if (!fixture::read_only_mounts_work()) GTEST_SKIP() << "no read-only mounts here";
  const struct {
    const char* program;
    const char* read_only;  // the directory mounted read-only: "" for the whole board
    std::string input;
    std::string out_ends;   // the end of standard output
    std::string err;
    int status;
  } cases[] = {
      {HALMECK_BIN, "", "r.txt\n", "CONFIG.DAT NOT FOUND.\n",
       "halmeck: CONFIG.DAT: " + kReadOnly + "\n", 1},
      {HALMECK_BIN, "DATA", "r.txt\n", "DATA\\SUBS.DAT NOT FOUND.\n",
       "halmeck: DATA\\SUBS.DAT (DATA/SUBS.DAT): " + kReadOnly + "\n", 1},
      {TESMIK_BIN, "", "r.txt\n",
       "CONFIG.DAT NOT FOUND.\nThis program must be run from the main BBS directory",
       "tesmik: CONFIG.DAT: " + kReadOnly + "\n", 1},
      {TESMIK_BIN, "DATA", "r.txt\n", "DATA\\DIRS.DAT NOT FOUND.\n",
       "tesmik: DATA\\DIRS.DAT (DATA/DIRS.DAT): " + kReadOnly + "\n", 1},
      {DROSTI_BIN, "DATA", "\nF\nOUT.TXT\n", "\nCould not open user list DATA\\USER.LST\n",
       "drosti: DATA\\USER.LST (DATA/USER.LST): " + kReadOnly +
           "\nAbnormal program termination\n",
       3},
      {ORNIVAL_BIN, "", "", " NOT FOUND.",  // on the status row of the final screen
       "ornival: CONFIG.DAT: " + kReadOnly + "\n", 1},
      {ORNIVAL_BIN, "DATA", "", "",
       "ornival: DATA\\SUBS.DAT (DATA/SUBS.DAT): " + kReadOnly + "\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " with " + (*c.read_only ? c.read_only : "all") +
                 " read-only");
    TempTree tree;
    fixture::write_main_directory(tree, "Test BBS", {{.name = "General", .filename = "GENERAL"}});
    tree.write("DATA/DIRS.DAT", fixture::dirs_dat({}));
    tree.write("DATA/USER.LST", fixture::user_lst({{.handle = "ONE"}}));
    auto before = tree.files();
    auto r = fixture::run_with_read_only(c.program, tree.path(c.read_only).string(),
                                         {.cwd = tree.root(), .input = c.input});
    EXPECT_EQ(r.status, c.status);
    ASSERT_GE(r.out.size(), c.out_ends.size());
    if (std::string(c.program) != ORNIVAL_BIN)
      EXPECT_EQ(r.out.substr(r.out.size() - c.out_ends.size()), c.out_ends);
    else
      EXPECT_NE(r.out.find(c.out_ends), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(tree.files(), before);
  }
}

// ornival --check opens every file of the board for reading only: it looks at a board it could
// not write (a backup on read-only media) and tells what it finds there.
TEST(ReadOnlyBoard, OrnivalCheckLooksAtABoardItCannotWrite) {
  if (!fixture::read_only_mounts_work()) GTEST_SKIP() << "no read-only mounts here";
  TempTree tree;
  fixture::write_main_directory(tree, "Test BBS",
                                {{.name = "General", .filename = "GENERAL", .storage_type = 0},
                                 {.name = "Local", .filename = "LOCAL", .storage_type = 1}});
  tree.write("DATA/GENERAL.SUB", fixture::index_file({{.serial = 1, .type = 0, .stored_as = 1}}));
  tree.write("MSGS/1", "a body");
  tree.write("DATA/LOCAL.SUB", fixture::index_file({{.serial = 2, .type = 1, .stored_as = 2}}));
  auto before = tree.files();
  auto r = fixture::run_with_read_only(ORNIVAL_BIN, tree.root().string(),
                                       {.cwd = tree.root(), .args = {"--check"}});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.out, "base 1 (General, GENERAL): ok\nbase 2 (Local, LOCAL): 1 problems\n");
  EXPECT_EQ(r.err, "ornival: base 2 (Local, LOCAL): Message 1: body file missing: "
                   "MSGS\\LOCAL\\2 (MSGS/LOCAL/2) (a pack leaves it where it is)\n");
  EXPECT_EQ(tree.files(), before);
}

// ornival's start-up failures name their file and reason on standard error too; the name of a
// damaged CONFIG.DAT's data directory (5 KB with no NUL, escape codes among it) is shown escaped
// and cut, on the screen as in the line.
TEST(OrnivalStart, ADamagedConfigurationShowsABoundedName) {
  TempTree tree;
  fixture::Bytes cfg = fixture::config_dat("MSGS\\", "DATA\\", "X");
  for (size_t i = 204; i < cfg.size(); ++i)
    cfg[i] = static_cast<uint8_t>(i % 7 == 0 ? 0x1B : 'A' + i % 26);
  tree.write("CONFIG.DAT", cfg);
  auto r = fixture::run_program(ORNIVAL_BIN, {.cwd = tree.root(), .env = {{"LC_ALL", "C"}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.out.find("NOT FOUND."), std::string::npos) << r.out;
  EXPECT_EQ(fixture::lines_of(r.out).size(), 25u) << r.out;
  EXPECT_LT(r.err.size(), 200u) << r.err;
  EXPECT_EQ(r.err.substr(0, 13), "ornival: WXYZ") << "the data directory's first bytes";
  EXPECT_NE(r.err.find("\\x1b"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;

  std::filesystem::remove(tree.path("CONFIG.DAT"));
  r = fixture::run_program(ORNIVAL_BIN, {.cwd = tree.root()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ornival: CONFIG.DAT: No such file or directory (run it from the BBS's main "
                   "directory, the one that holds CONFIG.DAT)\n");
}

}  // namespace
