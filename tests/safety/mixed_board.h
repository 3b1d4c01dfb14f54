// The board the safety tests pack: five bases with every storage type and target, trimming (with
// a permanent message), a bloated data file, a base left in place and one with no data file yet;
// what its pack keeps, and its clean pack counted; ornival run on it; and the checks that a base
// holds every message it is meant to keep.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "packer/pack_group.h"
#include "platform/dos_file.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"

namespace safetytest {

// The board's bases, numbered (serials written back) as write_board writes them.
std::vector<packtest::Base> mixed_board();

// The messages a base keeps, and the side files of a pack (the packer tests' own).
using packtest::kept_messages;
using packtest::side_files;

// Every base's index holds either all its old messages or just the kept ones, in order, each with
// its own text read through the index (in its old storage or its new one). Returns a description
// of the first fault, or "" when every base is whole.
std::string whole_bases(const fixture::TempTree& tree, const std::vector<packtest::Base>& bases);

// The trees of the many runs here in memory (the fixture builder's).
using fixture::trees_in_memory;

// Writes the board into a new tree.
void write_mixed_board(const fixture::TempTree& tree);

// The board packed once without faults, counted: its file operations in order, the number
// (1-based) of the first one after each group's commit records were synced (the first moment at
// which its bases must be finished, never undone), and the files the pack leaves. Made once.
//
// batch_start: for each operation (at its number - 1), the number of the first operation of its
// batch: of the operations asked of the test seam one after another, none of them done until all
// were asked (the removals, links and syncs done several at once, platform/file_batch.h and
// file_flush.h). An operation done by itself is its own batch's first. A process ended at any
// operation of a batch ends before the batch's first.
struct CleanPack {
  std::vector<platform::FileOp> operations;
  std::vector<int> after_commit;
  std::vector<int> batch_start;
  std::map<std::string, fixture::Bytes> files;
};
const CleanPack& clean_pack();

// ornival as built, run in the tree (its main directory) in a UTF-8 locale.
fixture::RunResult run_ornival(const fixture::TempTree& tree);

// Packs the board in a child process that the spy ends just before operation `at` (of any kind).
// Returns the child's exit status: packtest::kKilledStatus when it was ended there.
int pack_until(const fixture::TempTree& tree, int at);
// Packs the board in-process with operation `at` and every one after it failing: the files are
// left as the process ended there would leave them. True when the pack got as far as `at`.
bool pack_cut_at(const fixture::TempTree& tree, int at);

// What the packer does before its first base, in the current directory: the quiet screen started,
// CONFIG.DAT and SUBS.DAT loaded into the run, its store set up. False when they cannot be loaded.
bool start_run(packer::PackRun& run);

}  // namespace safetytest
