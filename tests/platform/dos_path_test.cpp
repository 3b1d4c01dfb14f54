// DOS path resolution against real temporary trees: drives, rooted and relative paths, case.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::ScopedEnv;
using fixture::TempTree;

namespace {

struct Case {
  const char* dos;
  const char* host;  // relative to the tree's root; nullptr when it cannot resolve
};

// The tree: C:\ is <root>/c, with a BBS in c/wwiv stored in lower case; the test runs from there.
class DosPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("c/wwiv/config.dat", "x");
    tree.write("c/wwiv/data/subs.dat", "x");
    tree.write("c/wwiv/Data2/Subs.Dat", "x");
    tree.write("c/wwiv/twin/ABC", "upper");
    tree.write("c/wwiv/twin/abc", "lower");
    // Long names that the listing's order tells apart past their first eight letters.
    for (const char* name : {"Messages.Dat", "messages.dAT", "MESSAGES.DATA", "MESSAGEZ.DAT"})
      tree.write(std::string("c/wwiv/long/") + name, "x");
  }
  std::string resolve(const char* dos) {
    auto h = platform::host_path(dos);
    if (!h) return "<none>";
    std::string s = *h;
    std::string root = tree.root().string() + "/";
    if (s.compare(0, root.size(), root) == 0) return s.substr(root.size());
    return "cwd:" + s;
  }
  TempTree tree;
};

TEST_F(DosPathTest, ResolvesDrivesRootedAndRelativePathsMatchingCase) {
  ScopedEnv drive("BBS_DRIVE_C", (tree.root() / "c").c_str());
  ScopedEnv other("BBS_DRIVE_D", nullptr);
  ChangeDir in(tree.path("c/wwiv"));
  const Case cases[] = {
      {"CONFIG.DAT", "cwd:config.dat"},
      {"DATA\\SUBS.DAT", "cwd:data/subs.dat"},
      {"data/SUBS.dat", "cwd:data/subs.dat"},
      {"DATA2\\SUBS.DAT", "cwd:Data2/Subs.Dat"},
      {"DATA\\NEW.SUB", "cwd:data/NEW.SUB"},       // a new name as written
      {"NEWDIR\\NEW.SUB", "cwd:NEWDIR/NEW.SUB"},
      {"C:\\WWIV\\DATA\\SUBS.DAT", "c/wwiv/data/subs.dat"},
      {"c:\\wwiv\\data\\subs.dat", "c/wwiv/data/subs.dat"},  // the drive letter in either case
      {"C:DATA\\SUBS.DAT", "cwd:data/subs.dat"},  // drive-relative, current directory on C:
      {"\\WWIV\\DATA\\SUBS.DAT", "c/wwiv/data/subs.dat"},  // rooted: the current drive
      {"TWIN\\ABC", "cwd:twin/ABC"},              // an exact match wins over a case twin
      {"TWIN\\abc", "cwd:twin/abc"},
      {"LONG\\MESSAGES.DAT", "cwd:long/Messages.Dat"},  // the first in byte order of the twins
      {"long\\messages.data", "cwd:long/MESSAGES.DATA"},
      {"LONG\\MessageZ.Dat", "cwd:long/MESSAGEZ.DAT"},
      {"LONG\\MESSAGES.DA", "cwd:long/MESSAGES.DA"},    // not there: as written
      {"LONG\\MESSAGES.DAX", "cwd:long/MESSAGES.DAX"},
      {"D:\\X", "<none>"},                          // unmapped drive
      {"", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.dos), c.host) << c.dos;
}

