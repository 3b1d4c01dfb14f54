// drosti runs as built, in temporary BBS main directories, with its answers piped in; the
// printouts it leaves (in files or sent to a stand-in spooler) are compared byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

using fixture::Bytes;
using fixture::RunOptions;
using fixture::RunResult;
using fixture::TempTree;
using fixture::User;

namespace {

// Each test builds a temporary directory tree, pipes a script of answers into drosti, and compares
// exit status, standard output, standard error and the files left behind with expected text. The
// constants below are pieces of that text: prompts are joined in the order they appear, and user
// sheets are joined with separators into a whole printout. Across the tests, status 0 means done
// or quit, 1 input that ended early, 2 a bad command line, 3 a file or printer that could not be
// opened, and 255 output that failed after opening.
const std::string kGreeting =
    "\n\nUser Stats printout for WWIV 4.xx\n"
    "A part of the WWIV sysop suite, written by its authors.\n\n"
    "If you have modified your VARDEC.H file, you need\n"
    "to recompile this, or you will get bad data....\n\n"
    "Please enter the full name and path to your user list\n"
    "Such as......C:\\WWIV\\DATA\\USER.LST\n"
    "(defaults to DATA\\USER.LST)\n? ";

// Piped answers are not echoed by a terminal, so the expected console shows just what drosti
// writes. It writes the chosen key and a newline itself, which is why the tests put "F\n" after
// this text, while the path and the file name typed at the other prompts appear nowhere.
const std::string kMenu =
    "\nWhere should the info sent:\n\n"
    "[P]rinter\n"
    "[F]ile\n"
    "[Q]uit\n\n"
    "Which: ";

const std::string kNamePrompt =
    "\nWhat name would you like for this\n"
    "to be saved as? (ex. DROSTI.LOG): ";

// Ends in CR LF, as the sheets do, whereas the console text uses a bare newline. It stands between
// sheets and once more after the last, so a list without users still yields one separator.
const std::string kSeparator =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\r\n";

const std::string kAbort = "Abnormal program termination\n";

// Spells out the padding of fixed-width fields. The count is the field's width less the text's
// length: a handle is padded to 30, so "THE SYSOP" (9) takes sp(21) and "Zed" (3) takes sp(27).
std::string sp(size_t n) { return std::string(n, ' '); }

// Fills record 0, which is not a user and must not be printed. Its handle and password occur
// nowhere else, so finding either in the output shows that record 0 leaked.
const User kZero{.handle = "RECORD ZERO", .password = "ZEROPASS"};

// The ordinary user: every string is filled in and every number fits its column.
const User kSysop{.handle = "THE SYSOP",
                  .full_name = "Dana Whitfield",
                  .phone = "503-555-0142",
                  .password = "TOPSECRET",
                  .note = "Runs the board",
                  .street = "12 Harbor Road",
                  .city = "Portland, OR",
                  .zip = "97201",
                  .sex = 'F',
                  .age = 41,
                  .computer_type = 2,
                  .posts = 123,
                  .emails = 45,
                  .feedbacks = 6,
                  .uploads = 7,
                  .downloads = 89,
                  .logons = 1024,
                  .birthday = {7, 4, 52}};

// The edge-case user: street and note are left empty, some counters exceed a signed 16-bit number
// or their column, and the age and birth year have one digit.
const User kZed{.handle = "Zed",
                .full_name = "Zed Quill",
                .phone = "212-555-0199",
                .password = "hunter2",
                .city = "New York",
                .zip = "10001",
                .sex = 'M',
                .age = 9,
                .computer_type = 9,
                .posts = 65535,
                .feedbacks = 32768,
                .downloads = 1000,
                .logons = 1,
                .birthday = {12, 31, 5}};

// Name is padded to 20 characters, Address and City to 30, the computer type to 17 and the note to
// 40. The password is replaced by eight asterisks whatever its length: TOPSECRET has nine letters.
const std::string kSysopSheet =
    "#    1\r\n"
    "Handle : THE SYSOP" + sp(21) + "  Name: Dana Whitfield" + sp(6) + "\r\n" +
    "Address: 12 Harbor Road" + sp(16) + "\r\n" +
    "City   : Portland, OR" + sp(18) + "\r\n" +
    "Zip    : 97201\r\n"
    "Phone  : 503-555-0142    Posts  : 123  Email    :  45  FeedBacks:     6\r\n"
    "Logons : 1024            Uploads:   7  Downloads:  89\r\n"
    "Birthday:  07/04/52      Age    :  41  Password : ********\r\n"
    "Computer type: 386 System" + sp(7) + "       Sex:  F\r\n" +
    "User Note: Runs the board" + sp(26) + "\r\n\r\n";

// Counters print as signed 16-bit numbers, so 65535 posts show as -1 and 32768 feedbacks as
// -32768. Widths are minimums: 1000 downloads overrun a three-character column instead of being
// cut. Birth year 5 gets a leading zero, and computer type 9 prints as Other.
const std::string kZedSheet =
    "#    2\r\n"
    "Handle : Zed" + sp(27) + "  Name: Zed Quill" + sp(11) + "\r\n" +
    "Address: " + sp(30) + "\r\n" +
    "City   : New York" + sp(22) + "\r\n" +
    "Zip    : 10001\r\n"
    "Phone  : 212-555-0199    Posts  :  -1  Email    :   0  FeedBacks: -32768\r\n"
    "Logons :    1            Uploads:   0  Downloads: 1000\r\n"
    "Birthday:  12/31/05      Age    :   9  Password : ********\r\n"
    "Computer type: Other" + sp(12) + "       Sex:  M\r\n" +
    "User Note: " + sp(40) + "\r\n\r\n";

// The printout of a list holding record 0, kSysop and kZed.
const std::string kTwoUserPrintout = kSysopSheet + kSeparator + kZedSheet + kSeparator;
// Each count starts with a carriage return so that it overwrites the one before it on a terminal.
// No newline follows the last, and the comparisons rely on that.
const std::string kTwoUserCount = "\rPrinting user #1 of 2\rPrinting user #2 of 2";

// Built from the users above when the program starts. Objects in one source file are initialised
// in order of definition, so this must stay below kSysop, kZed and kZero.
const Bytes kTwoUserList = fixture::user_lst({kSysop, kZed}, &kZero);

// Runs the built program in the tree's root unless cwd names a directory inside the tree. The
// input must hold one line for each question the run is expected to reach.
RunResult drosti(const TempTree& tree, const std::string& input,
                 std::vector<std::pair<std::string, std::string>> env = {},
                 const std::string& cwd = "") {
  // Both spellings of the drive C: variable are removed, so a mapping in the tester's own
  // environment cannot change how paths resolve. A test that wants a mapping passes it in env.
  RunOptions o{.cwd = cwd.empty() ? tree.root() : tree.path(cwd),
               .input = input,
               .env = std::move(env),
               .unset = {"BBS_DRIVE_C", "BBS_DRIVE_c"}};
  return fixture::run_program(DROSTI_BIN, o);
}

// Looks for the plain passwords of all three sample records. EXPECT lets the loop go on after a
// hit, and the message names the password that was found.
void expect_no_password(const std::string& text) {
  for (const char* pw : {"TOPSECRET", "hunter2", "ZEROPASS"})
    EXPECT_EQ(text.find(pw), std::string::npos) << pw;
}

TEST(DrostiRun, ThreeRecordListToAFileIsByteExact) {
  TempTree tree;
  tree.write("DATA/USER.LST", kTwoUserList);
  // The first, blank line accepts the default list path, F picks a file, and the last line names
  // it. Most tests follow this pattern.
  auto r = drosti(tree, "\nF\nDROSTI.LOG\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kGreeting + kMenu + "F\n" + kNamePrompt + kTwoUserCount);
  EXPECT_EQ(r.err, "");
  std::string printout = fixture::text_of(tree.read("DROSTI.LOG"));
  EXPECT_EQ(printout, kTwoUserPrintout);
  EXPECT_EQ(printout.find("RECORD ZERO"), std::string::npos);
  expect_no_password(printout);
  expect_no_password(r.out);
  // The list must come through unchanged, which matters because drosti insists on being able to
  // open it for writing.
  EXPECT_EQ(tree.read("DATA/USER.LST"), kTwoUserList);
  // The exact file list also catches any temporary or stray file left in the tree.
  EXPECT_EQ(tree.files(), (std::vector<std::string>{"DATA/USER.LST", "DROSTI.LOG"}));
}

// The number of users is the count of whole 936-byte records less one for record 0, and never
// below zero. Three records and a 500-byte tail make 3308 bytes: three whole records, so two
// users. Lengths 0, 500 and 936 all give none.
TEST(DrostiRun, ListsOfEveryLengthPrintTheirWholeUsers) {
  Bytes partial = fixture::user_record({.handle = "PARTIAL", .password = "TOPSECRET"});
  // Cuts the record short of 936 bytes but keeps its handle, so PARTIAL would show up if the tail
  // were printed.
  partial.resize(500);
  Bytes with_partial = kTwoUserList;
  with_partial.insert(with_partial.end(), partial.begin(), partial.end());
  const struct {
    const char* what;
    Bytes list;
    std::string printout;
    std::string console;
  } cases[] = {
      {"empty", {}, kSeparator, ""},
      {"shorter than a record", partial, kSeparator, ""},
      {"record 0 only", fixture::user_lst({}, &kZero), kSeparator, ""},
      {"two users", kTwoUserList, kTwoUserPrintout, kTwoUserCount},
      {"two users and a partial record", with_partial, kTwoUserPrintout, kTwoUserCount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.write("DATA/USER.LST", c.list);
    auto r = drosti(tree, "\nF\nOUT.TXT\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kGreeting + kMenu + "F\n" + kNamePrompt + c.console);
    std::string printout = fixture::text_of(tree.read("OUT.TXT"));
    EXPECT_EQ(printout, c.printout);
    EXPECT_EQ(printout.find("PARTIAL"), std::string::npos);
  }
}

// Only the first character of a menu line counts, in either case, and it is echoed as typed:
// "file" acts as F and shows f. An unknown key is echoed before the menu returns; a blank line
// brings the menu back with no echo. After "quit" the remaining lines have no effect.
TEST(DrostiRun, MenuTakesOneKeyAndAsksAgainForAnyOther) {
  const struct {
    std::string input;
    int status;
    std::string out;  // after the greeting
    bool printed;     // OUT.TXT written
  } cases[] = {
      {"\nx\nF\nOUT.TXT\n", 0, kMenu + "x\n" + kMenu + "F\n" + kNamePrompt + kTwoUserCount, true},
      {"\n\nfile\nOUT.TXT\n", 0, kMenu + kMenu + "f\n" + kNamePrompt + kTwoUserCount, true},
      {"\nQ\n", 0, kMenu + "Q\n", false},
      {"\nquit\nF\nOUT.TXT\n", 0, kMenu + "q\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempTree tree;
    tree.write("DATA/USER.LST", kTwoUserList);
    auto r = drosti(tree, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, kGreeting + c.out);
    EXPECT_EQ(r.err, "");
    if (c.printed) {
      EXPECT_EQ(fixture::text_of(tree.read("OUT.TXT")), kTwoUserPrintout);
    } else {
      // Quitting must not even create an empty output file.
      EXPECT_EQ(tree.files(), std::vector<std::string>{"DATA/USER.LST"});
    }
  }
}

// No user list exists here: had the program opened it, it would have ended abnormally.
TEST(DrostiRun, InputEndingBeforeAnAnswerOpensNothing) {
  // The common start of the message; each case adds the question that went unanswered. All of
  // these end with status 1, without the abnormal termination line.
  const std::string ended = "drosti: standard input: ended before ";
  const struct {
    std::string input;
    std::string out;
    std::string err;
  } cases[] = {
      {"", kGreeting, ended + "the user list's path was given\n"},
      {"\n", kGreeting + kMenu, ended + "a choice was made at the menu\n"},
      {"\nx\n", kGreeting + kMenu + "x\n" + kMenu, ended + "a choice was made at the menu\n"},
      {"\nF\n", kGreeting + kMenu + "F\n" + kNamePrompt,
       ended + "the output file's name was given\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    TempTree tree;
    auto r = drosti(tree, c.input);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(tree.files().empty());
  }
}

// Standard output carries the short message for the user, standard error the exact reason followed
// by the abort line. The list is opened only after all the questions, so a missing or badly named
// list still shows the menu and the name prompt.
TEST(DrostiRun, FailuresToOpenEndAbnormally) {
  // Its bin directory stays empty and serves as the whole PATH in the spooler case, so lp cannot
  // be found. It is declared outside the loop because it must outlive that run.
  TempTree empty_bin;
  empty_bin.mkdir("bin");
  const std::string cant_open = "Can't access printer or can't open file!\n ";
  const struct {
    const char* what;
    bool list_present;
    std::string input;
    std::string out;  // after the greeting
    std::string err;  // before the abnormal termination
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"missing list", false, "\nF\nOUT.TXT\n",
       kMenu + "F\n" + kNamePrompt + "\nCould not open user list DATA\\USER.LST\n",
       "drosti: DATA\\USER.LST (DATA/USER.LST): No such file or directory\n"},
      {"list on an unmapped drive", true, "C:\\WWIV\\DATA\\USER.LST\nF\nOUT.TXT\n",
       kMenu + "F\n" + kNamePrompt + "\nCould not open user list C:\\WWIV\\DATA\\USER.LST\n",
       "drosti: C:\\WWIV\\DATA\\USER.LST: No such file or directory: set BBS_DRIVE_C to the "
       "directory that holds drive C: on this system\n"},
      {"output in a missing directory", true, "\nF\nNODIR\\OUT.TXT\n",
       kMenu + "F\n" + kNamePrompt + cant_open,
       "drosti: NODIR\\OUT.TXT (NODIR/OUT.TXT): No such file or directory\n"},
      {"empty output name", true, "\nF\n\n", kMenu + "F\n" + kNamePrompt + cant_open,
       "drosti: the output file: no file name was given\n"},
      {"output named as the user list", true, "\nF\ndata\\user.lst\n",
       kMenu + "F\n" + kNamePrompt + cant_open,
       "drosti: data\\user.lst (DATA/USER.LST): refused: it is the BBS's file DATA\\USER.LST\n"},
      {"output a directory", true, "\nF\nDATA\n", kMenu + "F\n" + kNamePrompt + cant_open,
       "drosti: DATA: Is a directory\n"},
      {"output a name DOS would not take", true, "\nF\nOUT*.TXT\n",
       kMenu + "F\n" + kNamePrompt + cant_open,
       "drosti: OUT*.TXT: not a DOS file name: \"*\" is not allowed in a name\n"},
      {"output a name of blanks", true, "\nF\n  \n", kMenu + "F\n" + kNamePrompt + cant_open,
       "drosti:   : not a DOS file name: a name of blanks only\n"},
      {"user list a name DOS would not take", true, "DATA\\USER?.LST\nF\nOUT.TXT\n",
       kMenu + "F\n" + kNamePrompt + "\nCould not open user list DATA\\USER?.LST\n",
       "drosti: DATA\\USER?.LST: not a DOS file name: \"?\" is not allowed in a name\n"},
      {"no spooler", true, "\nP\n", kMenu + "P\n" + cant_open,
       "drosti: prn: cannot start the print spooler lp: No such file or directory\n",
       {{"PATH", empty_bin.path("bin").string()}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    if (c.list_present) tree.write("DATA/USER.LST", kTwoUserList);
    auto r = drosti(tree, c.input, c.env);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kGreeting + c.out);
    EXPECT_EQ(r.err, c.err + kAbort);
    // Holds for the list failures too: there OUT.TXT is a usable name, yet it must not have been
    // created when the list cannot be opened.
    EXPECT_FALSE(tree.exists("OUT.TXT"));
    if (c.list_present) {
      // Guards above all the case that names the list itself as output: the refusal has to come
      // before the file is truncated.
      EXPECT_EQ(tree.read("DATA/USER.LST"), kTwoUserList);
    }
  }
}

// The printout never goes over the user list or another of the BBS's files, by any name or link;
// with CONFIG.DAT in the main directory, its data and message directories are the BBS's, and
// without it the user list's own directory stands for the data directory.
TEST(DrostiRun, TheBbsFilesAreNeverThePrintout) {
  const std::string cant_open = "Can't access printer or can't open file!\n ";
  const struct {
    bool with_config;
    std::string answer;
    std::string err;
  } cases[] = {
      {true, "CONFIG.DAT", "drosti: CONFIG.DAT: refused: it is the BBS's file CONFIG.DAT\n"},
      {true, "DATA\\USER.LST ",
       "drosti: DATA\\USER.LST  (DATA/USER.LST): refused: it is the BBS's file DATA\\USER.LST\n"},
      {false, "config.dat", "drosti: config.dat (CONFIG.DAT): refused: it is the BBS's file CONFIG.DAT\n"},
      {true, "HARD.LNK", "drosti: HARD.LNK: refused: it is the BBS's file DATA\\USER.LST\n"},
      {true, "MSGS\\GENERAL.DAT",
       "drosti: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT): refused: it is the BBS's file "
       "MSGS\\GENERAL.DAT (in its message directory)\n"},
      {true, "DATA\\SUBS.DAT",
       "drosti: DATA\\SUBS.DAT (DATA/SUBS.DAT): refused: it is the BBS's file DATA\\SUBS.DAT (in "
       "its data directory)\n"},
      {false, "data\\subs.dat",
       "drosti: data\\subs.dat (DATA/SUBS.DAT): refused: it is the BBS's file DATA\\SUBS.DAT (in "
       "its data directory)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer + (c.with_config ? " with CONFIG.DAT" : " without CONFIG.DAT"));
    TempTree tree;
    tree.write("DATA/USER.LST", kTwoUserList);
    if (c.with_config) {
      fixture::write_main_directory(tree, "Test BBS", {});
    } else {
      // Present but too short to give directories, so the data directory falls back to the one
      // holding the user list. That is why DATA\SUBS.DAT is still refused in the case without a
      // configuration, and CONFIG.DAT itself is refused too.
      tree.write("CONFIG.DAT", "too short to name any directory");
      tree.write("DATA/SUBS.DAT", "");
    }
    tree.write("MSGS/GENERAL.DAT", "blocks");
    // A second name for the same file. Comparing path names would miss it, so the refusal has to
    // rest on the identity of the file.
    std::filesystem::create_hard_link(tree.path("DATA/USER.LST"), tree.path("HARD.LNK"));
    // Taken after the whole tree is set up. Comparing names and contents afterwards catches a file
    // that was changed, added or removed.
    std::map<std::string, Bytes> before;
    for (const auto& f : tree.files()) before[f] = tree.read(f);
    auto r = drosti(tree, "\nF\n" + c.answer + "\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, kGreeting + kMenu + "F\n" + kNamePrompt + cant_open);
    EXPECT_EQ(r.err, c.err + kAbort);
    std::map<std::string, Bytes> after;
    for (const auto& f : tree.files()) after[f] = tree.read(f);
    EXPECT_EQ(after, before);
  }
}

// Device names are recognised in place of files: nul: discards the printout and CON sends it to
// standard output.
TEST(DrostiRun, NulConAndAFailedWrite) {
  TempTree tree;
  tree.write("DATA/USER.LST", kTwoUserList);
  auto r = drosti(tree, "\nF\nnul:\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kGreeting + kMenu + "F\n" + kNamePrompt + kTwoUserCount);
  r = drosti(tree, "\nF\nCON\n");
  EXPECT_EQ(r.status, 0);
  // On CON the counts and the printout share one stream, which shows the order of writing: the
  // separator comes after the count of user 2 and before that user's sheet, and a final one closes
  // the printout.
  EXPECT_EQ(r.out, kGreeting + kMenu + "F\n" + kNamePrompt + "\rPrinting user #1 of 2" +
                       kSysopSheet + "\rPrinting user #2 of 2" + kSeparator + kZedSheet + kSeparator);
  // No file called NUL or CON may appear in the tree.
  EXPECT_EQ(tree.files(), std::vector<std::string>{"DATA/USER.LST"});
  r = drosti(tree, "\nF\n/dev/full\n");
  // /dev/full opens normally and then refuses every write, so this is a failure after opening:
  // status 255 and no abort line, unlike the status 3 cases.
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "drosti: /dev/full: No space left on device\n");
}

TEST(DrostiRun, ReadOnlyUserListCountsAsOneThatCannotBeOpened) {
  // Permission bits do not stop root from writing, so under root the open would succeed and the
  // test would prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempTree tree;
  tree.write("DATA/USER.LST", kTwoUserList);
  chmod(tree.path("DATA/USER.LST").c_str(), 0444);
  auto r = drosti(tree, "\nF\nOUT.TXT\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, kGreeting + kMenu + "F\n" + kNamePrompt +
                       "\nCould not open user list DATA\\USER.LST\n");
  EXPECT_EQ(r.err,
            "drosti: DATA\\USER.LST (DATA/USER.LST): exists but cannot be opened for writing: "
            "Permission denied\n" +
                kAbort);
}

TEST(DrostiRun, PrinterGetsThePrintoutAndASpoolerFailureIsStatus255) {
  for (int lp_status : {0, 1}) {
    SCOPED_TRACE(lp_status);
    TempTree tree;
    tree.write("DATA/USER.LST", kTwoUserList);
    std::string path = fixture::install_fake_lp(tree.path("bin"), tree.path("printed"), lp_status);
    auto r = drosti(tree, "\np\n", {{"PATH", path}});
    EXPECT_EQ(r.status, lp_status == 0 ? 0 : 255);
    EXPECT_EQ(r.out, kGreeting + kMenu + "p\n" + kTwoUserCount);
    EXPECT_EQ(r.err, lp_status == 0 ? "" : "drosti: prn: lp exited with status 1\n");
    EXPECT_EQ(fixture::text_of(tree.read("printed")), kTwoUserPrintout);
  }
}

// The list lies in a lower-case tree, wwiv/data/user.lst, on drive C: (the temporary root); the
// BBS's main directory is wwiv. Answers name it the ways a sysop would.
TEST(DrostiRun, UserListPathResolvesAsDosOrPosixPath) {
  // One tree serves all the answers, so every run after the first finds OUT.TXT already there. The
  // exact comparison then also shows that an old printout is replaced, not added to.
  TempTree tree;
  // A directory name of 90 characters, far beyond the DOS 8.3 form, must still be accepted in a
  // path.
  const std::string long_dir(90, 'd');
  const Bytes list = fixture::user_lst({kSysop}, &kZero);
  tree.write("wwiv/data/user.lst", list);
  tree.write("wwiv/" + long_dir + "/user.lst", list);
  const std::string answers[] = {
      "",
      "DATA\\USER.LST",
      "Data/User.Lst",
      "C:\\WWIV\\DATA\\USER.LST",
      "c:/wwiv/data/user.lst",
      "\\WWIV\\DATA\\USER.LST",
      tree.path("wwiv/data/user.lst").string(),
      long_dir + "\\USER.LST",
      "Data \\User .Lst  ",
  };
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer);
    // The program runs in wwiv, so relative answers start there, while C: and a leading backslash
    // start at the temporary root. OUT.TXT therefore lands in wwiv.
    auto r = drosti(tree, answer + "\nF\nOUT.TXT\n", {{"BBS_DRIVE_C", tree.root().string()}},
                    "wwiv");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kGreeting + kMenu + "F\n" + kNamePrompt + "\rPrinting user #1 of 1");
    EXPECT_EQ(fixture::text_of(tree.read("wwiv/OUT.TXT")), kSysopSheet + kSeparator);
  }
}

// No user list exists here, and the input would choose a file: nothing may be read or written.
TEST(DrostiRun, ArgumentsGiveVersionOrUsageAndTouchNothing) {
  TempTree tree;
  // Calls the runner directly because drosti() above has no way to pass arguments. The input would
  // produce OUT.TXT if it were read, so an empty tree at the end shows that no printout was
  // started.
  auto run = [&](const std::string& arg) {
    return fixture::run_program(DROSTI_BIN,
                                {.cwd = tree.root(), .input = "\nF\nOUT.TXT\n", .args = {arg}});
  };
  auto version = run("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("drosti ") + SUITE_VERSION + "\n");
  auto help = run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("statistics sheet for every user"), std::string::npos);
  EXPECT_EQ(help.err, "");
  // The list's path is asked for, not taken from the command line, so even a plausible file name
  // is a usage error.
  auto other = run("USER.LST");
  EXPECT_EQ(other.status, 2);
  EXPECT_EQ(other.out, "");
  EXPECT_EQ(other.err, "drosti: extra operand 'USER.LST'\nTry 'drosti --help'.\n");
  EXPECT_TRUE(tree.files().empty());
}

}  // namespace
