// Injected faults: the mixed board packed once for every file operation of every kind, failing
// just that one (among them the first operation after each base's commit record is synced). After
// each failed run every base holds every message it is meant to keep, with its text, in its old
// state or its new one, and no side file is left; a run that ended well left no journal, no
// temporary data file and no body file that no index names; a clean run after it then leaves
// exactly the files a pack without faults leaves, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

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
      if (status == 1) {
        ++stopped;
        EXPECT_EQ(packtest::screen_text(packer::kActionRow).rfind("Terminating ", 0), 0u);
      } else {
        ++went_on;
      }
      EXPECT_EQ(safetytest::whole_bases(tree, bases), "")
          << packtest::screen_text(packer::kStatusRow);
      EXPECT_EQ(safetytest::side_files(tree), Strings{});
      if (status == 0) {
        EXPECT_EQ(packtest::leftovers(tree, bases), Strings{});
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