// A directory of many names, some alike in their first eight letters or only in case, each
// looked for in upper case: the exact name, else the first in byte order of its case twins, else
// the name as written. What the listing's sort gets wrong shows as another twin or none.
TEST(DosNames, ALargeDirectoryAnswersEveryNameAsItsTwinsOrder) {
  TempTree tree;
  std::vector<std::string> names;
  const char* stems[] = {"1A", "1a2", "BENCH01", "bench01", "Bench01", "MESSAGES", "messages"};
  const char* tails[] = {"", ".DAT", ".dat", ".Dat", ".DATA", ".D01", ".sub", "X"};
  for (const char* stem : stems)
    for (const char* tail : tails) names.push_back(std::string(stem) + tail);
  for (int k = 0; k < 600; ++k) {  // hex names as the message directory's body files have them
    char hex[16];
    std::snprintf(hex, sizeof hex, k % 3 == 0 ? "%x" : "%X", 0x1400 + k * 7);
    names.push_back(hex);
  }
  for (const std::string& name : names) tree.write("MSGS/" + name, "x");
  ChangeDir in(tree.root());
  auto upper = [](std::string name) {
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name;
  };
  std::vector<std::string> asked;
  for (const std::string& name : names) asked.push_back(upper(name));
  asked.push_back("BENCH01.D0");
  asked.push_back("NOTHERE.DAT");
  for (const std::string& want : asked) {
    std::string expected = want;  // as written when nothing matches
    if (std::find(names.begin(), names.end(), want) == names.end()) {
      for (const std::string& name : names)
        if (upper(name) == want && (expected == want || name < expected)) expected = name;
    }
    EXPECT_EQ(platform::host_path("MSGS\\" + want).value_or("<none>"), "MSGS/" + expected)
        << want;
  }
}

TEST_F(DosPathTest, RootedPathNeedsAMappedDriveHoldingTheCurrentDirectory) {
  ScopedEnv drive("BBS_DRIVE_C", (tree.root() / "c" / "elsewhere").c_str());
  // The mapped directory exists, so the failure below comes from the current directory lying
  // outside it and not from a drive that leads nowhere.
  tree.mkdir("c/elsewhere");
  ChangeDir in(tree.path("c/wwiv"));
  // The file is there as c/wwiv/config.dat, but no mapped drive holds the current directory, so a
  // path that starts at a drive's root has no root to start from.
  EXPECT_EQ(resolve("\\WWIV\\CONFIG.DAT"), "<none>");
  EXPECT_NE(platform::drive_hint("\\WWIV\\CONFIG.DAT"), "");
  // The hint is about the mapping, not the file: C: is mapped, so there is nothing to say although
  // no X exists.
  EXPECT_EQ(platform::drive_hint("C:\\X"), "");
  ScopedEnv none("BBS_DRIVE_Q", nullptr);
  EXPECT_EQ(platform::drive_hint("Q:\\X"),
            "Set BBS_DRIVE_Q to the directory that holds drive Q: on this system.\n");
  // A relative path needs no drive, so it gets no hint.
  EXPECT_EQ(platform::drive_hint("DATA\\X"), "");
}

TEST_F(DosPathTest, PathsOverEightyCharactersCannotBeOpened) {
  ChangeDir in(tree.path("c/wwiv"));
  // "DATA\" takes 5 characters and the name 75, which makes exactly 80; the "B" added below makes
  // 81.
  std::string at_limit = "DATA\\" + std::string(75, 'A');
  std::string over = at_limit + "B";
  ASSERT_EQ(at_limit.size(), 80u);
  EXPECT_EQ(resolve(at_limit.c_str()), "cwd:data/" + std::string(75, 'A'));
  EXPECT_EQ(resolve(over.c_str()), "<none>");
}

TEST_F(DosPathTest, AnswersTakePosixPathsAndAnyLength) {
  ChangeDir in(tree.path("c/wwiv"));
  std::string posix = (tree.root() / "c" / "WWIV" / "DATA" / "SUBS.DAT").string();
  // A POSIX path is matched without regard to case too: WWIV/DATA/SUBS.DAT is found as
  // wwiv/data/subs.dat. A missing answer makes value() throw, which fails the test.
  EXPECT_EQ(platform::answer_host_path(posix).value(),
            (tree.root() / "c" / "wwiv" / "data" / "subs.dat").string());
  std::string long_name(120, 'x');
  // 120 characters pass here, where host_path refuses 81: the DOS limit does not apply to answers.
  EXPECT_EQ(platform::answer_host_path(long_name).value(), long_name);
  // The directory takes its case from the disk; the file is not there yet and keeps the case as
  // typed.
  EXPECT_EQ(platform::answer_host_path("DATA\\USER.LST").value(), "data/USER.LST");
}

