// Crash safety: the mixed board's pack ended just before each of its file operations in turn, as
// a kill or a power cut would end it; the next run then undoes or finishes the base that was cut
// off and packs the board, leaving exactly the files of a pack that was never interrupted. Also:
// ended again while it recovers, a journal torn while it was written (what a power cut leaves of
// a write not yet synced), and ornival as built doing the recovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "packer/journal/pack_journal.h"
#include "packer/pack_points.h"
#include "packer/journal/pack_recovery.h"
#include "packer/pack_run.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "tests/fixture/run.h"
#include "tests/safety/mixed_board.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::FileOpSpy;

namespace {

using Snapshot = std::map<std::string, Bytes>;

using safetytest::clean_pack;

const std::vector<packtest::Base>& board() {
  static const std::vector<packtest::Base> bases = safetytest::mixed_board();
  return bases;
}

int clean_operations() { return static_cast<int>(clean_pack().operations.size()); }

// The journal a cut-off pack left, if any.
std::optional<std::string> journal_of(const TempTree& tree) {
  for (const std::string& rel : safetytest::side_files(tree))
    if (rel.find(".JNL") != std::string::npos) return rel;
  return std::nullopt;
}

bool saw_recovery(const FileOpSpy& spy) {
  for (const std::string& s : spy.statuses())
    if (s.find("interrupted pack") != std::string::npos) return true;
  return false;
}

// What a pack ended just before operation `at` left: its directories and files, and its journal.
struct CutOff {
  int at = 0;
  std::vector<std::string> directories;
  Snapshot files;
  std::optional<std::string> journal;
  packer::Journal state;
};

CutOff cut_off(int at) {
  TempTree tree;
  safetytest::write_mixed_board(tree);
  CutOff c;
  c.at = at;
  if (!safetytest::pack_cut_at(tree, at)) std::abort();
  for (const auto& e : std::filesystem::recursive_directory_iterator(tree.root()))
    if (e.is_directory())
      c.directories.push_back(std::filesystem::relative(e.path(), tree.root()).string());
  c.files = packtest::snapshot(tree);
  c.journal = journal_of(tree);
  if (c.journal) c.state = packer::decode_journal(c.files.at(*c.journal));
  return c;
}

// Every point of the clean pack, ended there, in order.
const std::vector<CutOff>& cut_offs() {
  static const std::vector<CutOff> all = [] {
    std::vector<CutOff> list;
    for (int at = 1; at <= clean_operations(); ++at) list.push_back(cut_off(at));
    return list;
  }();
  return all;
}

void restore(const TempTree& tree, const CutOff& c) {
  for (const std::string& dir : c.directories) tree.mkdir(dir);
  for (const auto& [rel, bytes] : c.files) tree.write(rel, bytes);
}

// The next run, in-process: it must end normally with the board as a clean pack leaves it.
void expect_next_run_completes(const TempTree& tree, bool journal_left) {
  FileOpSpy spy;
  ASSERT_EQ(packtest::pack_in_process(tree), 0) << packtest::screen_text(packer::kStatusRow);
  EXPECT_EQ(saw_recovery(spy), journal_left);
  // The clean pack leaves nothing behind (safetytest::clean_pack): the same files, none left.
  EXPECT_EQ(packtest::snapshot(tree), clean_pack().files);
}

// The file operations of the start-up recovery alone, on a cut-off board.
int recovery_operations(const TempTree& tree) {
  fixture::ChangeDir in(tree.root());
  packer::PackRun run;
  if (!safetytest::start_run(run)) return -1;
  FileOpSpy counting;
  if (!packer::recover_interrupted_packs(run)) return -1;
  return counting.total();
}

TEST(CrashSafety, EndedBeforeAnyOperationTheNextRunFinishesThePack) {
  auto in_memory = safetytest::trees_in_memory();
  int planned = 0, committed = 0;
  const std::vector<int>& after_commit = clean_pack().after_commit;
  ASSERT_GE(after_commit.size(), 1u);
  for (const CutOff& c : cut_offs()) {
    SCOPED_TRACE("ended before operation " + std::to_string(c.at));
    // Ended just after a commit record was synced: the next run finishes that base.
    if (std::count(after_commit.begin(), after_commit.end(), c.at) > 0) {
      ASSERT_TRUE(c.journal);
      EXPECT_EQ(c.state.state, packer::JournalState::committed);
    }
    if (c.journal && c.state.state == packer::JournalState::planned) ++planned;
    if (c.journal && c.state.state == packer::JournalState::committed) ++committed;
    TempTree tree;
    restore(tree, c);
    expect_next_run_completes(tree, c.journal.has_value());
    if (HasFailure()) return;
  }
  std::printf("[ crash ] %zu kill points, all recovered: %d with a plan to undo, %d with a "
              "commit to finish\n", cut_offs().size(), planned, committed);
  EXPECT_GT(planned, 0);
  EXPECT_GT(committed, 0);
}

// The tests here stop the pack in-process, every operation failing from the chosen one on; a
// process really ended there leaves the same files. The removals and links done several at once
// (platform/file_batch.h) are asked of the seam all before any is made, as the programs make them:
// a process ended at any of them leaves what one ended at the first of them leaves, the whole
// batch undone (the in-process cuts there leave the batch part done, as a cut during its system
// calls may). Every point inside such a batch is tried, and the board must have some of each.
TEST(CrashSafety, AProcessEndedThereLeavesWhatTheCutLeaves) {
  auto in_memory = safetytest::trees_in_memory();
  const std::vector<CutOff>& all = cut_offs();
  const safetytest::CleanPack& clean = clean_pack();
  std::vector<size_t> points;
  int inside_batches[platform::kFileOpKinds] = {};
  for (size_t i = 0; i < all.size(); ++i) {
    const platform::FileOp op = clean.operations[i];
    const bool inside = clean.batch_start[i] != all[i].at;
    if (inside) ++inside_batches[static_cast<int>(op)];
    if (i % 7 == 0 || (inside && (op == platform::FileOp::remove || op == platform::FileOp::link)))
      points.push_back(i);
  }
  for (size_t i : points) {
    const CutOff& before_batch = all[static_cast<size_t>(clean.batch_start[i] - 1)];
    TempTree tree;
    safetytest::write_mixed_board(tree);
    ASSERT_EQ(safetytest::pack_until(tree, all[i].at), packtest::kKilledStatus);
    EXPECT_EQ(packtest::snapshot(tree), before_batch.files)
        << "at " << all[i].at << ", in the batch from " << before_batch.at;
  }
  std::printf("[ crash ] %d removals and %d links asked inside batches\n",
              inside_batches[static_cast<int>(platform::FileOp::remove)],
              inside_batches[static_cast<int>(platform::FileOp::link)]);
  EXPECT_GT(inside_batches[static_cast<int>(platform::FileOp::remove)], 0);
  EXPECT_GT(inside_batches[static_cast<int>(platform::FileOp::link)], 0);
  TempTree whole;
  safetytest::write_mixed_board(whole);
  EXPECT_EQ(safetytest::pack_until(whole, clean_operations() + 1), 0);  // runs through
  EXPECT_EQ(packtest::leftovers(whole, board()), std::vector<std::string>{});
  EXPECT_EQ(packtest::snapshot(whole), clean_pack().files);
}

// Ended again at every operation of the recovery, for each base: from its first point with a
// commit to finish (a recovery from a later one goes through states this one's passes), and from
// its last point before the commit (the most to undo).
TEST(CrashSafety, EndedAgainWhileRecoveringTheRunAfterStillFinishesThePack) {
  auto in_memory = safetytest::trees_in_memory();
  const std::vector<CutOff>& all = cut_offs();
  auto state = [&](size_t i) {
    return i < all.size() && all[i].journal ? all[i].state.state : packer::JournalState::incomplete;
  };
  int points = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    const CutOff& c = all[i];
    bool first_commit = state(i) == packer::JournalState::committed &&
                        (i == 0 || state(i - 1) != packer::JournalState::committed);
    bool last_plan = state(i) == packer::JournalState::planned &&
                     state(i + 1) == packer::JournalState::committed;
    if (!first_commit && !last_plan) continue;
    TempTree probe;
    restore(probe, c);
    int steps = recovery_operations(probe);
    ASSERT_GT(steps, 0) << "at " << c.at;
    for (int again = 1; again <= steps; ++again) {
      SCOPED_TRACE("ended before operation " + std::to_string(c.at) + ", then before operation " +
                   std::to_string(again) + " of the recovery");
      TempTree tree;
      restore(tree, c);
      ASSERT_TRUE(safetytest::pack_cut_at(tree, again));
      expect_next_run_completes(tree, journal_of(tree).has_value());
      ++points;
      if (HasFailure()) return;
    }
  }
  std::printf("[ crash ] %d kill points inside the recovery, all recovered\n", points);
}

