// ornival run as built on whole boards: with standard output not a terminal, the 25-line plain
// screen it leaves, its exit status and every file of the board byte for byte; and in a real 80x25
// terminal (tmux, or a pseudo-terminal of the test's own), the panel as drawn, at the end and at
// the test seam's pauses, and how often it is sent.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/format.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"
#include "tests/fixture/terminal.h"

using fixture::Bytes;
using fixture::DataFile;
using fixture::Post;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;

namespace {

fixture::RunResult ornival(const TempTree& tree, std::vector<std::string> args = {}) {
  fixture::RunOptions o{.cwd = tree.root(), .env = {{"LC_ALL", "C.UTF-8"}}, .args = args};
  return fixture::run_program(ORNIVAL_BIN, o);
}

std::string text_of_length(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(i % 64 == 63 ? '\r' : seed + i % 17);
  return s;
}

// The screen with the given rows inside the frame (already centred), as ornival prints it.
std::string screen(const std::string& action, const std::string& base,
                   const std::string& progress, const std::string& status,
                   const std::string& totals, const std::string& stop_detail = "") {
  auto row = [](const std::string& inside) {
    std::string line = "              \u2502" + inside + "\u2502";
    return line + "\n";
  };
  auto centred = [&](const std::string& text) {
    size_t column = (80 - text.size()) / 2 + 1;  // 1-based, inside starts at 16
    std::string inside(50, ' ');
    if (!text.empty()) inside.replace(column - 16, text.size(), text);
    return row(inside);
  };
  std::string rule;
  for (int i = 0; i < 50; ++i) rule += "\u2500";
  std::string out = "\n" + std::string(34, ' ') + "Ornival 2.2\n\n" + std::string(17, ' ') +
                    "A part of the WWIV sysop suite, by its authors\n\n";
  out += "              \u250c" + rule + "\u2510\n";
  out += centred("ACTION") + centred(action) + row(std::string(50, ' '));
  out += centred("BASE NAME            Number/Total") + centred(base) + row(std::string(50, ' '));
  out += centred("PROGRESS") + centred(progress) + row(std::string(50, ' '));
  out += centred("STATUS") + centred(status) + centred(stop_detail);
  out += centred("TOTALS") + centred(totals) + row(std::string(50, ' '));
  out += "              \u2514" + rule + "\u2518\n\n\n\n";
  return out;
}

std::string platform_totals(size_t old_bytes, size_t new_bytes, int messages) {
  return platform::format("Old K: %5d   New K: %5d   Msgs: %5d",
                          static_cast<int>((old_bytes + 512) / 1024),
                          static_cast<int>((new_bytes + 512) / 1024), messages);
}

std::string base_row(const char* name, int number, int total) {
  return platform::format("%-35.35s  %u/%u", name, number, total);
}

TEST(OrnivalRun, PacksAWholeBoardByteForByte) {
  TempTree tree;
  std::string t1 = text_of_length(1300, 'a'), t2 = text_of_length(512, 'k'),
              t3 = text_of_length(90, 'q'), t4 = text_of_length(700, 'A'),
              t5 = text_of_length(2000, 'H'), t6 = text_of_length(40, 'P');
  std::vector<Base> bases = {
      {{.name = "General Discussion", .filename = "GENERAL", .max_msgs = 3, .storage_type = 2},
       {{.text = "trimmed, in blocks", .type = 2, .blocks = {20}},
        {.text = t1, .type = 2, .permanent = true, .blocks = {12, 4, 9}},   // fragmented
        {.text = "trimmed, a file", .type = 0},
        {.text = t2, .type = 2, .blocks = {2, 3}},                            // 0x1A alone in 3
        {.text = t3, .type = 1}},
       {{{14, 15, 16, 17}, "a deleted message's blocks"}}},                  // bloat
      {{.name = "Local", .filename = "LOCAL", .storage_type = 1},
       {{.text = t4, .type = 0}, {.text = t5, .type = 2}, {.text = t6, .type = 1}}},
  };
  packtest::write_board(tree, bases);
  Bytes general_index = tree.read("DATA/GENERAL.SUB");
  Bytes local_index = tree.read("DATA/LOCAL.SUB");
  size_t old_general = tree.read("MSGS/GENERAL.DAT").size();
  size_t old_local = tree.read("MSGS/LOCAL.DAT").size();

  auto r = ornival(tree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // GENERAL: messages 1 and 3 trimmed; the rest rebuilt compactly, in index order, from block 1.
  DataFile df;
  uint16_t b1 = fixture::put_chain(df, {1, 2, 3}, t1, 0x33);  // copied block for block
  uint16_t b2 = fixture::put_chain(df, {4}, t2, 0x33);        // one block shorter
  uint16_t b3 = fixture::put_chain(df, {5}, t3, 0x00);        // from a file: 0x1A, then zeros
  EXPECT_EQ(tree.read("MSGS/GENERAL.DAT"), fixture::data_file_bytes(df));
  std::vector<Post> posts = {
      {.title = "Re: " + t1.substr(0, 20), .status = fixture::kPermanent,
       .serial = bases[0].msgs[1].serial, .type = 2, .stored_as = b1},
      {.title = "Re: " + t2.substr(0, 20), .serial = bases[0].msgs[3].serial, .type = 2,
       .stored_as = b2},
      {.title = "Re: " + t3.substr(0, 20), .serial = bases[0].msgs[4].serial, .type = 2,
       .stored_as = b3}};
  Bytes want = fixture::index_file(posts);
  std::copy(want.begin(), want.end(), general_index.begin());  // in place, not truncated
  EXPECT_EQ(tree.read("DATA/GENERAL.SUB"), general_index);

  // LOCAL: every body a file in MSGS\LOCAL named by its serial number; the data file dropped.
  for (size_t k = 0; k < 3; ++k) {
    const Msg& m = bases[1].msgs[k];
    EXPECT_EQ(fixture::text_of(tree.read(fixture::body_file(1, "LOCAL", m.serial))), m.text);
    fixture::put8(local_index, 100 * (k + 1) + 95, 1);
    fixture::put32(local_index, 100 * (k + 1) + 96, m.serial);
  }
  EXPECT_EQ(tree.read("DATA/LOCAL.SUB"), local_index);
  std::vector<std::string> files = {"CONFIG.DAT",       "DATA/GENERAL.SUB", "DATA/LOCAL.SUB",
                                    "DATA/SUBS.DAT",    "MSGS/GENERAL.DAT",
                                    fixture::body_file(1, "LOCAL", bases[1].msgs[0].serial),
                                    fixture::body_file(1, "LOCAL", bases[1].msgs[1].serial),
                                    fixture::body_file(1, "LOCAL", bases[1].msgs[2].serial)};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(tree.files(), files);

  // Old: the two data files, the trimmed file and the file read for GENERAL, and LOCAL's file
  // read (its type 1 body stays). New: GENERAL's data file and LOCAL's two new files.
  size_t old_bytes = old_general + old_local + 15 + 90 + 700;
  size_t new_bytes = 4096 + 6 * 512 + 700 + 2000;
  std::string totals = platform_totals(old_bytes, new_bytes, 6);
  EXPECT_EQ(r.out, screen("Working on message 3/3", base_row("Local", 2, 2),
                          std::string(50, '*'), "DONE", totals));
}

TEST(OrnivalRun, AnEmptyBoardGoesFromTheStartScreenToDone) {
  TempTree tree;
  fixture::write_main_directory(tree, "Empty", {});
  auto r = ornival(tree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, screen("Now Initializing", "None", "", "DONE", ""));
  EXPECT_EQ(tree.files(), (std::vector<std::string>{"CONFIG.DAT", "DATA/SUBS.DAT"}));
}

TEST(OrnivalRun, ErrorStopsLeaveTheirTwoMessagesAndExitOne) {
  TempTree tree;
  std::vector<Base> bases = {
      {{.name = "Done First", .filename = "FIRST", .storage_type = 1}, {{.text = "x", .type = 0}}},
      {{.name = "No Index", .filename = "NOINDEX", .storage_type = 1}, {}}};
  packtest::write_board(tree, bases);
  std::filesystem::remove(tree.path("DATA/NOINDEX.SUB"));
  auto r = ornival(tree);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, screen("Terminating Program", base_row("No Index", 2, 2),
                          std::string(50, '.'), "Error in Opening Current Base data file",
                          platform_totals(1, 1, 1), "DATA\\NOINDEX.SUB: No such file or directory"));
  EXPECT_TRUE(tree.exists(fixture::body_file(1, "FIRST", bases[0].msgs[0].serial)));

  std::filesystem::remove(tree.path("CONFIG.DAT"));
  r = ornival(tree);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, screen("Terminating Program", "None", "", "CONFIG.DAT NOT FOUND.", ""));
}

