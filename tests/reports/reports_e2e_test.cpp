// halmeck and tesmik run as built, from temporary BBS main directories, with the answer piped in;
// the report files they leave are compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"
#include "tests/reports/expected.h"

using fixture::RunOptions;
using fixture::TempTree;

namespace {

// The banner before the question, all a run shows when the destination is an argument.
const std::string kHalmeckHead =
    "Welcome to Halmeck.\n"
    "A part of the WWIV sysop suite, written by its authors.\n"
    "This program is for use with WWIV 4.xx\n"
    "Questions and reports of trouble go to the suite's authors,\n"
    "through the suite's project pages.\n"
    "Halmeck is program 2 of the four in the suite.\n\n";
// The question ends in "?" with no line end, so whatever a run prints next follows on the same
// line, as in "?Cannot access printer".
const std::string kHalmeckBanner = kHalmeckHead + expected::kBanner;

// Turns expected text into what an output writes. It puts a CR before every LF, so its input must
// have bare LFs; a form feed passes unchanged.
std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Must stay above kGeneralReport, which is built from it: constants of one file that are set up at
// run time are set up in the order of their definitions.
const std::string kHeading =
    "Base  ReadSL  PostSL AR Name                                      Age  MaxMsg\n";

// One base with mask 0x0004, bit 2, which the report shows as the letter C.
void board(const TempTree& tree) {
  fixture::write_main_directory(tree, "Test BBS",
                                {{.name = "General", .filename = "GENERAL", .read_sl = 10,
                                  .post_sl = 20, .min_age = 0, .max_msgs = 50, .ar = 0x0004}});
}

// "General" and 33 blanks fill the 40-column name field. The form feed at the end is the program's
// own addition: the body that halmeck_report returns ends after its last line.
const std::string kGeneralReport =
    "Message base listing for Test BBS\n\n" + kHeading +
    "  1     10      20   C  General" + std::string(33, ' ') + "    0    50\n\f";

// Runs halmeck in the tree's root, where it looks for CONFIG.DAT. The input is piped as it stands,
// so an answer has to bring its own line end.
fixture::RunResult halmeck(const TempTree& tree, const std::string& input,
                           std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions o{.cwd = tree.root(), .input = input, .env = std::move(env)};
  return fixture::run_program(HALMECK_BIN, o);
}

TEST(HalmeckRun, ReportToAFileIsByteExact) {
  TempTree tree;
  board(tree);
  auto r = halmeck(tree, "report.txt\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kHalmeckBanner);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(fixture::text_of(tree.read("report.txt")), crlf(kGeneralReport));
}

TEST(HalmeckRun, EmptyAnswerPrintsThroughLp) {
  TempTree tree;
  board(tree);
  // The returned string is the PATH under which a run finds the fake lp; what the run prints lands
  // in "printed".
  std::string path = fixture::install_fake_lp(tree.path("bin"), tree.path("printed"));
  auto r = halmeck(tree, "\n", {{"PATH", path}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fixture::text_of(tree.read("printed")), crlf(kGeneralReport));

  // A spooler that fails makes the close fail: status 255, nothing printed about it.
  path = fixture::install_fake_lp(tree.path("bin"), tree.path("printed"), 1);
  r = halmeck(tree, "\n", {{"PATH", path}});
  // Status 255 belongs to an output that opened and then failed; one that cannot be opened at all
  // gives 1.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kHalmeckBanner);
}

// No bases is not a failure: the report is the title, the headings and the closing form feed, with
// status 0.
TEST(HalmeckRun, EmptySubsStillGetsHeadings) {
  TempTree tree;
  fixture::write_main_directory(tree, "Empty", {});
  auto r = halmeck(tree, "report.txt\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fixture::text_of(tree.read("report.txt")),
            crlf("Message base listing for Empty\n\n" + kHeading + "\f"));
}

// An answer of blanks is not the empty answer: it is a name, one of blanks only, which DOS takes
// for no file. Nothing is printed or written.
TEST(HalmeckRun, BlankAnswerIsNotThePrinter) {
  TempTree tree;
  board(tree);
  std::string path = fixture::install_fake_lp(tree.path("bin"), tree.path("printed"));
  // Taken after the fake lp is installed, so its files are in both lists and only something
  // printed or written by the run could make a difference.
  auto before = tree.files();
  auto r = halmeck(tree, "   \n", {{"PATH", path}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kHalmeckBanner + "Cannot access printer\n");
  // Four blanks stand between the colons: the one that follows the program's name, then the three
  // of the answer.
  EXPECT_EQ(r.err, "halmeck:    : not a DOS file name: a name of blanks only\n");
  EXPECT_EQ(tree.files(), before);
}

TEST(HalmeckRun, FailuresPrintTheirWordsWriteNothingAndExitOne) {
  struct Case {
    const char* name;
    void (*setup)(const TempTree&);
    std::string input;
    std::string out;
    std::string err;
  } cases[] = {
      {"no CONFIG.DAT", [](const TempTree&) {}, "r.txt\n", "CONFIG.DAT NOT FOUND.\n",
       "halmeck: CONFIG.DAT: No such file or directory (run it from the BBS's main directory, "
       "the one that holds CONFIG.DAT)\n"},
      {"no SUBS.DAT",
       [](const TempTree& t) { t.write("CONFIG.DAT", fixture::config_dat("MSGS\\", "DATA\\", "X")); },
       "r.txt\n", "DATA\\SUBS.DAT NOT FOUND.\n",
       "halmeck: DATA\\SUBS.DAT (DATA/SUBS.DAT): No such file or directory\n"},
      {"missing directory", board, "NODIR\\r.txt\n", kHalmeckBanner + "Cannot access printer\n",
       "halmeck: NODIR\\r.txt (NODIR/r.txt): No such file or directory\n"},
      {"a directory", board, "DATA\n", kHalmeckBanner + "Cannot access printer\n",
       "halmeck: DATA: Is a directory\n"},
      {"a 300-character name", board, std::string(300, 'r') + "\n",
       kHalmeckBanner + "Cannot access printer\n",
       "halmeck: " + std::string(77, 'r') + "...: File name too long\n"},
      {"input ends", board, "", kHalmeckBanner,
       "halmeck: standard input: ended before the report's destination was given\n"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    c.setup(tree);
    auto before = tree.files();
    auto r = halmeck(tree, c.input);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(tree.files(), before) << c.name;
  }
}

// Every file of the board, with its bytes.
std::map<std::string, fixture::Bytes> snapshot(const TempTree& tree) {
  // Holds the bytes as well as the names, so a file that was emptied or rewritten in place shows
  // up too, which a list of names would miss.
  std::map<std::string, fixture::Bytes> files;
  for (const std::string& f : tree.files()) files[f] = tree.read(f);
  return files;
}

// The board with the tables tesmik reads too, empty.
void full_board(const TempTree& tree) {
  // tesmik stops at the first table it cannot find, so these three files must exist even with no
  // records in them.
  board(tree);
  tree.write("DATA/DIRS.DAT", fixture::dirs_dat({}));
  tree.write("DATA/CHAINS.DAT", fixture::chains_dat({}));
  tree.write("DATA/GFILE.DAT", fixture::gfile_dat({}));
}

// A board with a base's index and data file, and links to two of its files from the main
// directory.
void linked_board(const TempTree& tree) {
  full_board(tree);
  tree.write("DATA/GENERAL.SUB", fixture::index_file({}));
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes({}));
  tree.write("MSGS/GENERAL/1f", "a body");
  // The target of the symbolic link is relative and is resolved from the directory that holds the
  // link, the tree's root.
  std::filesystem::create_symlink("MSGS/GENERAL.DAT", tree.path("SOFT.TXT"));
  // A hard link is the same file under a second name, with nothing in its path that points to
  // SUBS.DAT. Refusing it takes a comparison of the files themselves, not of their names.
  std::filesystem::create_hard_link(tree.path("DATA/SUBS.DAT"), tree.path("HARD.TXT"));
}

TEST(ReportRuns, TheBbsFilesAreNeverTheReport) {
  // SUBS.DAT is expected without the "(in its data directory)" note that GENERAL.SUB gets: both
  // programs read SUBS.DAT themselves, while GENERAL.SUB is refused for the directory it lies in.
  const std::string subs = "the BBS's file DATA\\SUBS.DAT";
  const struct {
    std::string answer;
    std::string what;    // as the line on standard error names it
    std::string file;    // what the refusal says it is
  } cases[] = {
      {"CONFIG.DAT", "CONFIG.DAT", "the BBS's file CONFIG.DAT"},
      {"config.dat", "config.dat (CONFIG.DAT)", "the BBS's file CONFIG.DAT"},
      {"DATA\\SUBS.DAT", "DATA\\SUBS.DAT (DATA/SUBS.DAT)", subs},
      {"data/subs.dat", "data/subs.dat (DATA/SUBS.DAT)", subs},
      {"HARD.TXT", "HARD.TXT", subs},
      {"DATA\\GENERAL.SUB", "DATA\\GENERAL.SUB (DATA/GENERAL.SUB)",
       "the BBS's file DATA\\GENERAL.SUB (in its data directory)"},
      {"SOFT.TXT", "SOFT.TXT", "the BBS's file MSGS\\GENERAL.DAT (in its message directory)"},
      {"msgs\\general\\1F", "msgs\\general\\1F (MSGS/GENERAL/1f)",
       "the BBS's file MSGS\\GENERAL\\1f (in its message directory)"},
      // Trailing blanks of a name and of its extension go, as under DOS.
      {"CONFIG.DAT ", "CONFIG.DAT  (CONFIG.DAT)", "the BBS's file CONFIG.DAT"},
      {"Config .Dat  ", "Config .Dat   (CONFIG.DAT)", "the BBS's file CONFIG.DAT"},
      {"DATA \\SUBS.DAT ", "DATA \\SUBS.DAT  (DATA/SUBS.DAT)", subs},
  };
  for (const char* bin : {HALMECK_BIN, TESMIK_BIN}) {
    const std::string program = std::filesystem::path(bin).filename().string();
    for (const auto& c : cases) {
      SCOPED_TRACE(program + " " + c.answer);
      // Each case gets a tree of its own, so a file damaged in one cannot hide or cause a failure
      // in the next.
      TempTree tree;
      linked_board(tree);
      auto before = snapshot(tree);
      auto r = fixture::run_program(bin, {.cwd = tree.root(), .input = c.answer + "\n"});
      EXPECT_EQ(r.status, 1);
      // The two programs have different banners, so only the last 23 characters are compared, the
      // length of the expected text. The output must be at least that long: with less, the
      // subtraction wraps and substr throws.
      EXPECT_EQ(r.out.substr(r.out.size() - 23), "?Cannot access printer\n");
      EXPECT_EQ(r.err, program + ": " + c.what + ": refused: it is " + c.file + "\n");
      EXPECT_EQ(snapshot(tree), before);
    }
    // The absolute path too.
    TempTree tree;
    linked_board(tree);
    auto r = fixture::run_program(
        bin, {.cwd = tree.root(), .input = tree.path("DATA/SUBS.DAT").string() + "\n"});
    EXPECT_EQ(r.status, 1);
    // Only part of the line is compared, because the path in front of it is that of a temporary
    // tree and differs from run to run.
    EXPECT_NE(r.err.find("refused: it is " + subs), std::string::npos) << r.err;
  }
}

// Neither device may leave a file called NUL or CON in the tree. NUL takes the report and shows
// nothing beyond the banner; CON shows it right after the question, with the same CR LF line ends
// and form feed as in a file.
TEST(HalmeckRun, NulDiscardsAndConPrintsOnStandardOutput) {
  for (const char* answer : {"nul", "NUL:", "Nul"}) {
    TempTree tree;
    board(tree);
    auto before = tree.files();
    auto r = halmeck(tree, std::string(answer) + "\n");
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, kHalmeckBanner) << answer;
    EXPECT_EQ(tree.files(), before) << answer;
  }
  for (const char* answer : {"CON", "con:"}) {
    TempTree tree;
    board(tree);
    auto before = tree.files();
    auto r = halmeck(tree, std::string(answer) + "\n");
    EXPECT_EQ(r.status, 0) << answer;
    EXPECT_EQ(r.out, kHalmeckBanner + crlf(kGeneralReport)) << answer;
    EXPECT_EQ(tree.files(), before) << answer;
  }
}

TEST(HalmeckRun, AFailedWriteSaysWhyAndLeavesNoReport) {
  TempTree tree;
  board(tree);
  // This device can be opened and refuses the data with ENOSPC, so the failure comes after the
  // open and the status is 255, without the words about the printer.
  auto r = halmeck(tree, "/dev/full\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kHalmeckBanner);
  EXPECT_EQ(r.err, "halmeck: /dev/full: No space left on device\n");

  // A disk that takes no more: the report file that was begun is removed.
  auto before = tree.files();
  // A limit of 0 blocks makes the first write to a file fail. Going over the limit also raises
  // SIGXFSZ, which would kill the program; a signal ignored by the shell stays ignored across
  // exec, so the write returns EFBIG instead. The program's path is the argument after the script
  // and so becomes $0.
  r = fixture::run_program("/bin/sh", {.cwd = tree.root(), .input = "report.txt\n",
                                       .args = {"-c", "trap '' XFSZ; ulimit -f 0; exec \"$0\"",
                                                HALMECK_BIN}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "halmeck: report.txt: File too large (the unfinished file is removed)\n");
  EXPECT_EQ(tree.files(), before);
}

// A CONFIG.DAT whose data directory is 5 KB of bytes with no NUL, escape codes among them.
TEST(ReportRuns, ADamagedConfigurationShowsABoundedName) {
  for (const char* bin : {HALMECK_BIN, TESMIK_BIN}) {
    TempTree tree;
    fixture::Bytes cfg = fixture::config_dat("MSGS\\", "DATA\\", "X");
    // No byte from 204 to the end is zero, so the name stored there never meets a terminator. Byte
    // 204 becomes 'W' (204 % 26 is 22), and byte 210, a multiple of 7, becomes an escape.
    for (size_t i = 204; i < cfg.size(); ++i) cfg[i] = static_cast<uint8_t>(i % 7 == 0 ? 0x1B : 'A' + i % 26);
    tree.write("CONFIG.DAT", cfg);
    auto r = fixture::run_program(bin, {.cwd = tree.root(), .input = "r.txt\n"});
    EXPECT_EQ(r.status, 1) << bin;
    const size_t end = r.out.find(" NOT FOUND.\n");
    ASSERT_NE(end, std::string::npos) << bin;
    // The name is the first thing printed, so the place where the words after it begin is also its
    // length as shown.
    EXPECT_EQ(end, 80u) << "the name escaped and cut at 80: " << r.out;
    // A raw escape byte would reach the terminal as a control code, so none may be left in the
    // name.
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << bin;
    EXPECT_LT(r.err.size(), 200u) << r.err;
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
  }
}

TEST(HalmeckRun, LowerCaseTreeAndMappedDrivePaths) {
  TempTree tree;
  // The configuration names its directories in upper case on drive C:, while the tree is lower
  // case. With BBS_DRIVE_C set to the tree's "c", C:\BBS\DATA\SUBS.DAT has to be found as
  // c/bbs/data/subs.dat.
  tree.write("c/bbs/config.dat", fixture::config_dat("C:\\BBS\\MSGS\\", "C:\\BBS\\DATA\\", "Test BBS"));
  tree.write("c/bbs/data/subs.dat",
             fixture::subs_dat({{.name = "General", .filename = "GENERAL", .read_sl = 10,
                                 .post_sl = 20, .max_msgs = 50, .ar = 0x0004}}));
  RunOptions o{.cwd = tree.path("c/bbs"), .input = "report.txt\n",
               .env = {{"BBS_DRIVE_C", tree.path("c").string()}}};
  auto r = fixture::run_program(HALMECK_BIN, o);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fixture::text_of(tree.read("c/bbs/report.txt")), crlf(kGeneralReport));

  // Without the mapping the composed DOS path is reported, and the variable to set is named.
  o.unset = {"BBS_DRIVE_C", "BBS_DRIVE_c"};
  // Drops the mapping that the first run was given.
  o.env.clear();
  r = fixture::run_program(HALMECK_BIN, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "C:\\BBS\\DATA\\SUBS.DAT NOT FOUND.\n");
  EXPECT_EQ(r.err, "halmeck: C:\\BBS\\DATA\\SUBS.DAT: No such file or directory: set BBS_DRIVE_C "
                   "to the directory that holds drive C: on this system\n");
}

TEST(ReportRuns, ArgumentsReadNothing) {
  for (const char* bin : {HALMECK_BIN, TESMIK_BIN}) {
    TempTree tree;  // no CONFIG.DAT: a program that read anything would say so
    auto r = fixture::run_program(bin, {.cwd = tree.root(), .args = {"--version"}});
    EXPECT_EQ(r.status, 0) << bin;
    EXPECT_NE(r.out.find(SUITE_VERSION), std::string::npos) << bin;
    r = fixture::run_program(bin, {.cwd = tree.root(), .args = {"-x"}});
    EXPECT_EQ(r.status, 2) << bin;
    EXPECT_EQ(r.out, "") << bin;
    const std::string name = std::filesystem::path(bin).filename().string();
    EXPECT_EQ(r.err, name + ": unrecognized option '-x'\nTry '" + name + " --help'.\n");
  }
}

TEST(TesmikRun, ReportToAFileAndItsFailures) {
  TempTree tree;
  fixture::write_main_directory(tree, "Test BBS", {});
  tree.write("DATA/DIRS.DAT", fixture::dirs_dat({}));
  tree.write("DATA/CHAINS.DAT", fixture::chains_dat({}));
  tree.write("DATA/GFILE.DAT", fixture::gfile_dat({}));
  auto r = fixture::run_program(TESMIK_BIN, {.cwd = tree.root(), .input = "ar.txt\n"});
  EXPECT_EQ(r.status, 0);
  // Twenty characters are the first line with its line end, 19, and the first letter of the next.
  EXPECT_EQ(r.out.substr(0, 20), "Welcome to Tesmik.\nA");
  std::string report = fixture::text_of(tree.read("ar.txt"));
  // Two for the empty first line, 32 for the title and four for the two line ends after it make
  // 38.
  EXPECT_EQ(report.substr(0, 38), "\r\nComplete AR Listing for Test BBS\r\n\r\n");
  EXPECT_EQ(report.back(), '\f');
  // Every one of 17 groups x 4 sections is empty.
  size_t nones = 0;
  // An empty section is "none" followed by two blank lines. The label of the last group is "none"
  // as well, but text follows directly on the next line, so it is not counted.
  for (size_t p = 0; (p = report.find("none\r\n\r\n\r\n", p)) != std::string::npos; ++p) ++nones;
  EXPECT_EQ(nones, 17u * 4u);

  // Tables load DIRS, SUBS, CHAINS, GFILE in that order: the first missing one is named.
  tree.write("DATA/DIRS.DAT", "");
  std::filesystem::remove(tree.path("DATA/CHAINS.DAT"));
  std::filesystem::remove(tree.path("DATA/GFILE.DAT"));
  r = fixture::run_program(TESMIK_BIN, {.cwd = tree.root(), .input = "ar2.txt\n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "DATA\\CHAINS.DAT NOT FOUND.\n");
  EXPECT_EQ(r.err, "tesmik: DATA\\CHAINS.DAT (DATA/CHAINS.DAT): No such file or directory\n");
  EXPECT_FALSE(tree.exists("ar2.txt"));

  TempTree empty;
  r = fixture::run_program(TESMIK_BIN, {.cwd = empty.root(), .input = "ar.txt\n"});
  EXPECT_EQ(r.status, 1);
  // Unlike halmeck, tesmik adds a second line when CONFIG.DAT is missing, and that line has no
  // line end.
  EXPECT_EQ(r.out, "CONFIG.DAT NOT FOUND.\nThis program must be run from the main BBS directory");
}

// The programs put this name in front of their lines on standard error, and head_of chooses the
// banner by it, so the binaries must be built as "halmeck" and "tesmik".
std::string program_of(const char* bin) { return std::filesystem::path(bin).filename().string(); }

// The banner a program shows before its question.
std::string head_of(const char* bin) {
  if (program_of(bin) == "halmeck") return kHalmeckHead;
  return "Welcome to Tesmik.\n"
         "A part of the WWIV sysop suite, written by its authors.\n"
         "This program is for use with WWIV 4.xx\n"
         "Questions and reports of trouble go to the suite's authors,\n"
         "through the suite's project pages.\n"
         "Tesmik is program 3 of the four in the suite.\n\n";
}

// The report a program writes on the full board, as the answer to its question.
std::string reference_report(const char* bin) {
  // Works in a tree of its own, so callers can compare with it without a ref.txt turning up in
  // their lists of files. The text has the CR LF ends of the file already and must not go through
  // crlf again.
  TempTree tree;
  full_board(tree);
  auto r = fixture::run_program(bin, {.cwd = tree.root(), .input = "ref.txt\n"});
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns one.
  EXPECT_EQ(r.status, 0) << bin;
  return fixture::text_of(tree.read("ref.txt"));
}

// The argument is taken as the answer, with every rule of the answer, and the question is not
// asked: standard input is never read.
TEST(ReportRuns, TheDestinationGivenAsAnArgumentIsTheAnswerToTheQuestion) {
  // An empty argument is still an argument and means the printer, just as an empty answer does.
  // The DOS path through DATA\.. ends up in the root, and the new file keeps the letter case it
  // was given.
  const struct {
    const char* what;
    std::string arg;
    int status;
    std::string report_in;  // a file of the tree ("printed": through lp), "stdout", or "" for none
    std::string err;        // after "program: "
  } cases[] = {
      {"a file", "report.txt", 0, "report.txt", ""},
      {"a file by a DOS path", "DATA\\..\\Report.Txt", 0, "Report.Txt", ""},
      {"the printer, as Return alone", "", 0, "printed", ""},
      {"the printer by name", "LPT1:", 0, "printed", ""},
      {"CON", "con", 0, "stdout", ""},
      {"NUL", "NUL", 0, "", ""},
      {"one of the BBS's files", "config.dat", 1, "",
       "config.dat (CONFIG.DAT): refused: it is the BBS's file CONFIG.DAT\n"},
      {"a folder that does not exist", "NODIR\\r.txt", 1, "",
       "NODIR\\r.txt (NODIR/r.txt): No such file or directory\n"},
      {"a name DOS would not take", "R*.TXT", 1, "",
       "R*.TXT: not a DOS file name: \"*\" is not allowed in a name\n"},
      {"a directory", "DATA", 1, "", "DATA: Is a directory\n"},
  };
  for (const char* bin : {HALMECK_BIN, TESMIK_BIN}) {
    const std::string report = reference_report(bin);
    for (const auto& c : cases) {
      SCOPED_TRACE(program_of(bin) + ": " + c.what);
      TempTree tree;
      full_board(tree);
      const std::string path = fixture::install_fake_lp(tree.path("bin"), tree.path("printed"));
      auto files = tree.files();
      // The input holds an answer that must not be used: if a program read it, other.txt would
      // appear in the tree and the last check would fail.
      auto r = fixture::run_program(bin, {.cwd = tree.root(), .input = "other.txt\n",
                                          .env = {{"PATH", path}}, .args = {c.arg}});
      EXPECT_EQ(r.status, c.status);
      // The expected text is the banner without the question. The words about the printer follow
      // for status 1, and the report itself only for CON.
      EXPECT_EQ(r.out, head_of(bin) + (c.status == 1 ? "Cannot access printer\n" : "") +
                           (c.report_in == "stdout" ? report : ""));
      EXPECT_EQ(r.err, c.err.empty() ? "" : program_of(bin) + ": " + c.err);
      if (!c.report_in.empty() && c.report_in != "stdout") {
        files.push_back(c.report_in);
        // The new name is put in its sorted place because the list is compared with tree.files()
        // element by element.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(fixture::text_of(tree.read(c.report_in)), report);
      }
      EXPECT_EQ(tree.files(), files);
    }
  }
}

TEST(ReportRuns, ASecondDestinationIsAnExtraOperand) {
  for (const char* bin : {HALMECK_BIN, TESMIK_BIN}) {
    TempTree tree;
    full_board(tree);
    auto files = tree.files();
    auto r = fixture::run_program(bin, {.cwd = tree.root(), .input = "other.txt\n",
                                        .args = {"a.txt", "b.txt"}});
    EXPECT_EQ(r.status, 2) << bin;
    EXPECT_EQ(r.out, "") << bin;
    EXPECT_EQ(r.err, program_of(bin) + ": extra operand 'b.txt'\nTry '" + program_of(bin) +
                         " --help'.\n");
    EXPECT_EQ(tree.files(), files) << bin;
  }
}

// Input that ends before the answer says so; a last line without its line end is an answer.
TEST(ReportRuns, InputEndingBeforeTheAnswerSaysSo) {
  for (const char* bin : {HALMECK_BIN, TESMIK_BIN}) {
    SCOPED_TRACE(program_of(bin));
    TempTree tree;
    full_board(tree);
    auto files = tree.files();
    // No input is given, so the program reaches the end of standard input at its question. The
    // banner and the question are already printed by then.
    auto r = fixture::run_program(bin, {.cwd = tree.root()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, head_of(bin) + expected::kBanner);
    EXPECT_EQ(r.err, program_of(bin) +
                         ": standard input: ended before the report's destination was given\n");
    EXPECT_EQ(tree.files(), files);

    // The same end of input, but after some characters: these count as the whole answer.
    r = fixture::run_program(bin, {.cwd = tree.root(), .input = "last.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(fixture::text_of(tree.read("last.txt")), reference_report(bin));
  }
}

// What DOS would not take as a file's name gets what a name in a missing folder gets: the same
// words, the same status, nothing created; the line on standard error says why.
TEST(ReportRuns, NamesDosWouldNotTakeAreRefusedLikeAMissingFolder) {
  // A colon is taken as a drive's only after a single letter at the start: "AB:C.TXT" has two
  // letters before it, and in "C:\WWIV\A:B" the second colon is the one at fault.
  const std::string colon = "\":\" only follows a drive letter";
  const struct {
    // An empty "shown" means that the name appears as typed; only control bytes are shown escaped.
    // The literal with \x01 is written in two pieces because the B after it is a hexadecimal digit
    // and would be read as part of the escape.
    std::string answer, shown, fault;
  } cases[] = {
      {"REP*.TXT", "", "\"*\" is not allowed in a name"},
      {"REP?.TXT", "", "\"?\" is not allowed in a name"},
      {"DATA\\*.*", "", "\"*\" is not allowed in a name"},
      {"A|B.TXT", "", "\"|\" is not allowed in a name"},
      {"A<B", "", "\"<\" is not allowed in a name"},
      {"A>B", "", "\">\" is not allowed in a name"},
      {"A\"B", "", "\"\"\" is not allowed in a name"},
      {"A+B.TXT", "", "\"+\" is not allowed in a name"},
      {"A=B.TXT", "", "\"=\" is not allowed in a name"},
      {"A;B.TXT", "", "\";\" is not allowed in a name"},
      {"A,B.TXT", "", "\",\" is not allowed in a name"},
      {"[A].TXT", "", "\"[\" is not allowed in a name"},
      {"A\x01" "B.TXT", "A\\x01B.TXT", "the byte 0x01 is not allowed in a name"},
      {"A\tB.TXT", "A\\x09B.TXT", "the byte 0x09 is not allowed in a name"},
      {"AB:C.TXT", "", colon},
      {"C:\\WWIV\\A:B", "", colon},
      {"REPORT.TXT.OLD", "", "more than one \".\" in a name"},
      {".TXT", "", "nothing before the \".\" of a name"},
  };
  for (const char* bin : {HALMECK_BIN, TESMIK_BIN}) {
    // One tree serves all the cases of a program, which works because none of them may add a file.
    TempTree tree;
    full_board(tree);
    auto files = tree.files();
    // The yardstick for the cases below: status and standard output are compared with this run and
    // not with texts written out again. The assertion after it stops the test if the yardstick
    // itself is off.
    auto missing = fixture::run_program(bin, {.cwd = tree.root(), .input = "NODIR\\R.TXT\n"});
    ASSERT_EQ(missing.status, 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(program_of(bin) + " " + c.answer);
      auto r = fixture::run_program(bin, {.cwd = tree.root(), .input = c.answer + "\n"});
      EXPECT_EQ(r.status, missing.status);
      EXPECT_EQ(r.out, missing.out);
      EXPECT_EQ(r.err, program_of(bin) + ": " + (c.shown.empty() ? c.answer : c.shown) +
                           ": not a DOS file name: " + c.fault + "\n");
      EXPECT_EQ(tree.files(), files);
    }
  }
}

// The trailing blanks of a name and of its extension go, and a "." with no extension after it;
// the blanks before a name stay.
TEST(HalmeckRun, TrailingBlanksOfTheAnswerGoAsUnderDos) {
  // Blanks go before the name is matched with the devices, so "nul " discards the report and "con
  // :" shows it. With "README . " the blanks and then the bare "." go, which leaves README.
  const struct {
    std::string answer;
    std::string file;  // the report's file, "" for none
    bool on_stdout;
  } cases[] = {
      {"report.txt ", "report.txt", false}, {"REPORT  .TXT  ", "REPORT.TXT", false},
      {"README.", "README", false},         {"README . ", "README", false},
      {"  lead.txt", "  lead.txt", false},  {"nul ", "", false},
      {"con :", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.answer + "]");
    TempTree tree;
    board(tree);
    auto files = tree.files();
    auto r = halmeck(tree, c.answer + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHalmeckBanner + (c.on_stdout ? crlf(kGeneralReport) : ""));
    // NUL has neither a file nor text on standard output, so for it the list of files must stay
    // exactly as it was.
    if (!c.file.empty()) {
      files.push_back(c.file);
      std::sort(files.begin(), files.end());
      EXPECT_EQ(fixture::text_of(tree.read(c.file)), crlf(kGeneralReport));
    }
    EXPECT_EQ(tree.files(), files);
  }
}

// N records of a table that tesmik or halmeck reads, each with a name of its own.
fixture::Bytes table_of(const std::string& file, size_t n) {
  std::vector<fixture::Sub> subs;
  std::vector<fixture::Dir> dirs;
  std::vector<fixture::Chain> chains;
  std::vector<fixture::Gfile> gfiles;
  for (size_t i = 1; i <= n; ++i) {
    const std::string name = "Area " + std::to_string(i);
    subs.push_back({.name = name, .filename = "A" + std::to_string(i)});
    dirs.push_back({.name = name});
    chains.push_back({.description = name});
    gfiles.push_back({.name = name});
  }
  if (file == "DATA/SUBS.DAT") return fixture::subs_dat(subs);
  if (file == "DATA/DIRS.DAT") return fixture::dirs_dat(dirs);
  if (file == "DATA/CHAINS.DAT") return fixture::chains_dat(chains);
  return fixture::gfile_dat(gfiles);
}

// A table longer than the program's capacity for it: the report is made of the records up to the
// capacity, byte for byte as for a table that holds only those, and standard error says how many
// the file holds.
TEST(ReportRuns, TablesLongerThanTheirCapacitySayWhatIsLeftOut) {
  // The capacities are the programs' own limits for each table and the words are those of their
  // warnings. Both must be changed here when a limit or a wording changes there.
  const struct {
    const char* bin;
    std::string file;
    size_t capacity;
    std::string records;
  } cases[] = {
      {HALMECK_BIN, "DATA/SUBS.DAT", 64, "message bases"},
      {TESMIK_BIN, "DATA/SUBS.DAT", 64, "message bases"},
      {TESMIK_BIN, "DATA/DIRS.DAT", 64, "transfer directories"},
      {TESMIK_BIN, "DATA/CHAINS.DAT", 50, "chains"},
      {TESMIK_BIN, "DATA/GFILE.DAT", 32, "text-file sections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(program_of(c.bin) + " " + c.file);
    TempTree tree;
    full_board(tree);
    // Replaces the table that full_board wrote. Exactly at capacity is the edge: every record is
    // used and there must be no warning.
    tree.write(c.file, table_of(c.file, c.capacity));
    auto full = fixture::run_program(c.bin, {.cwd = tree.root(), .input = "full.txt\n"});
    EXPECT_EQ(full.status, 0);
    EXPECT_EQ(full.err, "") << "a table at its capacity leaves nothing out";
    // Eleven more records than fit: for SUBS.DAT the file holds 75, and the warning says that only
    // the first 64 are shown. The run still ends with status 0.
    tree.write(c.file, table_of(c.file, c.capacity + 11));
    auto over = fixture::run_program(c.bin, {.cwd = tree.root(), .input = "over.txt\n"});
    EXPECT_EQ(over.status, 0);
    // The warning gives the DOS path first and the path on this system in parentheses, so the same
    // name is needed with both kinds of slash.
    std::string dos = c.file;
    std::replace(dos.begin(), dos.end(), '/', '\\');
    EXPECT_EQ(over.err, program_of(c.bin) + ": " + dos + " (" + c.file + "): holds " +
                            std::to_string(c.capacity + 11) + " " + c.records +
                            "; only the first " + std::to_string(c.capacity) + " are shown\n");
    // The warning goes to standard error alone; standard output stays the same as for the table
    // that fits.
    EXPECT_EQ(over.out, full.out);
    EXPECT_EQ(tree.read("over.txt"), tree.read("full.txt"));
  }
}

}  // namespace
