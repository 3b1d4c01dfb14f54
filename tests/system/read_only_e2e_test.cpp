// A read-only board (a backup on read-only media): the BBS's files are there but cannot be opened
// for writing, so every program counts them as missing, with the texts and statuses it has for a
// missing file, and says on standard error that the file exists and why it cannot be opened.
// The board is mounted read-only for the program alone, so this holds whoever runs the tests.
#include <gtest/gtest.h>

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

}  // namespace
