// Power cuts: the mixed board's pack cut at every point where the kill sweep ends it (just before
// each file operation, and once more after the run), but with the disk holding only what was
// synced (power_cut_model.h): every file's unsynced data lost or torn, every unsynced name change
// either way, and what a failed sync was to flush lost for good though later syncs succeed. The
// next run must leave exactly the files of a pack that was never interrupted. Each point is tried
// on a file system that flushes file data on syncfs (ext4, XFS, Btrfs) and on one that does not
// (FUSE-like), with the packer told which it is. Also: cut again while the next run recovers, a
// failed sync at each flush of a run that starts by recovering a cut pack, and a packer that
// trusted syncfs where it flushes nothing, which these cuts catch.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>

#include "packer/journal/pack_journal.h"
#include "packer/journal/pack_recovery.h"
#include "packer/pack_run.h"
#include "packer/status_screen.h"
#include "platform/file_system.h"
#include "tests/fixture/run.h"
#include "tests/safety/mixed_board.h"
#include "tests/safety/power_cut_model.h"

using fixture::TempTree;
using packtest::FileOpSpy;
using powercut::Image;
using powercut::Syncfs;

namespace {

// The packer told what the file system does with a directory sync, for the life of the object.
struct FileSystemIs {
  explicit FileSystemIs(Syncfs syncfs) {
    platform::set_directory_sync(syncfs == Syncfs::honoured
                                     ? platform::DirectorySync::flushes_files
                                     : platform::DirectorySync::entries_only);
  }
  explicit FileSystemIs(platform::DirectorySync answer) { platform::set_directory_sync(answer); }
  ~FileSystemIs() { platform::set_directory_sync(platform::DirectorySync::ask_file_system); }
};

const char* mode_name(Syncfs syncfs) {
  return syncfs == Syncfs::honoured ? "syncfs honoured" : "syncfs ignored";
}

// A tree a cut left, to be packed again.
struct Cut {
  std::string where;
  Image image;
};

// The trees that cuts leave: each distinct one once.
struct Cuts {
  std::set<uint64_t> seen;
  std::vector<Cut> list;
  int points = 0;
  int variants = 0;
  // The packs' removals and links asked inside batches (after each batch's first).
  int batched_removals = 0;
  int batched_links = 0;

