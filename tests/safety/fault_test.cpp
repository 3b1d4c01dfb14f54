// Injected faults: the mixed board packed once for every file operation of every kind, failing
// just that one. After each failed run every base holds every message it is meant to keep, with
// its text, in its old state or its new one, and no side file is left; a clean run after it then
// leaves exactly the files a pack without faults leaves, byte for byte.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "tests/safety/mixed_board.h"

using fixture::TempTree;
using packtest::FileOpSpy;
using platform::FileOp;

namespace {

TEST(InjectedFaults, EveryFailedOperationLosesNothingAndTheNextRunCompletesThePack) {
  auto in_memory = safetytest::trees_in_memory();
  std::vector<packtest::Base> bases = safetytest::mixed_board();
  TempTree clean;
  safetytest::write_mixed_board(clean);
  std::array<int, platform::kFileOpKinds> counts{};
  {
    FileOpSpy counting;
    ASSERT_EQ(packtest::pack_in_process(clean), 0);
    for (int k = 0; k < platform::kFileOpKinds; ++k) counts[k] = counting.count(FileOp(k));
  }
  auto packed = packtest::snapshot(clean);
  ASSERT_EQ(safetytest::whole_bases(clean, bases), "");
  int stopped = 0, went_on = 0;
  for (int k = 0; k < platform::kFileOpKinds; ++k) {
    for (int n = 1; n <= counts[k]; ++n) {
      SCOPED_TRACE(std::string("failing ") + platform::file_op_name(FileOp(k)) + " " + std::to_string(n));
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
      EXPECT_EQ(safetytest::side_files(tree), std::vector<std::string>{});
      ASSERT_EQ(packtest::pack_in_process(tree), 0);
      EXPECT_EQ(packtest::snapshot(tree), packed);
      if (HasFailure()) return;
    }
  }
  int points = 0;
  for (int k = 0; k < platform::kFileOpKinds; ++k) {
    std::printf("[ faults ] %-15s %3d points\n", platform::file_op_name(FileOp(k)), counts[k]);
    points += counts[k];
  }
  std::printf("[ faults ] %d points in all: %d stopped the run, %d let it go on\n", points, stopped,
              went_on);
  EXPECT_GT(counts[static_cast<int>(FileOp::sync)], 0);
  EXPECT_GT(counts[static_cast<int>(FileOp::rename)], 0);
  EXPECT_GT(counts[static_cast<int>(FileOp::make_directory)], 0);
  EXPECT_GT(counts[static_cast<int>(FileOp::link)], 0);  // a failed link: the body is copied
}

}  // namespace