// A DOS answer is read as DOS reads it: one DOS would not take names nothing, and the trailing
// blanks of its names go. A POSIX path is the host's, taken as it is.
TEST_F(DosPathTest, AnswersAreReadAsDosReadsThem) {
  ChangeDir in(tree.path("c/wwiv"));
  EXPECT_EQ(platform::answer_host_path("CONFIG.DAT ").value(), "config.dat");
  // Trimming comes before matching: the blanks after "data", "subs" and "dat" go, and what is left
  // finds the files on disk.
  EXPECT_EQ(platform::answer_host_path("data \\subs .dat  ").value(), "data/subs.dat");
  EXPECT_EQ(platform::answer_host_path("   "), std::nullopt);
  EXPECT_EQ(platform::answer_host_path("REP*.TXT"), std::nullopt);
  EXPECT_EQ(platform::answer_host_path("DATA\\A|B"), std::nullopt);
  // The star and the trailing blank would void or change a DOS answer; here both must come back
  // untouched.
  const std::string posix = (tree.root() / "x*y.txt ").string();
  EXPECT_EQ(platform::answer_host_path(posix).value(), posix);
}

TEST(DosNames, BytesDosTakesInNoName) {
  for (char c : std::string("\"*+,;<=>?[]|")) {
    const std::string fault = std::string("\"") + c + "\" is not allowed in a name";
    EXPECT_EQ(platform::dos_name_fault(std::string("REP") + c + ".TXT"), fault) << c;
    // The same byte in a directory's name gives the same fault, so the check is not limited to the
    // last name of the path.
    EXPECT_EQ(platform::dos_name_fault(std::string("C:\\D") + c + "\\X.TXT"), fault) << c;
  }
  for (int byte = 0; byte < 0x20; ++byte) {
    // The byte is appended as a char, so that 0 stays in the name: "A", NUL, "B.TXT", 7
    // characters. As a C string it would add nothing.
    const std::string name = std::string("A") + static_cast<char>(byte) + "B.TXT";
    char fault[64];
    std::snprintf(fault, sizeof fault, "the byte 0x%02x is not allowed in a name", byte);
    EXPECT_EQ(platform::dos_name_fault(name), fault) << byte;
  }
}

// An empty fault means the path is accepted. "." and ".." pass as directories, but "..." has too
// many dots, and that fault is given although nothing stands before its first dot either. An empty
// name, as in "DATA\\X" with its separator doubled, passes where one of blanks does not.
TEST(DosNames, PathsAndTheirFaults) {
  const std::string colon = "\":\" only follows a drive letter";
  const std::string dots = "more than one \".\" in a name";
  const std::string blanks = "a name of blanks only";
  const std::string no_name = "nothing before the \".\" of a name";
  const struct {
    std::string path, fault;
  } cases[] = {
      {"REPORT.TXT", ""},     {"C:\\WWIV\\DATA\\USER.LST", ""}, {"c:report.txt", ""},
      {"..\\X.TXT", ""},      {".\\X", ""},                     {"MY FILE.TXT", ""},
      {" LEAD.TXT", ""},      {"\x82T\xE9.\xB3\x7F", ""},         {"DATA\\\\X", ""},
      {"C:", ""},             {"DATA\\", ""},                   {"README.", ""},
      {"/POSIX/LIKE.TXT", ""}, {"C:\\A:B", colon},              {"AB:", colon},
      {"1:X", colon},         {"::", colon},                    {"A.B.C", dots},
      {"...", dots},          {"DATA.OLD\\X.Y.Z", dots},        {"   ", blanks},
      {"DATA\\  \\X", blanks}, {".TXT", no_name},               {"  .TXT", no_name},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::dos_name_fault(c.path), c.fault) << c.path;
}

// Blanks go from the end of the part before the dot and from the end of the extension; leading and
// inner ones stay. "README . " loses its dot too, since nothing is left after it. In "C: X" the
// blank leads the name after the drive, so it is kept.
TEST(DosNames, TrailingBlanksOfNamesAndExtensionsAreDropped) {
  const struct {
    std::string path, trimmed;
  } cases[] = {
      {"CONFIG.DAT ", "CONFIG.DAT"},         {"CONFIG .DAT", "CONFIG.DAT"},
      {"CONFIG  .DAT  ", "CONFIG.DAT"},      {"README.", "README"},
      {"README . ", "README"},               {"DATA \\SUBS.DAT", "DATA\\SUBS.DAT"},
      {"C:\\WWIV \\X.TXT ", "C:\\WWIV\\X.TXT"}, {"C: X", "C: X"},
      {" LEAD.TXT", " LEAD.TXT"},            {"MY FILE.T X", "MY FILE.T X"},
      {"CONFIG. DAT", "CONFIG. DAT"},        {".. \\X", "..\\X"},
      {"A/B \\C ", "A/B\\C"},                {"REPORT.TXT", "REPORT.TXT"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::dos_trimmed(c.path), c.trimmed) << c.path;
}

}  // namespace