  void add_point(const powercut::Model& model, const std::string& where, uint32_t seed) {
    ++points;
    for (const powercut::Variant& v : powercut::standard_variants(seed)) {
      ++variants;
      Image image = model.after_cut(v);
      if (seen.insert(powercut::fingerprint(image)).second)
        list.push_back({where + ", " + v.describe(), std::move(image)});
    }
  }
};

std::optional<packer::JournalState> journal_state(const Image& image) {
  for (const auto& [rel, bytes] : image.files)
    if (rel.find(".JNL") != std::string::npos) return packer::decode_journal(bytes).state;
  return std::nullopt;
}

// A point of the pack as the programs left the tree (its journal, if any) and a few ways to cut
// there: where to cut the recovery again.
struct Point {
  int at = 0;
  std::optional<packer::JournalState> journal;
  std::vector<std::pair<powercut::Variant, Image>> cut;  // the trees of a few ways to cut there
};

// Whether point i leaves the most for a recovery to do: a base's first point with a commit to
// finish, or its last point with a plan to undo.
bool most_to_recover(const std::vector<Point>& points, size_t i) {
  auto state = [&](size_t k) { return k < points.size() ? points[k].journal : std::nullopt; };
  const bool first_commit = state(i) == packer::JournalState::committed &&
                            (i == 0 || state(i - 1) != packer::JournalState::committed);
  const bool last_plan = state(i) == packer::JournalState::planned &&
                         state(i + 1) == packer::JournalState::committed;
  return first_commit || last_plan;
}

// Packs the mixed board, following it with the model: every point goes into `cuts`; with
// `points`, also what each point looked like, and the model's tree must be the real tree at every
// point. The last point is the tree a cut after the whole run leaves, in each variant. With
// `fail`, that operation fails and only the points after it are taken (those before it are the
// points of a pack with no fault).
void sweep_pack(Syncfs syncfs, Cuts& cuts, std::vector<Point>* points,
                std::vector<Image>* after_run,
                std::optional<std::pair<platform::FileOp, int>> fail = std::nullopt) {
  TempTree tree;
  safetytest::write_mixed_board(tree);
  powercut::Model model(tree, syncfs);
  const powercut::Following* following = nullptr;
  std::string after_fault;
  if (fail)
    after_fault = ", " + std::string(platform::file_op_name(fail->first)) + " " +
                  std::to_string(fail->second) + " failed";
  auto at_point = [&](int at) {
    if (fail && following->failed_at() == 0) return;
    if (points) {
      Image now = powercut::image_of(tree);
      if (model.current() != now) {
        ADD_FAILURE() << "the model does not mirror the tree before operation " << at;
        return;
      }
      Point p{at, journal_state(now), {}};
      for (powercut::Variant v : {powercut::Variant{powercut::Names::all_new, powercut::Data::lost},
                                  powercut::Variant{powercut::Names::all_old, powercut::Data::lost},
                                  powercut::Variant{powercut::Names::mixed, powercut::Data::mixed,
                                                    31u * at}})
        p.cut.emplace_back(v, model.after_cut(v));
      points->push_back(std::move(p));
    }
    cuts.add_point(model, "cut before operation " + std::to_string(at) + after_fault, 7919u * at);
  };
  int operations = 0;
  {
    powercut::Following follow(model, at_point, fail);
    following = &follow;
    packtest::pack_in_process(tree);
    operations = follow.operations();
    cuts.batched_removals += follow.asked_in_batches(platform::FileOp::remove);
    cuts.batched_links += follow.asked_in_batches(platform::FileOp::link);
  }
  EXPECT_EQ(model.current(), powercut::image_of(tree));
  cuts.add_point(model, "cut after the run" + after_fault, 7919u * (operations + 1));
  if (after_run)
    for (const powercut::Variant& v : powercut::standard_variants(7))
      after_run->push_back(model.after_cut(v));
}

// Cut again at every point of the start-up recovery (alone) of a tree that a cut left.
void sweep_recovery(Syncfs syncfs, const Image& start, const std::string& where, Cuts& cuts) {
  TempTree tree;
  powercut::restore(tree, start);
  fixture::ChangeDir in(tree.root());
  packer::PackRun run;
  if (!safetytest::start_run(run)) {
    ADD_FAILURE() << where << ": the board cannot be loaded";
    return;
  }
  powercut::Model model(tree, syncfs);
  int operations = 0;
  {
    powercut::Following following(model, [&](int at) {
      cuts.add_point(model, where + ", then before operation " + std::to_string(at) +
                                " of the recovery", 104729u * at);
    });
    packer::recover_interrupted_packs(run);
    operations = following.operations();
  }
  cuts.add_point(model, where + ", then after the recovery", 104729u * (operations + 1));
}

// Which files two trees do not share, or hold differently.
std::string differences(const std::map<std::string, fixture::Bytes>& left,
                        const std::map<std::string, fixture::Bytes>& clean) {
  std::string out;
  for (const auto& [rel, bytes] : left) {
    auto it = clean.find(rel);
    if (it == clean.end()) out += " " + rel + " (left over)";
    else if (it->second != bytes)
      out += " " + rel + " (" + std::to_string(bytes.size()) + " bytes, not " +
             std::to_string(it->second.size()) + " as packed)";
  }
  for (const auto& [rel, bytes] : clean)
    if (left.count(rel) == 0) out += " " + rel + " (missing)";
  return out;
}

// Packs every cut tree once more: each must end as the clean pack. Stops at the first tree that
// fails, naming it.
void expect_each_recovers(const Cuts& cuts) {
  for (const Cut& c : cuts.list) {
    SCOPED_TRACE(c.where);
    TempTree tree;
    powercut::restore(tree, c.image);
    int status = packtest::pack_in_process(tree);
    EXPECT_EQ(status, 0) << packtest::screen_text(packer::kStatusRow);
    std::map<std::string, fixture::Bytes> left = packtest::snapshot(tree);
    EXPECT_TRUE(left == safetytest::clean_pack().files)
        << "not the clean pack:" << differences(left, safetytest::clean_pack().files);
    if (::testing::Test::HasFailure()) return;
  }
}

void expect_every_cut_recovers(Syncfs syncfs) {
  auto in_memory = safetytest::trees_in_memory();
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  FileSystemIs told(syncfs);
  Cuts cuts;
  std::vector<Point> points;
  std::vector<Image> after_run;
  sweep_pack(syncfs, cuts, &points, &after_run);
  ASSERT_FALSE(::testing::Test::HasFailure());
  // The pack's removals and links were cut as the programs make them, several at once: all asked
  // before any is made (a cut inside such a batch comes before it).
  EXPECT_GT(cuts.batched_removals, 0);
  EXPECT_GT(cuts.batched_links, 0);
  // A cut after a clean, complete run loses nothing: every change was synced.
  for (const Image& image : after_run) {
    EXPECT_TRUE(image.files == safetytest::clean_pack().files)
        << "a cut after the run leaves other files:" << differences(image.files, safetytest::clean_pack().files);
  }
  // The recovery cut again: from each base's first point with a commit to finish and its last
  // point with a plan to undo (the most to do either way), in a few variants of those cuts.
  int recoveries = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!most_to_recover(points, i)) continue;
    for (const auto& [variant, image] : points[i].cut) {
      if (!journal_state(image)) continue;
      sweep_recovery(syncfs, image,
                     "cut before operation " + std::to_string(points[i].at) + " (" +
                         variant.describe() + ")",
                     cuts);
      ++recoveries;
    }
  }
  expect_each_recovers(cuts);
  if (!::testing::Test::HasFailure())
    std::printf("[ power ] %s: %d cut points (%d of them in %d recoveries), %d variants, %zu "
                "distinct trees, all recovered\n",
              mode_name(syncfs), cuts.points,
              cuts.points - static_cast<int>(points.size()) - 1, recoveries, cuts.variants,
              cuts.list.size());
  EXPECT_GT(recoveries, 0);
}

