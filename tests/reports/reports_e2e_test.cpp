// halmeck and tesmik run as built, from temporary BBS main directories, with the answer piped in;
// the report files they leave are compared byte for byte.
#include <gtest/gtest.h>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"
#include "tests/reports/expected.h"

using fixture::RunOptions;
using fixture::TempTree;

namespace {

const std::string kHalmeckBanner =
    "Welcome to Halmeck.\n"
    "A part of the WWIV sysop suite, written by its authors.\n"
    "This program is for use with WWIV 4.xx\n"
    "Questions and reports of trouble go to the suite's authors,\n"
    "through the suite's project pages.\n"
    "Halmeck is program 2 of the four in the suite.\n\n" +
    expected::kBanner;

std::string crlf(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string kHeading =
    "Base  ReadSL  PostSL AR Name                                      Age  MaxMsg\n";

void board(const TempTree& tree) {
  fixture::write_main_directory(tree, "Test BBS",
                                {{.name = "General", .filename = "GENERAL", .read_sl = 10,
                                  .post_sl = 20, .min_age = 0, .max_msgs = 50, .ar = 0x0004}});
}

const std::string kGeneralReport =
    "Message base listing for Test BBS\n\n" + kHeading +
    "  1     10      20   C  General" + std::string(33, ' ') + "    0    50\n\f";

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
  std::string path = fixture::install_fake_lp(tree.path("bin"), tree.path("printed"));
  auto r = halmeck(tree, "\n", {{"PATH", path}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fixture::text_of(tree.read("printed")), crlf(kGeneralReport));

  // A spooler that fails makes the close fail: status 255, nothing printed about it.
  path = fixture::install_fake_lp(tree.path("bin"), tree.path("printed"), 1);
  r = halmeck(tree, "\n", {{"PATH", path}});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, kHalmeckBanner);
}

TEST(HalmeckRun, BlankAnswerIsAFileNameAndEmptySubsStillGetsHeadings) {
  TempTree tree;
  fixture::write_main_directory(tree, "Empty", {});
  auto r = halmeck(tree, "   \n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fixture::text_of(tree.read("   ")),
            crlf("Message base listing for Empty\n\n" + kHeading + "\f"));
}

TEST(HalmeckRun, FailuresPrintTheirWordsWriteNothingAndExitOne) {
  struct Case {
    const char* name;
    void (*setup)(const TempTree&);
    std::string input;
    std::string out;
  } cases[] = {
      {"no CONFIG.DAT", [](const TempTree&) {}, "r.txt\n", "CONFIG.DAT NOT FOUND.\n"},
      {"no SUBS.DAT",
       [](const TempTree& t) { t.write("CONFIG.DAT", fixture::config_dat("MSGS\\", "DATA\\", "X")); },
       "r.txt\n", "DATA\\SUBS.DAT NOT FOUND.\n"},
      {"missing directory", board, "NODIR\\r.txt\n", kHalmeckBanner + "Cannot access printer\n"},
      {"input ends", board, "", kHalmeckBanner},
  };
  for (const Case& c : cases) {
    TempTree tree;
    c.setup(tree);
    auto before = tree.files();
    auto r = halmeck(tree, c.input);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(tree.files(), before) << c.name;
  }
}

TEST(HalmeckRun, LowerCaseTreeAndMappedDrivePaths) {
  TempTree tree;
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
  o.env.clear();
  r = fixture::run_program(HALMECK_BIN, o);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "C:\\BBS\\DATA\\SUBS.DAT NOT FOUND.\n");
  EXPECT_NE(r.err.find("BBS_DRIVE_C"), std::string::npos);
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
    EXPECT_NE(r.err.find("BBS_DRIVE_"), std::string::npos) << bin;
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
  EXPECT_EQ(r.out.substr(0, 20), "Welcome to Tesmik.\nA");
  std::string report = fixture::text_of(tree.read("ar.txt"));
  EXPECT_EQ(report.substr(0, 38), "\r\nComplete AR Listing for Test BBS\r\n\r\n");
  EXPECT_EQ(report.back(), '\f');
  // Every one of 17 groups x 4 sections is empty.
  size_t nones = 0;
  for (size_t p = 0; (p = report.find("none\r\n\r\n\r\n", p)) != std::string::npos; ++p) ++nones;
  EXPECT_EQ(nones, 17u * 4u);

  // Tables load DIRS, SUBS, CHAINS, GFILE in that order: the first missing one is named.
  tree.write("DATA/DIRS.DAT", "");
  std::filesystem::remove(tree.path("DATA/CHAINS.DAT"));
  std::filesystem::remove(tree.path("DATA/GFILE.DAT"));
  r = fixture::run_program(TESMIK_BIN, {.cwd = tree.root(), .input = "ar2.txt\n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "DATA\\CHAINS.DAT NOT FOUND.\n");
  EXPECT_FALSE(tree.exists("ar2.txt"));

  TempTree empty;
  r = fixture::run_program(TESMIK_BIN, {.cwd = empty.root(), .input = "ar.txt\n"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "CONFIG.DAT NOT FOUND.\nThis program must be run from the main BBS directory");
}

}  // namespace
