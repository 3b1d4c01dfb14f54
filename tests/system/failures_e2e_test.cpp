// Failures met with the files in place, as built: a host file that opens but whose read fails (an
// I/O error: a link to /proc/self/mem, whose first page no process has mapped), and a standard
// output that cannot be written (/dev/full). Each is one line on standard error and a failing
// status, never the status of a run that went well; what the run did besides stays done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

using fixture::TempTree;

namespace {

// A board each program works on: one base whose pack trims a message.
void board(const TempTree& tree) {
  fixture::write_main_directory(
      tree, "Test BBS", {{.name = "General", .filename = "GENERAL", .max_msgs = 1}});
  tree.write("DATA/DIRS.DAT", fixture::dirs_dat({}));
  tree.write("DATA/CHAINS.DAT", fixture::chains_dat({}));
  tree.write("DATA/GFILE.DAT", fixture::gfile_dat({}));
  tree.write("DATA/USER.LST", fixture::user_lst({{.handle = "ONE"}, {.handle = "TWO"}}));
  tree.write("DATA/GENERAL.SUB",
             fixture::index_file({{.title = "a", .serial = 1}, {.title = "b", .serial = 2}}));
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes({}));
}

// Every regular file below the root that is no link, with its bytes.
std::map<std::string, fixture::Bytes> snapshot(const TempTree& tree) {
  std::map<std::string, fixture::Bytes> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root())) {
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    const std::string rel = std::filesystem::relative(entry.path(), tree.root()).string();
    files[rel] = tree.read(rel);
  }
  return files;
}