namespace {

// Matching keeps directory listings: what they answer must always be what the directory holds
// now, after the program's own creates, deletes and renames and after changes made from outside.
class DirectoryListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.write("MSGS/OLD", "x");
    // An old directory stamp, so that a change from outside shows whatever the clock's grain.
    std::filesystem::last_write_time(tree.path("MSGS"),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24));
  }
  // Paths here are all relative to the tree, so they are compared as they come, without a prefix.
  std::string resolve(const char* dos) { return platform::host_path(dos).value_or("<none>"); }
  TempTree tree;
};

TEST_F(DirectoryListingTest, OwnChangesAreSeenAtOnce) {
  ChangeDir in(tree.root());
  EXPECT_EQ(resolve("msgs\\new"), "MSGS/new");  // a missing name: the listing is read
  { platform::File f = platform::open_file("MSGS\\New", platform::Access::create_exclusive); }
  EXPECT_EQ(resolve("MSGS\\NEW"), "MSGS/New");
  EXPECT_TRUE(platform::file_exists("msgs\\new"));
  EXPECT_FALSE(platform::rename_file("MSGS\\new", "MSGS\\Renamed"));
  EXPECT_EQ(resolve("MSGS\\NEW"), "MSGS/NEW");
  EXPECT_FALSE(platform::file_exists("MSGS\\new"));
  EXPECT_EQ(resolve("MSGS\\renamed"), "MSGS/Renamed");
  EXPECT_FALSE(platform::delete_file("msgs\\RENAMED"));
  EXPECT_FALSE(platform::file_exists("MSGS\\renamed"));
  EXPECT_FALSE(platform::make_directory("MSGS\\Sub"));
  EXPECT_TRUE(platform::is_directory("MSGS\\SUB"));
  EXPECT_EQ(tree.files(), std::vector<std::string>{"MSGS/OLD"});
}

TEST_F(DirectoryListingTest, ChangesFromOutsideAreSeen) {
  ChangeDir in(tree.root());
  // Asked before the change, so that a listing without the name can be kept and go stale.
  EXPECT_EQ(resolve("MSGS\\twin"), "MSGS/twin");
  EXPECT_FALSE(platform::file_exists("MSGS\\twin"));
  // Written straight to the disk and not through platform, so nothing tells the kept listing of
  // it.
  tree.write("MSGS/TWIN", "made by another program");
  EXPECT_EQ(resolve("MSGS\\twin"), "MSGS/TWIN");
  EXPECT_TRUE(platform::file_exists("msgs\\twin"));
  // This may fall within the same clock tick as the write above and leave the directory's stamp as
  // it was; the answer must be right even so.
  std::filesystem::remove(tree.path("MSGS/TWIN"));
  EXPECT_FALSE(platform::file_exists("MSGS\\twin"));
  EXPECT_EQ(resolve("MSGS\\old"), "MSGS/OLD");
}

TEST_F(DirectoryListingTest, TheSameNameInAnotherTreeIsAnotherDirectory) {
  TempTree other;
  other.write("MSGS/ONLY-HERE", "x");
  {
    ChangeDir in(tree.root());
    // Reads MSGS of the first tree, which has no such name, so the name comes back as written.
    EXPECT_EQ(resolve("MSGS\\only-here"), "MSGS/only-here");
  }
  ChangeDir in(other.root());
  // The relative path is the same text but now means another directory. A listing kept under the
  // bare name "MSGS" would repeat the first tree's answer.
  EXPECT_EQ(resolve("MSGS\\only-here"), "MSGS/ONLY-HERE");
  EXPECT_TRUE(platform::file_exists("MSGS\\only-here"));
}

}  // namespace