TEST(OrnivalRun, ArgumentsChangeNothing) {
  TempTree tree;
  std::vector<Base> bases = {{{.name = "G", .filename = "G", .max_msgs = 0}, {{.text = "x"}}}};
  packtest::write_board(tree, bases);
  auto before = packtest::snapshot(tree);
  auto r = ornival(tree, {"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ornival " SUITE_VERSION "\n");
  r = ornival(tree, {"now"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(packtest::snapshot(tree), before);
}

TEST(OrnivalRun, DrawsThePanelInAnEightyByTwentyFiveTerminal) {
  if (!fixture::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  TempTree tree;
  std::vector<Base> bases = {
      {{.name = "General", .filename = "GENERAL", .max_msgs = 1, .storage_type = 2},
       {{.text = "old", .type = 0}, {.text = text_of_length(3000, 'a'), .type = 0}}}};
  packtest::write_board(tree, bases);
  fixture::Tmux tmux(tree);
  ASSERT_TRUE(tmux.start("LC_ALL=C.UTF-8 '" + std::string(ORNIVAL_BIN) + "'", 80, 25));
  const std::string shown = tmux.finished_screen();
  ASSERT_FALSE(shown.empty());
  std::string expected = screen("Working on message 1/1", base_row("General", 1, 1),
                                std::string(50, '*'), "DONE", platform_totals(3003, 4096 + 7 * 512, 1));
  // Rows 1-22 are the panel, row 23 the shell's line below it.
  std::string panel = expected.substr(0, expected.size() - 3);
  EXPECT_EQ(shown.substr(0, panel.size()), panel);
  EXPECT_EQ(shown.substr(panel.size(), 9), "status=0\n");
  // Yellow on blue while drawn.
  auto coloured = tmux.run({"capture-pane", "-p", "-e", "-t", "test", "-S", "10", "-E", "10"});
  EXPECT_NE(coloured.out.find("44m"), std::string::npos) << coloured.out;
}

// Whether process `pid` is stopped (state T in /proc/PID/stat).
bool is_stopped(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T';
}

// The pid that the file names once that process is stopped (empty when it never is, in 5 s).
std::string stopped_pid(const std::string& pid_file) {
  std::string pid;
  for (int look = 0; look < 500; ++look) {
    usleep(10000);
    std::ifstream in(pid_file);
    in >> pid;
    if (!pid.empty() && is_stopped(pid)) return pid;
  }
  return {};
}

TEST(OrnivalRun, AnInterruptedRunClosesItsPanelWithThePromptBelowIt) {
  if (!fixture::Tmux::available() || !std::filesystem::exists("/proc/self/stat"))
    GTEST_SKIP() << "tmux or /proc is not there";
  TempTree tree;
  std::vector<Base> bases = {
      {{.name = "General", .filename = "GENERAL", .max_msgs = 10, .storage_type = 2},
       {{.text = "one", .type = 0}, {.text = "two", .type = 0}, {.text = "three", .type = 0},
        {.text = "four", .type = 0}}},
      {{.name = "Later", .filename = "LATER", .storage_type = 0}, {{.text = "five", .type = 2}}}};
  packtest::write_board(tree, bases);
  auto before = packtest::snapshot(tree);
  fixture::Tmux tmux(tree);
  // ornival pauses itself after its first message (the test seam), under the pid the inner shell
  // wrote; the outer shell prints its exit status on the line after it.
  std::string pid_file = tree.path("ornival.pid").string();
  ASSERT_TRUE(tmux.start("sh -c 'echo $$ > " + pid_file +
                             "; exec env LC_ALL=C.UTF-8 ORNIVAL_TEST_PAUSE=building:1 " +
                             ORNIVAL_BIN + "'",
                         80, 25));
  std::string pid = stopped_pid(pid_file);
  ASSERT_TRUE(!pid.empty()) << "ornival did not reach its pause";
  kill(std::stoi(pid), SIGINT);
  kill(std::stoi(pid), SIGCONT);
  const std::string shown = tmux.finished_screen();
  ASSERT_FALSE(shown.empty());
  // Stopped after message 1 of 4: the base is undone (its totals with it), the next not begun.
  std::string expected = screen("Terminating Program", base_row("General", 1, 2),
                                std::string(12, '*') + std::string(38, '.'), "Interrupted",
                                platform_totals(0, 0, 0));
  std::string panel = expected.substr(0, expected.size() - 3);
  EXPECT_EQ(shown.substr(0, panel.size()), panel);
  // Below the panel: the note on standard error, then the shell again.
  EXPECT_EQ(shown.substr(panel.size()),
            "ornival: interrupted by SIGINT; bases 1 to 2 are not packed\nstatus=130\n\n");
  std::filesystem::remove(tree.path("ornival.pid"));
  std::filesystem::remove(tree.path("tmux.conf"));
  auto after = packtest::snapshot(tree);
  EXPECT_EQ(after, before) << "the base it was in is as it was";
}

// Bases of many messages in blocks, none trimmed.
void write_long_bases(const TempTree& tree, int bases, int messages) {
  std::vector<Base> board;
  for (int b = 1; b <= bases; ++b) {
    board.push_back({{.name = "Long " + std::to_string(b), .filename = "LONG" + std::to_string(b),
                      .max_msgs = 5000, .storage_type = 2}, {}});
    for (int m = 0; m < messages; ++m) board.back().msgs.push_back({.text = "message", .type = 2});
  }
  packtest::write_board(tree, board);
}

// On a terminal, a run of many messages sends a frame now and then (at most one each 50 ms, and
// one at each step of a base), not one per message.
TEST(OrnivalRun, ALongRunSendsTheTerminalAFrameNowAndThenNotOnePerMessage) {
  const int bases = 8, messages = bases * 250;
  TempTree tree;
  write_long_bases(tree, bases, 250);
  fixture::RunOptions o{.cwd = tree.root(), .env = {{"TERM", "xterm"}, {"LC_ALL", "C.UTF-8"}}};
  const auto start = std::chrono::steady_clock::now();
  fixture::RunResult r = fixture::run_on_terminal(ORNIVAL_BIN, o, 80, 25);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.out.find("\x1b[2J"), std::string::npos) << "drawn as a terminal: " << r.out;
  ASSERT_NE(r.out.find("DONE"), std::string::npos);
  const size_t periods = static_cast<size_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 50);
  const size_t frames = fixture::frames_in(r.out);
  EXPECT_LE(frames, periods + 8 * bases) << "in " << periods << " periods of 50 ms";
  EXPECT_LT(frames, static_cast<size_t>(messages / 10));
  // One frame per message sends some 35 bytes for each; a frame of the steps here, under 100.
  EXPECT_LT(r.out.size(), static_cast<size_t>(messages) * 4 + periods * 100) << "bytes sent";
}

// What the terminal shows at a pause (the test seam) is the screen as the run stands there, the
// frames held back included; and at the end, the screen the run leaves.
TEST(OrnivalRun, AtEachPauseTheTerminalShowsTheScreenAsItStands) {
  if (!fixture::Tmux::available() || !std::filesystem::exists("/proc/self/stat"))
    GTEST_SKIP() << "tmux or /proc is not there";
  const int messages = 250;
  TempTree plain_tree;
  write_long_bases(plain_tree, 1, messages);
  fixture::RunResult plain = ornival(plain_tree);
  ASSERT_EQ(plain.status, 0);
  std::vector<std::string> end = fixture::lines_of(plain.out);
  ASSERT_EQ(end.size(), 25u);

  TempTree tree;
  write_long_bases(tree, 1, messages);
  fixture::Tmux tmux(tree);
  std::string pid_file = tree.path("ornival.pid").string();
  ASSERT_TRUE(tmux.start("sh -c 'echo $$ > " + pid_file +
                             "; exec env TERM=xterm LC_ALL=C.UTF-8 "
                             "ORNIVAL_TEST_PAUSE=building:1,built:1 " + ORNIVAL_BIN + "'",
                         80, 25));
  const std::string found = platform::format("%d messages found", messages);
  // While the base is built its totals are those of the plan: the sizes come with its commit.
  const std::string totals = platform_totals(0, 0, messages);
  struct Pause {
    std::string action, progress;
  } pauses[] = {
      {"Working on message 1/250", "*" + std::string(49, '.')},
      {"Working on message 250/250", std::string(50, '*')},
  };
  for (const Pause& p : pauses) {
    SCOPED_TRACE(p.action);
    std::string pid = stopped_pid(pid_file);
    ASSERT_FALSE(pid.empty()) << "ornival did not reach its pause";
    std::string shown = tmux.screen_with(p.action);
    std::string expected = screen(p.action, base_row("Long 1", 1, 1), p.progress, found, totals);
    expected.resize(expected.size() - 3);  // rows 1-22
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
    kill(std::stoi(pid), SIGCONT);
  }
  std::vector<std::string> last = fixture::lines_of(tmux.finished_screen());
  ASSERT_GE(last.size(), 23u);
  for (int row = 0; row < 22; ++row) EXPECT_EQ(last[row], end[row]) << "row " << row + 1;
  EXPECT_EQ(last[22], "status=0");
}

// On a terminal the lines for standard error come below the panel, once it is closed: the panel
// is what the same run draws without a terminal, and the shell's line follows the notes.
TEST(OrnivalRun, NotesComeBelowThePanelOnATerminal) {
  if (!fixture::Tmux::available()) GTEST_SKIP() << "tmux is not installed";
  auto build = [](const TempTree& tree) {
    std::vector<Base> bases = {
        {{.name = "General", .filename = "GENERAL", .storage_type = 1}, {{.text = "x", .type = 0}}},
        {{.name = "Games", .filename = "GAMES", .storage_type = 1}, {{.text = "y", .type = 0}}}};
    packtest::write_board(tree, bases);
    Bytes games = tree.read("DATA/GAMES.SUB");
    games[85] = 9;  // more messages than it holds
    tree.write("DATA/GAMES.SUB", games);
  };
  TempTree plain_tree;
  build(plain_tree);
  auto plain = ornival(plain_tree);
  ASSERT_EQ(plain.status, 4);
  const std::string note = "ornival: base 2 (Games, GAMES): Base skipped: damaged index";
  ASSERT_EQ(plain.err, note + "\n");

  TempTree tree;
  build(tree);
  fixture::Tmux tmux(tree);
  ASSERT_TRUE(tmux.start("LC_ALL=C.UTF-8 '" + std::string(ORNIVAL_BIN) + "'", 80, 25));
  const std::string shown = tmux.finished_screen();
  ASSERT_FALSE(shown.empty());
  // Rows 1-22: the panel as the plain run leaves it; row 23 the note; row 24 the shell's line.
  size_t panel_end = 0;
  for (int row = 0; row < 22; ++row) panel_end = plain.out.find('\n', panel_end) + 1;
  std::string panel = plain.out.substr(0, panel_end);
  EXPECT_EQ(shown.substr(0, panel.size()), panel);
  EXPECT_EQ(shown.substr(panel.size(), note.size() + 10), note + "\nstatus=4\n");
}

}  // namespace