// Whether a read of /proc/self/mem at its start fails with EIO here, as Linux has it.
bool process_memory_read_fails() {
  const int fd = ::open("/proc/self/mem", O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  char c;
  const bool eio = ::read(fd, &c, 1) < 0 && errno == EIO;
  ::close(fd);
  return eio;
}

std::string lines_after(const std::string& program, const std::string& line) {
  return program + ": " + line + "\n";
}

TEST(UnreadableHostFile, EveryLoadStopsWithTheReadsReasonAndStatusOne) {
  if (!process_memory_read_fails()) GTEST_SKIP() << "no read of /proc/self/mem fails here";
  const std::string kEio = "Input/output error";
  const struct {
    const char* bin;
    std::vector<std::string> args;
    const char* file;       // the file made a link to /proc/self/mem
    std::string out_ends;   // the end of standard output
    std::string line;       // the line on standard error, after "program: "
  } cases[] = {
      {HALMECK_BIN, {"r.txt"}, "CONFIG.DAT", "CONFIG.DAT NOT FOUND.\n", "CONFIG.DAT: " + kEio},
      {HALMECK_BIN, {"r.txt"}, "DATA/SUBS.DAT", "DATA\\SUBS.DAT NOT FOUND.\n",
       "DATA\\SUBS.DAT (DATA/SUBS.DAT): " + kEio},
      {TESMIK_BIN, {"r.txt"}, "CONFIG.DAT",
       "CONFIG.DAT NOT FOUND.\nThis program must be run from the main BBS directory",
       "CONFIG.DAT: " + kEio},
      {TESMIK_BIN, {"r.txt"}, "DATA/DIRS.DAT", "DATA\\DIRS.DAT NOT FOUND.\n",
       "DATA\\DIRS.DAT (DATA/DIRS.DAT): " + kEio},
      {TESMIK_BIN, {"r.txt"}, "DATA/SUBS.DAT", "DATA\\SUBS.DAT NOT FOUND.\n",
       "DATA\\SUBS.DAT (DATA/SUBS.DAT): " + kEio},
      {TESMIK_BIN, {"r.txt"}, "DATA/CHAINS.DAT", "DATA\\CHAINS.DAT NOT FOUND.\n",
       "DATA\\CHAINS.DAT (DATA/CHAINS.DAT): " + kEio},
      {TESMIK_BIN, {"r.txt"}, "DATA/GFILE.DAT", "DATA\\GFILE.DAT NOT FOUND.\n",
       "DATA\\GFILE.DAT (DATA/GFILE.DAT): " + kEio},
      // The panel's status row, last of the final screen but for the action row and the frame.
      {ORNIVAL_BIN, {}, "CONFIG.DAT", "", "CONFIG.DAT: " + kEio},
      {ORNIVAL_BIN, {"--verbose"}, "CONFIG.DAT", "", "CONFIG.DAT: " + kEio},
      {ORNIVAL_BIN, {"--check"}, "CONFIG.DAT", "", "CONFIG.DAT: " + kEio},
  };
  for (const auto& c : cases) {
    const std::string program = std::filesystem::path(c.bin).filename().string();
    SCOPED_TRACE(program + " with " + c.file + " unreadable");
    TempTree tree;
    board(tree);
    std::filesystem::remove(tree.path(c.file));
    std::filesystem::create_symlink("/proc/self/mem", tree.path(c.file));
    auto before = snapshot(tree);
    auto r = fixture::run_program(c.bin, {.cwd = tree.root(), .args = c.args});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with(c.out_ends)) << r.out;
    if (program == "ornival" && c.args.empty()) {
      EXPECT_NE(r.out.find("CONFIG.DAT NOT FOUND."), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.err, lines_after(program, c.line));
    // Nothing packed, no report written.
    EXPECT_EQ(snapshot(tree), before);
  }
}

// What each program writes on standard output, sent to a full disk: the line says so and a run
// that went well ends with status 1; the files it wrote are the ones it writes when its output
// can be written. A report on CON is the report's own output: its close fails (status 255), said
// once.
TEST(UnwritableOutput, EveryProgramSaysSoAndEndsWithAFailingStatus) {
  const struct {
    const char* bin;
    std::vector<std::string> args;
    std::string input;
    int status;
  } cases[] = {
      {ORNIVAL_BIN, {}, "", 1},  // the final panel
      {ORNIVAL_BIN, {"--verbose"}, "", 1},
      {ORNIVAL_BIN, {"--dry-run", "--verbose"}, "", 1},
      {ORNIVAL_BIN, {"-n"}, "", 1},
      {ORNIVAL_BIN, {"--check"}, "", 1},
      {HALMECK_BIN, {"r.txt"}, "", 1},  // the banner
      {HALMECK_BIN, {}, "r.txt\n", 1},
      {HALMECK_BIN, {"CON"}, "", 255},
      {TESMIK_BIN, {"r.txt"}, "", 1},
      {TESMIK_BIN, {"con:"}, "", 255},
      {DROSTI_BIN, {}, "\nF\nOUT.TXT\n", 1},
      {DROSTI_BIN, {}, "\nF\nCON\n", 255},
      {DROSTI_BIN, {}, "\nQ\n", 1},
  };
  for (const auto& c : cases) {
    const std::string program = std::filesystem::path(c.bin).filename().string();
    std::string args;
    for (const std::string& a : c.args) args += " " + a;
    SCOPED_TRACE(program + args);
    TempTree written, full;
    board(written);
    board(full);
    auto well = fixture::run_program(c.bin, {.cwd = written.root(), .input = c.input,
                                             .args = c.args});
    ASSERT_EQ(well.status, 0) << well.err;
    auto r = fixture::run_program(c.bin, {.cwd = full.root(), .input = c.input, .args = c.args,
                                          .output = "/dev/full"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, lines_after(program, "standard output: No space left on device"));
    EXPECT_EQ(snapshot(full), snapshot(written));
  }
}

// A run that already fails keeps its status, and says that its output failed too.
TEST(UnwritableOutput, AFailingStatusStays) {
  TempTree tree;  // no CONFIG.DAT
  auto r = fixture::run_program(HALMECK_BIN, {.cwd = tree.root(), .args = {"r.txt"},
                                              .output = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "halmeck: CONFIG.DAT: No such file or directory (run it from the BBS's main "
                   "directory, the one that holds CONFIG.DAT)\n"
                   "halmeck: standard output: No space left on device\n");
}

}  // namespace

namespace {

// ornival's 4 says the job was done (with something left or found): output that could not be
// written makes it 1 as it does 0, and the lines of what was left or found still come first.
TEST(UnwritableOutput, OrnivalsDoneWithSomethingLeftBecomesOne) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check"}, std::vector<std::string>{}}) {
    SCOPED_TRACE(args.empty() ? "pack" : args[0]);
    TempTree tree;
    board(tree);
    // A body file that no index names (--check: 4), and the kept message's body missing (a
    // pack moves it as an empty one and says so: 4).
    tree.write("MSGS/77", fixture::Bytes{'x', 0x1A});
    tree.write("DATA/GENERAL.SUB",
               fixture::index_file({{.title = "a", .serial = 1},
                                    {.title = "b", .serial = 2, .type = 0, .stored_as = 5}}));
    TempTree copy;
    board(copy);
    copy.write("MSGS/77", fixture::Bytes{'x', 0x1A});
    copy.write("DATA/GENERAL.SUB", tree.read("DATA/GENERAL.SUB"));
    auto well = fixture::run_program(ORNIVAL_BIN, {.cwd = copy.root(), .args = args});
    ASSERT_EQ(well.status, 4) << well.err;
    auto r = fixture::run_program(ORNIVAL_BIN,
                                  {.cwd = tree.root(), .args = args, .output = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, well.err + lines_after("ornival", "standard output: No space left on device"));
  }
}

}  // namespace

namespace {

// A program started with its standard output closed (`halmeck r.txt >&-`): the first file it
// opens would take descriptor 1, and what it says on standard output would be written into it
// (the banner into the report, the panel into a file of the board). No file gets a byte of it,
// each program does its job as with any output, and the output that went nowhere is the failure.
TEST(ClosedStandardOutput, NoFileTakesItsPlace) {
  const struct {
    const char* bin;
    std::vector<std::string> args;
    std::string input;
  } cases[] = {
      {ORNIVAL_BIN, {}, ""},
      {HALMECK_BIN, {"r.txt"}, ""},
      {TESMIK_BIN, {"r.txt"}, ""},
      {DROSTI_BIN, {}, "\nF\nOUT.TXT\n"},
  };
  for (const auto& c : cases) {
    const std::string program = std::filesystem::path(c.bin).filename().string();
    SCOPED_TRACE(program);
    TempTree written, closed;
    for (const TempTree* tree : {&written, &closed}) {
      board(*tree);
      // Users enough that drosti's count of them fills standard output's buffer while the user
      // list is open, read and write, on the descriptor standard output would have been.
      tree->write("DATA/USER.LST", fixture::user_lst(std::vector<fixture::User>(400)));
    }
    auto well = fixture::run_program(c.bin, {.cwd = written.root(), .input = c.input,
                                             .args = c.args});
    ASSERT_EQ(well.status, 0) << well.err;
    std::vector<std::string> args = {"-c", "exec \"$0\" \"$@\" >&-", c.bin};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = fixture::run_program("/bin/sh", {.cwd = closed.root(), .input = c.input,
                                              .args = args});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, lines_after(program, "standard output: Bad file descriptor"));
    EXPECT_EQ(snapshot(closed), snapshot(written));
  }
}

}  // namespace