// A tree a cut left packed again with each of its run's syncs failed in turn (its recovery's
// flushes first: the undo's or the finish's, then the packs'), cut at every point after the
// failure: a failed flush of a recovery keeps the journal, and the run after it does the undo or
// the finish again from the journal's records, never taking the failed flush as done.
void sweep_failed_syncs_from(Syncfs syncfs, const Image& start, const std::string& where,
                             Cuts& cuts, int& faults) {
  int count = 0;
  {
    TempTree tree;
    powercut::restore(tree, start);
    FileOpSpy counting;
    packtest::pack_in_process(tree);
    count = counting.count(platform::FileOp::sync);
  }
  for (int n = 1; n <= count; ++n, ++faults) {
    TempTree tree;
    powercut::restore(tree, start);
    powercut::Model model(tree, syncfs);
    const powercut::Following* following = nullptr;
    const std::string after = where + ", then sync " + std::to_string(n) + " failed";
    int operations = 0;
    {
      powercut::Following follow(
          model,
          [&](int at) {
            if (following->failed_at() != 0)
              cuts.add_point(model, after + ", cut before operation " + std::to_string(at),
                             6007u * at + static_cast<uint32_t>(n));
          },
          std::make_pair(platform::FileOp::sync, n));
      following = &follow;
      packtest::pack_in_process(tree);
      operations = follow.operations();
    }
    cuts.add_point(model, after + ", cut after the run", 6007u * (operations + 1));
  }
}

// The trees a cut of the clean pack leaves with a journal to finish (its first point with a
// commit) or to undo (its last point with a plan), names as left and unsynced data lost.
std::vector<Cut> journal_trees(Syncfs syncfs) {
  Cuts unused;
  std::vector<Point> points;
  sweep_pack(syncfs, unused, &points, nullptr);
  std::vector<Cut> trees;
  for (size_t i = 0; i < points.size(); ++i) {
    if (!most_to_recover(points, i)) continue;
    const auto& [variant, image] = points[i].cut.front();  // names as left, data lost
    if (!journal_state(image)) continue;
    trees.push_back({"cut before operation " + std::to_string(points[i].at) + " (" +
                         variant.describe() + ")",
                     image});
  }
  return trees;
}

void expect_every_cut_after_a_failed_sync_in_the_recovery(Syncfs syncfs) {
  auto in_memory = safetytest::trees_in_memory();
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  FileSystemIs told(syncfs);
  std::vector<Cut> starts = journal_trees(syncfs);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GT(starts.size(), 0u);
  Cuts cuts;
  int faults = 0;
  for (const Cut& start : starts) sweep_failed_syncs_from(syncfs, start.image, start.where, cuts, faults);
  ASSERT_GT(faults, 0);
  expect_each_recovers(cuts);
  if (!::testing::Test::HasFailure())
    std::printf("[ power ] %s: %zu trees with a journal, %d syncs failed in their runs, %d cut "
                "points after them, %zu distinct trees, all recovered\n",
                mode_name(syncfs), starts.size(), faults, cuts.points, cuts.list.size());
}

// Every operation of one kind failed in turn, as the fault sweep fails it, and the pack cut at
// every point after the failure. The cut trees, each distinct one once.
Cuts cuts_after_faults(Syncfs syncfs, platform::FileOp kind, int& faults) {
  int count = 0;
  {
    TempTree tree;
    safetytest::write_mixed_board(tree);
    FileOpSpy counting;
    packtest::pack_in_process(tree);
    count = counting.count(kind);
  }
  Cuts cuts;
  for (faults = 1; faults <= count; ++faults)
    sweep_pack(syncfs, cuts, nullptr, nullptr, std::make_pair(kind, faults));
  --faults;
  return cuts;
}

