// ornival as built in unattended use: two runs on one board (whichever takes the lock first, the
// other changes nothing and exits 1), and each stop signal at each point of a pack (the run stops
// cleanly with 128 + N, and the next run leaves exactly the files of a pack never interrupted); a
// second signal while it stops ends it at once, and the journal covers that.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "tests/fixture/run.h"
#include "tests/safety/mixed_board.h"
#include "tests/safety/paused_run.h"

using fixture::TempTree;
using safetytest::PausedRun;

namespace {

using Snapshot = std::map<std::string, fixture::Bytes>;

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

size_t lines(const std::string& text) { return std::count(text.begin(), text.end(), '\n'); }

// The loser of two runs: it changes nothing, says so on its panel and in one line, and exits 1.
void expect_loses(const fixture::RunResult& r) {
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(has(r.out, "Another ornival is packing this board")) << r.out;
  EXPECT_TRUE(has(r.out, "Terminating Program")) << r.out;
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_TRUE(has(r.err, "ornival: CONFIG.DAT")) << r.err;
}

TEST(OneRunPerBoard, ASecondRunWhileOneIsPackingChangesNothing) {
  auto in_memory = safetytest::trees_in_memory();
  // In the middle of base 1 (its journal live, its temporary data file half written) and between
  // two bases.
  for (const char* point : {"locked", "journaled:1", "building:1", "committed:1", "packed:2"}) {
    SCOPED_TRACE(point);
    TempTree tree;
    safetytest::write_mixed_board(tree);
    PausedRun first(tree, point);
    ASSERT_TRUE(first.wait_paused());
    Snapshot during = packtest::snapshot(tree);
    expect_loses(safetytest::run_ornival(tree));
    EXPECT_EQ(packtest::snapshot(tree), during);
    first.resume();
    EXPECT_EQ(first.wait_end(), 0) << first.out();
    EXPECT_EQ(packtest::snapshot(tree), safetytest::clean_pack().files);
  }
}

TEST(OneRunPerBoard, ARunStartedFirstLosesToOneThatTookTheLockBeforeIt) {
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  safetytest::write_mixed_board(tree);
  PausedRun first(tree, "lock");  // started, about to take the lock
  ASSERT_TRUE(first.wait_paused());
  PausedRun second(tree, "building:1");
  ASSERT_TRUE(second.wait_paused());
  Snapshot during = packtest::snapshot(tree);
  first.resume();
  EXPECT_EQ(first.wait_end(), 1);
  expect_loses({.status = 1, .out = first.out(), .err = first.err()});
  EXPECT_EQ(packtest::snapshot(tree), during);
  second.resume();
  EXPECT_EQ(second.wait_end(), 0);
  EXPECT_EQ(packtest::snapshot(tree), safetytest::clean_pack().files);
  // The lock went with the run: the next one packs (and finds nothing left to do).
  EXPECT_EQ(safetytest::run_ornival(tree).status, 0);
  EXPECT_EQ(packtest::snapshot(tree), safetytest::clean_pack().files);
}

// Every point of the pack of the board's bases: before any base, at each phase of base 1 (into
// blocks), of base 2 (into files, its data file dropped) and of base 3, and between bases.
const char* const kPoints[] = {"locked",      "planned:1", "journaled:1", "building:1",
                               "built:1",     "committed:1", "packed:1",  "journaled:2",
                               "committed:2", "building:3", "packed:5"};

TEST(StopSignals, EachSignalAtEachPointStopsCleanlyAndTheNextRunCompletesThePack) {
  auto in_memory = safetytest::trees_in_memory();
  std::vector<packtest::Base> bases = safetytest::mixed_board();
  int cases = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (const char* point : kPoints) {
      SCOPED_TRACE(std::string(strsignal(sig)) + " at " + point);
      TempTree tree;
      safetytest::write_mixed_board(tree);
      Snapshot before = packtest::snapshot(tree);
      PausedRun run(tree, point);
      ASSERT_TRUE(run.wait_paused());
      run.send(sig);
      run.resume();
      ASSERT_EQ(run.wait_end(), 128 + sig) << run.out() << run.err();
      EXPECT_TRUE(has(run.out(), "Interrupted")) << run.out();
      EXPECT_TRUE(has(run.err(), "ornival: interrupted by SIG")) << run.err();
      // Stopped cleanly: no side file, every base whole, and nothing done past the base it was in.
      EXPECT_EQ(safetytest::side_files(tree), std::vector<std::string>{});
      EXPECT_EQ(safetytest::whole_bases(tree, bases), "");
      std::string p = point;
      bool before_any_commit = p == "locked" || (p.ends_with(":1") && !p.starts_with("committed") &&
                                                 !p.starts_with("packed"));
      if (before_any_commit) {
        EXPECT_EQ(packtest::snapshot(tree), before) << "base 1 is undone";
      }
      fixture::RunResult next = safetytest::run_ornival(tree);
      EXPECT_EQ(next.status, 0) << next.out << next.err;
      EXPECT_FALSE(has(next.out, "interrupted pack")) << "nothing was left to recover";
      EXPECT_EQ(packtest::snapshot(tree), safetytest::clean_pack().files);
      ++cases;
      if (HasFailure()) return;
    }
  }
  std::printf("[ signals ] %d interrupted runs, all stopped cleanly and completed by the next\n",
              cases);
}

TEST(StopSignals, ASecondSignalWhileStoppingEndsTheRunAtOnceAndTheJournalCoversIt) {
  auto in_memory = safetytest::trees_in_memory();
  for (int second : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(second));
    TempTree tree;
    safetytest::write_mixed_board(tree);
    PausedRun run(tree, "building:1,stopping");
    ASSERT_TRUE(run.wait_paused());
    run.send(SIGTERM);
    run.resume();
    ASSERT_TRUE(run.wait_paused()) << "it begins to stop";
    run.send(second);
    run.resume();
    EXPECT_EQ(run.wait_end(), 128 + second);
    EXPECT_FALSE(has(run.out(), "Interrupted")) << "ended at once, before its panel was closed";
    EXPECT_TRUE(tree.exists("DATA/BLOCKS.JNL"));
    fixture::RunResult next = safetytest::run_ornival(tree);
    EXPECT_EQ(next.status, 0);
    EXPECT_FALSE(tree.exists("DATA/BLOCKS.JNL")) << "undone at the start of the next run";
    EXPECT_EQ(packtest::snapshot(tree), safetytest::clean_pack().files);
  }
}

}  // namespace