// The first point at which the journal reads in the given state: the moment after that record was
// written and before it was synced, when a power cut may leave any part of it.
const CutOff* first_point_with(packer::JournalState wanted) {
  for (const CutOff& c : cut_offs())
    if (c.journal && c.state.state == wanted) return &c;
  return nullptr;
}

TEST(CrashSafety, AJournalTornWhileItWasWrittenIsTakenForNoCommit) {
  auto in_memory = safetytest::trees_in_memory();
  int cases = 0;
  for (packer::JournalState when :
       {packer::JournalState::planned, packer::JournalState::committed}) {
    const CutOff* c = first_point_with(when);
    ASSERT_NE(c, nullptr);
    const Bytes& whole = c->files.at(*c->journal);
    // Torn in the record being written: cut short (within its header at every byte, then every
    // 37th), or one byte of it wrong.
    size_t from = when == packer::JournalState::planned ? 0 : c->state.plan_bytes;
    std::vector<Bytes> torn;
    for (size_t length = from; length < whole.size(); length += length < from + 12 ? 1 : 37)
      torn.emplace_back(whole.begin(), whole.begin() + static_cast<long>(length));
    torn.emplace_back(whole.begin(), whole.end() - 1);
    for (size_t at_byte = from; at_byte < whole.size(); at_byte += 97) {
      Bytes flipped = whole;
      flipped[at_byte] ^= 0x20;
      torn.push_back(flipped);
    }
    for (const Bytes& bytes : torn) {
      SCOPED_TRACE(*c->journal + " torn to " + std::to_string(bytes.size()) + " bytes, ended at " +
                   std::to_string(c->at));
      EXPECT_NE(packer::decode_journal(bytes).state, packer::JournalState::committed);
      TempTree tree;
      restore(tree, *c);
      std::filesystem::resize_file(tree.path(*c->journal), 0);
      tree.write(*c->journal, bytes);
      expect_next_run_completes(tree, true);
      ++cases;
      if (HasFailure()) return;
    }
  }
  std::printf("[ crash ] %d torn journals, all recovered\n", cases);
}

