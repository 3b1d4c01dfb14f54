// The programs on a real terminal (tmux): ornival draws its panel only on a terminal that can show
// it, and the others end the line their last output left open, so that what follows starts on a
// line of its own; in files and pipes their output keeps its exact bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/screen.h"
#include "tests/fixture/board.h"
#include "tests/fixture/run.h"
#include "tests/fixture/terminal.h"

using fixture::TempTree;
using fixture::Tmux;

namespace {

#define NEED_TMUX() \
  if (!Tmux::available()) GTEST_SKIP() << "tmux is not installed"

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// The pane's last line that is not blank.
std::string last_line(const std::string& screen) {
  std::vector<std::string> lines = fixture::lines_of(screen);
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  return lines.empty() ? std::string() : lines.back();
}

// The line before the last line that is not blank.
std::string line_before_last(const std::string& screen) {
  std::vector<std::string> lines = fixture::lines_of(screen);
  while (!lines.empty() && lines.back().find_first_not_of(' ') == std::string::npos) lines.pop_back();
  return lines.size() < 2 ? std::string() : lines[lines.size() - 2];
}

TEST(TerminalKinds, ThePanelNeedsAKnownKindAndEightyByTwentyFive) {
  struct Case {
    const char* term;
    int columns, rows;
    bool drawn;
  } cases[] = {
      {"xterm-256color", 80, 25, true}, {"screen", 120, 40, true}, {"tmux-256color", 80, 25, true},
      {"linux", 80, 25, true},          {"vt100", 0, 0, true},     {"XTERM", 80, 25, true},
      {"rxvt-unicode", 100, 30, true},  {nullptr, 80, 25, false},  {"", 80, 25, false},
      {"dumb", 80, 25, false},          {"adm3a", 80, 25, false},  {"xterm", 80, 24, false},
      {"xterm", 79, 25, false},         {"vt100", 80, 24, false},  {"emacs", 80, 25, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::terminal_can_show_screen(c.term, c.columns, c.rows), c.drawn)
        << (c.term ? c.term : "unset") << " " << c.columns << "x" << c.rows;
}

const std::string kDoneRow = "              \u2502" + std::string(23, ' ') + "DONE" +
                             std::string(23, ' ') + "\u2502";

TEST(OrnivalTerminal, ATerminalThatCannotShowThePanelGetsThePlainScreen) {
  NEED_TMUX();
  const struct {
    const char* what;
    std::string term;  // how the command is started: its TERM
    int columns, rows;
  } cases[] = {
      {"TERM=dumb", "env TERM=dumb", 80, 25},
      {"TERM unset", "env -u TERM", 80, 25},
      {"a kind the drawing does not know", "env TERM=adm3a", 80, 25},
      {"24 rows", "env", 80, 24},
      {"79 columns", "env", 79, 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    fixture::write_main_directory(tree, "Empty", {});
    Tmux tmux(tree);
    ASSERT_TRUE(tmux.start(c.term + " LC_ALL=C.UTF-8 " + quoted(ORNIVAL_BIN), c.columns, c.rows));
    std::string shown = tmux.finished_screen();
    std::vector<std::string> lines = fixture::lines_of(shown);
    // The 25 lines and the status after them scrolled the pane: the screen's row 17 is DONE, as
    // plain text, and nothing was drawn in colour.
    EXPECT_EQ(last_line(shown), "status=0") << shown;
    size_t status_line = lines.size();
    while (status_line > 0 && lines[status_line - 1] != "status=0") --status_line;
    ASSERT_GE(status_line, 10u) << shown;
    --status_line;  // its index
    EXPECT_EQ(lines[status_line - 9], kDoneRow) << shown;
    std::string coloured = tmux.run({"capture-pane", "-p", "-e", "-t", "test"}).out;
    EXPECT_EQ(coloured.find("44m"), std::string::npos) << "no colours: " << coloured;
  }
}

TEST(OrnivalTerminal, AKnownTerminalOfEightyByTwentyFiveGetsThePanel) {
  NEED_TMUX();
  TempTree tree;
  fixture::write_main_directory(tree, "Empty", {});
  Tmux tmux(tree);
  ASSERT_TRUE(tmux.start("env TERM=xterm-256color LC_ALL=C.UTF-8 " + quoted(ORNIVAL_BIN), 80, 25));
  std::string shown = tmux.finished_screen();
  std::vector<std::string> lines = fixture::lines_of(shown);
  ASSERT_GE(lines.size(), 23u) << shown;
  EXPECT_EQ(lines[16], kDoneRow) << "row 17 of the panel, drawn in place";
  EXPECT_EQ(lines[22], "status=0") << "the prompt's line is row 23, below the panel";
  EXPECT_NE(tmux.run({"capture-pane", "-p", "-e", "-t", "test"}).out.find("44m"),
            std::string::npos);
}

// Each program's last output leaves its line open; on the terminal the line is ended at exit,
// and "status=" starts a line of its own.
TEST(LastLine, EndedOnATerminal) {
  NEED_TMUX();
  const struct {
    const char* what;
    std::string command;
    std::string line;  // the line just before "status="
    std::string status;
  } cases[] = {
      {"tesmik's closing line", quoted(TESMIK_BIN) + " 2>/dev/null",
       "This program must be run from the main BBS directory", "status=1"},
      {"an answer piped in: the prompt",
       "echo report.txt | " + quoted(HALMECK_BIN), "?", "status=0"},
      {"drosti's count", "printf '\\nF\\nOUT.TXT\\n' | " + quoted(DROSTI_BIN),
       "Printing user #2 of 2", "status=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    fixture::write_main_directory(tree, "Test BBS", {});
    if (c.line.find("main BBS") != std::string::npos) std::filesystem::remove(tree.path("CONFIG.DAT"));
    tree.write("DATA/USER.LST", fixture::user_lst({{.handle = "ONE"}, {.handle = "TWO"}}));
    Tmux tmux(tree);
    ASSERT_TRUE(tmux.start(c.command, 80, 25));
    std::string shown = tmux.finished_screen();
    EXPECT_EQ(last_line(shown), c.status) << shown;
    EXPECT_EQ(line_before_last(shown).substr(0, c.line.size()), c.line) << shown;
  }
}

TEST(LastLine, AnErrorLineOnTheTerminalStartsALineOfItsOwn) {
  NEED_TMUX();
  TempTree tree;  // no CONFIG.DAT
  Tmux tmux(tree);
  ASSERT_TRUE(tmux.start(quoted(TESMIK_BIN), 80, 25));
  std::vector<std::string> lines = fixture::lines_of(tmux.finished_screen());
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "CONFIG.DAT NOT FOUND.");
  EXPECT_EQ(lines[1], "This program must be run from the main BBS directory");
  // The line is wider than the terminal: it runs on to the next row.
  EXPECT_EQ(lines[2] + lines[3],
            "tesmik: CONFIG.DAT: No such file or directory (run it from the BBS's main directory, "
            "the one that holds CONFIG.DAT)");
  EXPECT_EQ(lines[4], "status=1");
}

TEST(LastLine, QuitKeyOnATerminalEndsItsLine) {
  NEED_TMUX();
  TempTree tree;
  Tmux tmux(tree);
  ASSERT_TRUE(tmux.start(quoted(DROSTI_BIN), 80, 25));
  ASSERT_NE(tmux.screen_with("(defaults to DATA\\USER.LST)\n?"), "");
  ASSERT_TRUE(tmux.keys({"Enter"}));
  ASSERT_NE(tmux.screen_with("Which:"), "");
  usleep(100000);  // the prompt shows just before the terminal is put in raw mode
  ASSERT_TRUE(tmux.keys({"q"}));
  std::string shown = tmux.finished_screen();
  EXPECT_EQ(last_line(shown), "status=0") << shown;
  EXPECT_EQ(line_before_last(shown), "Which: q") << shown;
}

TEST(LastLine, FilesAndPipesKeepTheExactBytes) {
  TempTree tree;  // no CONFIG.DAT
  auto r = fixture::run_program(TESMIK_BIN, {.cwd = tree.root()});
  EXPECT_EQ(r.out, "CONFIG.DAT NOT FOUND.\nThis program must be run from the main BBS directory");
  r = fixture::run_program(DROSTI_BIN, {.cwd = tree.root(), .input = "\nQ\n"});
  EXPECT_EQ(r.out.substr(r.out.size() - 9), "Which: Q\n");
}

// CON on a terminal whose locale is UTF-8 shows the report's code page 437 bytes as the
// terminal's characters (an escape byte too, which would otherwise drive the terminal); line ends
// and the form feed stay. Elsewhere it gets the report's exact bytes.
const std::string kCp437Name = "Caf\x82 \xb3\xc4\xda\x1b[1m";
const std::string kUtf8Name = "Caf\u00e9 \u2502\u2500\u250c\u2190[1m";
const std::string kCp437Base = "Gen\x82ral \xc9\xcd\xbb";
const std::string kUtf8Base = "Gen\u00e9ral \u2554\u2550\u2557";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(ConOnATerminal, ShowsCodePage437AsTheTerminalsCharactersUnderAUtf8Locale) {
  TempTree tree;
  fixture::write_main_directory(tree, kCp437Name, {{.name = kCp437Base, .filename = "GENERAL"}});
  const fixture::RunOptions base{.cwd = tree.root(),
                                 .unset = {"LC_ALL", "LC_CTYPE", "LANG"},
                                 .args = {"CON"}};
  // What a file gets: the exact bytes.
  fixture::RunOptions to_file = base;
  to_file.args = {"report.txt"};
  const std::string head = fixture::run_program(HALMECK_BIN, to_file).out;
  const std::string report = fixture::text_of(tree.read("report.txt"));
  ASSERT_NE(report.find(kCp437Name), std::string::npos);
  ASSERT_NE(report.find(kCp437Base), std::string::npos);
  const std::string shown =
      replaced(replaced(report, kCp437Name, kUtf8Name), kCp437Base, kUtf8Base);
  ASSERT_NE(shown.find("\r\n\f"), std::string::npos);

  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> env;
    bool utf8;
  } cases[] = {
      {"LC_ALL", {{"LC_ALL", "C.UTF-8"}}, true},
      {"LC_CTYPE", {{"LC_CTYPE", "de_DE.utf8"}}, true},
      {"LANG", {{"LANG", "en_US.UTF-8"}}, true},
      {"LC_ALL before LANG", {{"LC_ALL", "C"}, {"LANG", "en_US.UTF-8"}}, false},
      {"no locale", {}, false},
      {"Latin-1", {{"LANG", "de_DE.ISO-8859-1"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::RunOptions o = base;
    o.env = c.env;
    auto r = fixture::run_on_terminal(HALMECK_BIN, o, 80, 25);
    EXPECT_EQ(r.status, 0);
    // The form feed leaves the line open: on a terminal it is ended at exit.
    EXPECT_EQ(r.out, head + (c.utf8 ? shown : report) + "\n");
  }
  // A pipe gets the exact bytes, whatever the locale.
  fixture::RunOptions piped = base;
  piped.env = {{"LC_ALL", "C.UTF-8"}};
  auto r = fixture::run_program(HALMECK_BIN, piped);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, head + report);
}

TEST(ConOnATerminal, DrostisPrintoutIsShownTheSameWay) {
  TempTree tree;
  tree.write("DATA/USER.LST", fixture::user_lst({{.handle = kCp437Name, .city = kCp437Base}}));
  fixture::RunOptions o{.cwd = tree.root(), .input = "\nF\nCON\n", .env = {{"LC_ALL", "C.UTF-8"}}};
  auto piped = fixture::run_program(DROSTI_BIN, o);
  EXPECT_EQ(piped.status, 0);
  ASSERT_NE(piped.out.find("Handle : " + kCp437Name), std::string::npos) << piped.out;
  auto r = fixture::run_on_terminal(DROSTI_BIN, o, 80, 25);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, replaced(replaced(piped.out, kCp437Name, kUtf8Name), kCp437Base, kUtf8Base));
}

}  // namespace
