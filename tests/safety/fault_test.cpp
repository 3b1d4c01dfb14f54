// Injected faults: the mixed board packed once for every file operation of every kind, failing
// just that one (among them the first operation after each base's commit record is synced). After
// each failed run every base holds every message it is meant to keep, with its text, in its old
// state or its new one; no side file is left but the journal of a base stopped after its commit
// (a failure in its finish is never tried again: the next run finishes it), and only by a run
// that says it stopped; a failed sync always stops it. A run that ends with status 0 after the
// fault left exactly the files a pack without faults leaves, byte for byte: a failure never
// passes for success. A clean run after any of them then leaves those files too.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "packer/journal/pack_journal.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "tests/safety/mixed_board.h"

using fixture::TempTree;
using packtest::FileOpSpy;
using platform::FileOp;

namespace {

using Strings = std::vector<std::string>;

TEST(InjectedFaults, EveryFailedOperationLosesNothingAndTheNextRunCompletesThePack) {
  auto in_memory = safetytest::trees_in_memory();
  std::vector<packtest::Base> bases = safetytest::mixed_board();
  const safetytest::CleanPack& clean = safetytest::clean_pack();
  // Each operation as the sweep names it: its kind, and its number among those of its kind.
  std::vector<std::pair<int, int>> numbered;
  std::array<int, platform::kFileOpKinds> counts{};
  for (FileOp op : clean.operations) {
    int k = static_cast<int>(op);
    numbered.emplace_back(k, ++counts[k]);
  }
  std::vector<std::pair<int, int>> after_commit;
  for (int at : clean.after_commit) after_commit.push_back(numbered[static_cast<size_t>(at - 1)]);
  ASSERT_GE(after_commit.size(), 1u);
  int stopped = 0, went_on = 0;
  for (int k = 0; k < platform::kFileOpKinds; ++k) {
    for (int n = 1; n <= counts[k]; ++n) {
      bool just_committed = std::count(after_commit.begin(), after_commit.end(),
                                       std::pair<int, int>(k, n)) > 0;
      SCOPED_TRACE(std::string("failing ") + platform::file_op_name(FileOp(k)) + " " +
                   std::to_string(n) + (just_committed ? ", the first operation after a commit" : ""));
      TempTree tree;
      safetytest::write_mixed_board(tree);
      int status;
      {
        FileOpSpy spy(FileOp(k), n);
        status = packtest::pack_in_process(tree);
      }
      ASSERT_TRUE(status == 0 || status == 1 || status == packer::kStatusLeftAsItWas) << status;
      // A failed sync is final: it stops the run, never made again into a success.
      if (FileOp(k) == FileOp::sync) {
        EXPECT_EQ(status, 1) << packtest::screen_text(packer::kStatusRow);
      }
      if (status == 1) {
        ++stopped;
        EXPECT_EQ(packtest::screen_text(packer::kActionRow).rfind("Terminating ", 0), 0u);
      } else {
        ++went_on;
      }
      bool journal_kept = false;
      for (const std::string& side : safetytest::side_files(tree)) {
        const bool kept_for_the_next_run =
            status == 1 && side.size() > 4 && side.compare(side.size() - 4, 4, ".JNL") == 0 &&
            packer::decode_journal(tree.read(side)).state == packer::JournalState::committed;
        EXPECT_TRUE(kept_for_the_next_run) << side << " left, status " << status;
        journal_kept = journal_kept || kept_for_the_next_run;
      }
      // A base left to the next run may be between its old files and its new ones, as a cut
      // leaves it: the clean run below must finish it.
      if (!journal_kept) {
        EXPECT_EQ(safetytest::whole_bases(tree, bases), "")
            << packtest::screen_text(packer::kStatusRow);
      }
      if (status == 0) {
        EXPECT_EQ(packtest::leftovers(tree, bases), Strings{});
        EXPECT_TRUE(packtest::snapshot(tree) == clean.files)
            << "a run that ends with status 0 after a fault left other files than a clean pack";
      }
      // The clean pack leaves nothing behind (safetytest::clean_pack): the same files, none left.
      ASSERT_EQ(packtest::pack_in_process(tree), 0);
      EXPECT_EQ(packtest::snapshot(tree), clean.files);
      if (HasFailure()) return;
    }
  }
  int points = 0;
  for (int k = 0; k < platform::kFileOpKinds; ++k) {
    std::printf("[ faults ] %-15s %3d points\n", platform::file_op_name(FileOp(k)), counts[k]);
    points += counts[k];
  }
  std::printf("[ faults ] %d points in all: %d stopped the run, %d let it go on; %zu right after "
              "a group's commit\n", points, stopped, went_on, after_commit.size());
  EXPECT_GT(counts[static_cast<int>(FileOp::sync)], 0);
  EXPECT_GT(counts[static_cast<int>(FileOp::rename)], 0);
  EXPECT_GT(counts[static_cast<int>(FileOp::make_directory)], 0);
  EXPECT_GT(counts[static_cast<int>(FileOp::link)], 0);  // a failed link: the body is copied
}

}  // namespace