TEST(CrashSafety, OrnivalAsBuiltFinishesAPackThatWasCutOff) {
  auto in_memory = safetytest::trees_in_memory();
  const CutOff* first = first_point_with(packer::JournalState::committed);
  ASSERT_NE(first, nullptr);
  for (int later : {0, 3, 6}) {  // just committed, and a few steps into finishing
    const CutOff& c = cut_offs().at(static_cast<size_t>(first->at + later - 1));
    ASSERT_TRUE(c.journal);
    TempTree tree;
    restore(tree, c);
    fixture::RunResult r = fixture::run_program(ORNIVAL_BIN, {.cwd = tree.root()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("DONE"), std::string::npos) << r.out;
    EXPECT_EQ(packtest::snapshot(tree), clean_pack().files);
  }
}

// A file that takes a new body file's name after the plan (another program, or a base packed by
// hand): the build finds the name taken, the message stays, and the journal drops the name before
// the build goes on. Ended at every later operation, the next run must leave that file alone; only
// an end before the drop record is written (the file came after the plan, the plan still names
// it) lets the next run's undo take it.
const TempTree* late_tree = nullptr;
const FileOpSpy* late_counter = nullptr;
int built_at = 0;  // the operations done when every message was in place
void file_after_plan(packer::PackPoint point, size_t) {
  if (point == packer::PackPoint::journaled) late_tree->write("MSGS/8", {'n', 'o', 't', ' ', 'm', 'e'});
  if (point == packer::PackPoint::built && late_counter) built_at = late_counter->total();
}

TEST(CrashSafety, AFileThatTookANewBodysNameAfterThePlanSurvivesEveryLaterEnd) {
  auto in_memory = safetytest::trees_in_memory();
  auto board = [] {
    return std::vector<packtest::Base>{
        {{.name = "General", .filename = "GENERAL", .max_msgs = 10, .storage_type = 0},
         {{.text = "moves first", .type = 2, .serial = 7},
          {.text = "finds its name taken", .type = 2, .serial = 8},
          {.text = "moves last", .type = 2, .serial = 9}}}};
  };
  const Bytes foreign{'n', 'o', 't', ' ', 'm', 'e'};
  int operations = 0;
  {
    TempTree tree;
    std::vector<packtest::Base> bases = board();
    packtest::write_board(tree, bases);
    late_tree = &tree;
    packer::set_pack_point_hook(file_after_plan);
    FileOpSpy counting;
    late_counter = &counting;
    packtest::pack_in_process(tree);
    late_counter = nullptr;
    packer::set_pack_point_hook(nullptr);
    operations = counting.total();
    ASSERT_GT(built_at, 0);
    ASSERT_TRUE(counting.saw_status("Message 2 left: name in use"));
    ASSERT_EQ(tree.read("MSGS/8"), foreign);
  }
  int dropped_points = 0;
  bool dropped = false;  // a point where the journal had dropped the name has been passed
  for (int at = 1; at <= operations + 1; ++at) {
    SCOPED_TRACE("ended before operation " + std::to_string(at));
    TempTree tree;
    std::vector<packtest::Base> bases = board();
    packtest::write_board(tree, bases);
    late_tree = &tree;
    packer::set_pack_point_hook(file_after_plan);
    int status = safetytest::pack_until(tree, at);
    packer::set_pack_point_hook(nullptr);
    ASSERT_TRUE(status == packtest::kKilledStatus || at == operations + 1) << status;
    if (tree.exists("DATA/GENERAL.JNL")) {
      packer::Journal journal = packer::decode_journal(tree.read("DATA/GENERAL.JNL"));
      bool names_it = std::find(journal.plan.new_bodies.begin(), journal.plan.new_bodies.end(),
                                packer::BodyFile{0, 8}) != journal.plan.new_bodies.end();
      if (journal.state != packer::JournalState::incomplete && !names_it && tree.exists("MSGS/8")) {
        dropped = true;
        ++dropped_points;
      }
    }
    int next = packtest::pack_in_process(tree);
    EXPECT_TRUE(next == 0 || next == packer::kStatusLeftAsItWas) << next;
    EXPECT_EQ(safetytest::whole_bases(tree, bases), "");
    if (dropped || at > built_at) {
      EXPECT_EQ(tree.read("MSGS/8"), foreign) << "the next run deleted it";
    }
    if (HasFailure()) return;
  }
  EXPECT_GT(dropped_points, 0);
}

}  // namespace