// Every operation of one kind failed in turn and the pack cut at every point after each failure:
// a cut anywhere after it must still leave a board that the next run packs cleanly, losing no
// message and leaving nothing behind (what each kind of failure does: the table below).
void expect_every_cut_after_a_failed(Syncfs syncfs, platform::FileOp kind) {
  auto in_memory = safetytest::trees_in_memory();
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  FileSystemIs told(syncfs);
  int faults = 0;
  Cuts cuts = cuts_after_faults(syncfs, kind, faults);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GT(faults, 0);
  expect_each_recovers(cuts);
  if (!::testing::Test::HasFailure())
    std::printf("[ power ] %s: %d %ss failed, %d cut points after them, %zu distinct trees, "
                "all recovered\n", mode_name(syncfs), faults, platform::file_op_name(kind),
                cuts.points, cuts.list.size());
}

// The sweeps, a table: what fails before the cuts, by the file system the packer is told it has.
// One test for each (sweep, file system), named by both, e.g.
// PowerCutSweep.EveryCut/AfterAFailedRenameRecoversWhereSyncfsFlushesTheFiles: they take seconds
// each, and CTest runs them side by side.
struct Sweep {
  const char* name;                        // the start of the test's name
  std::optional<platform::FileOp> failed;  // the kind failed in turn; none: a pack with no fault
  bool in_recovery = false;  // failed in a run that starts by recovering a cut pack
};
constexpr Sweep kSweeps[] = {
    // The pack with no fault, cut at every point, and the recovery cut again.
    {"Recovers", std::nullopt},
    // A base whose data file cannot take its name after the commit record was written is given
    // up: its commit is made invalid, synced, and its pack undone.
    {"AfterAFailedRenameRecovers", platform::FileOp::rename},
    // A sync that fails, at each flush of the pack, throws away what it was to put on the disk
    // (power_cut_model.h): it is final, never tried again. It ends every base the flush covered
    // (undone before its commit, its journal kept after it) and stops the run. No old body or old
    // data file is brought back beside the packed board (the journal stays until the finish's
    // sync has succeeded, so whatever a cut brings back of the finish is done again).
    {"AfterAFailedSyncKeepsEveryMessage", platform::FileOp::sync},
    // The same at each flush of a run that starts with a journal to finish or undo: the
    // recovery's failed flush keeps the journal, and the next run redoes it from its records.
    {"AfterAFailedSyncOfTheRecoveryKeepsEveryMessage", platform::FileOp::sync, true},
};

struct Mode {
  Syncfs syncfs;
  const char* name;  // the end of the test's name
};
constexpr Mode kModes[] = {
    {Syncfs::honoured, "WhereSyncfsFlushesTheFiles"},      // ext4, XFS, Btrfs
    {Syncfs::ignored, "WhereOnlyEachFilesOwnSyncCounts"},  // FUSE-like
};

void PrintTo(const Sweep& sweep, std::ostream* out) { *out << sweep.name; }
void PrintTo(const Mode& mode, std::ostream* out) { *out << mode_name(mode.syncfs); }

class PowerCutSweep : public ::testing::TestWithParam<std::tuple<Sweep, Mode>> {};

TEST_P(PowerCutSweep, EveryCut) {
  const auto& [sweep, mode] = GetParam();
  if (sweep.in_recovery) expect_every_cut_after_a_failed_sync_in_the_recovery(mode.syncfs);
  else if (sweep.failed) expect_every_cut_after_a_failed(mode.syncfs, *sweep.failed);
  else expect_every_cut_recovers(mode.syncfs);
}

INSTANTIATE_TEST_SUITE_P(, PowerCutSweep,
                         ::testing::Combine(::testing::ValuesIn(kSweeps),
                                            ::testing::ValuesIn(kModes)),
                         [](const ::testing::TestParamInfo<PowerCutSweep::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  std::get<1>(info.param).name;
                         });

// The fault the cuts are there to catch: on a file system where syncfs flushes nothing, a packer
// that trusts it to (as if every Linux file system did) leaves bodies that were never synced; a
// cut after its complete run empties them, and the old copies are gone.
TEST(PowerCut, APackerThatTrustsSyncfsWhereItFlushesNothingLosesMessages) {
  auto in_memory = safetytest::trees_in_memory();
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  FileSystemIs told(platform::DirectorySync::flushes_files);
  std::vector<packtest::Base> bases = safetytest::mixed_board();
  Cuts cuts;
  std::vector<Image> after_run;
  sweep_pack(Syncfs::ignored, cuts, nullptr, &after_run);
  int lost = 0;
  for (const Image& image : after_run) {
    TempTree tree;
    powercut::restore(tree, image);
    packtest::pack_in_process(tree);
    if (!safetytest::whole_bases(tree, bases).empty()) ++lost;
  }
  EXPECT_GT(lost, 0);
}

}  // namespace
