// Bases packed as a group (pack_group.h): a stop in the middle base leaves the bases before it
// packed and those after it untouched, a failed flush of the group ends every base it covered (its
// line naming the file whose sync failed), and the names a base will create are kept from the
// others of its group (TMPn.$$$), while a base whose type 0 names meet an earlier one's waits for
// the next group. And the facts of each state of a base's pack, checked in debug builds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "packer/journal/pack_journal.h"
#include "packer/pack_base.h"
#include "packer/pack_group.h"
#include "packer/pack_points.h"
#include "packer/pack_run.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "tests/fixture/board.h"
#include "platform/file_system.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;
using packtest::sub;

namespace {

std::vector<Msg> messages(int n, uint8_t type, char seed) {
  std::vector<Msg> out;
  for (int i = 0; i < n; ++i)
    out.push_back({.text = std::string(300 + static_cast<size_t>(i) * 40, static_cast<char>(seed + i)),
                   .type = type});
  return out;
}

// A group of three bases, each into another storage type, their bodies in blocks: FIRST (into
// blocks) trims one of its three, SECOND moves into its directory, THIRD into the message
// directory.
std::vector<Base> three_bases() {
  return {{sub("FIRST", 2, 2), messages(3, 2, 'a')},
          {sub("SECOND", 1), messages(2, 2, 'k')},
          {sub("THIRD", 0), messages(2, 2, 'u')}};
}

// Files of the tree under a prefix.
std::map<std::string, Bytes> files_of(const std::map<std::string, Bytes>& all,
                                      const std::vector<std::string>& prefixes) {
  std::map<std::string, Bytes> out;
  for (const auto& [rel, bytes] : all)
    for (const std::string& p : prefixes)
      if (rel.rfind(p, 0) == 0) out[rel] = bytes;
  return out;
}

// Whether the group is packed as one batch or a batch a base (each base's pack meeting the next
// one's beside it).
class PackGroupBatches : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override { packer::set_most_bases_in_a_batch(GetParam()); }
  void TearDown() override { packer::set_most_bases_in_a_batch(0); }
};

TEST_P(PackGroupBatches, AStopInTheMiddleBaseLeavesTheBasesBeforeItPackedAndThoseAfterItUntouched) {
  TempTree tree;
  std::vector<Base> bases = three_bases();
  packtest::write_board(tree, bases);
  auto before = packtest::snapshot(tree);
  ::testing::internal::CaptureStderr();
  {
    // The directory SECOND's bodies go into (the only one the pack makes) cannot be made.
    packtest::FileOpSpy spy(platform::FileOp::make_directory, 1);
    EXPECT_EQ(packtest::pack_in_process(tree), 1);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "Error creating message directory");
  EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "") << "the base before the stop is packed";
  auto after = packtest::snapshot(tree);
  std::vector<std::string> untouched = {"DATA/SECOND", "DATA/THIRD", "MSGS/SECOND", "MSGS/THIRD"};
  EXPECT_EQ(files_of(after, untouched), files_of(before, untouched));
  for (const Msg& m : bases[2].msgs)  // THIRD planned new body files: none is left
    EXPECT_FALSE(tree.exists("MSGS/" + fixture::hex_name(m.serial)));
  EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
  EXPECT_NE(err.find("base 2 (Base SECOND, SECOND): Error creating message directory"),
            std::string::npos) << err;
  EXPECT_EQ(err.find("base 3"), std::string::npos) << err;
}

// In batches of a base: the flush of the second batch's plan is the first flush since the first
// batch's new files were written, so that its failure (final) ends the first batch's base too,
// which is undone with it; the stop is told at the first base.
TEST_P(PackGroupBatches, AFailedFlushOfTheNextBatchsPlansEndsTheBatchBeforeIt) {
  if (GetParam() != 1) GTEST_SKIP() << "one batch: its plans' flush comes before any new file";
  platform::set_directory_sync(platform::DirectorySync::flushes_files);
  TempTree tree;
  std::vector<Base> bases = three_bases();
  packtest::write_board(tree, bases);
  auto before = packtest::snapshot(tree);
  ::testing::internal::CaptureStderr();
  {
    packtest::FileOpSpy spy(platform::FileOp::sync, 2);  // FIRST's plan, then SECOND's
    EXPECT_EQ(packtest::pack_in_process(tree), 1);
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  platform::set_directory_sync(platform::DirectorySync::ask_file_system);
  EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "Error writing pack journal");
  EXPECT_NE(err.find(": base 1 (Base FIRST, FIRST): Error writing pack journal: DATA\\ (DATA): "
                     "Input/output error\n"),
            std::string::npos) << err;
  EXPECT_EQ(err.find("base 2"), std::string::npos) << err;
  EXPECT_EQ(packtest::snapshot(tree), before) << "every base undone";
  EXPECT_EQ(packtest::pack_in_process(tree), 0);
  for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "");
  EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(, PackGroupBatches, ::testing::Values(size_t{0}, size_t{1}),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return info.param == 0 ? std::string("OneBatch")
                                                  : std::string("BatchesOfOne");
                         });

// Where a directory sync flushes the whole file system, each flush of the group is one syncfs:
// the plans, the new files, the commit records, the finishes. A failed one is final: it is never
// made again to tell which base's files it lost, and it ends every base it covered: before the
// commit each is undone (the board as it was), after it each keeps its journal, and the next run
// finishes them from the journals. The run stops (status 1) with one line naming the directory
// whose sync failed and why.
TEST(PackGroup, AFailedFlushEndsEveryBaseItCoveredAndIsNeverMadeAgain) {
  struct Case {
    int sync;           // the group's flush that fails, by its sync
    const char* stop;   // the status row, and the stop's line
    const char* file;   // the directory the line names
    bool committed;     // the bases' journals are kept, with their commits
  };
  const Case cases[] = {
      {1, "Error writing pack journal", "DATA\\ (DATA)", false},
      {2, "Error writing data file", "MSGS\\ (MSGS)", false},
      {3, "Error writing pack journal", "DATA\\ (DATA)", false},
      {4, "Error writing data file", "MSGS\\ (MSGS)", true},
  };
  platform::set_directory_sync(platform::DirectorySync::flushes_files);
  for (const Case& c : cases) {
    SCOPED_TRACE("sync " + std::to_string(c.sync) + " failed");
    TempTree tree;
    std::vector<Base> bases = three_bases();
    packtest::write_board(tree, bases);
    auto before = packtest::snapshot(tree);
    ::testing::internal::CaptureStderr();
    int syncs = 0;
    {
      packtest::FileOpSpy spy(platform::FileOp::sync, c.sync);
      EXPECT_EQ(packtest::pack_in_process(tree), 1);
      syncs = spy.count(platform::FileOp::sync);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), c.stop);
    const std::string line = std::string(": base 1 (Base FIRST, FIRST): ") + c.stop + ": " +
                             c.file + ": Input/output error\n";
    EXPECT_NE(err.find(line), std::string::npos) << err;
    if (!c.committed) {
      EXPECT_EQ(err.find("base 2"), std::string::npos) << err;
      EXPECT_EQ(err.find("base 3"), std::string::npos) << err;
    } else {
      // Each base past its commit that the failure left to the next run is told, with the cause.
      for (const char* base : {": base 2 (Base SECOND, SECOND): ", ": base 3 (Base THIRD, THIRD): "})
        EXPECT_NE(err.find(std::string(base) + "Error writing base index: " + c.file +
                           ": Input/output error\n"),
                  std::string::npos) << err;
    }
    if (!c.committed) {
      EXPECT_EQ(packtest::snapshot(tree), before) << "every base undone";
    } else {
      for (const char* stem : {"FIRST", "SECOND", "THIRD"}) {
        const std::string journal = std::string("DATA/") + stem + ".JNL";
        ASSERT_TRUE(tree.exists(journal)) << stem;
        EXPECT_EQ(packer::decode_journal(tree.read(journal)).state,
                  packer::JournalState::committed) << stem;
      }
      // The old bodies a finish deletes stay deleted: its new files were on the disk before the
      // commit. No flush came after the failed one: the journals stay as the next run's proof.
      EXPECT_EQ(syncs, c.sync) << "a sync after the failed flush";
    }
    // The next run undoes or finishes nothing left half done, and packs the board.
    EXPECT_EQ(packtest::pack_in_process(tree), 0);
    for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "");
    EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
  }
  platform::set_directory_sync(platform::DirectorySync::ask_file_system);
}

// Where each file is synced by itself, the stop's line names the very file whose sync failed, as
// the failed call found it: a body file of a base's own directory, the rebuilt data file, an index
// written by the finish; not a directory guessed for the base the run stopped at.
std::map<int, std::string> open_files;  // descriptor -> host path, while open
std::vector<std::string> synced;        // each sync: a file's host path, or "" for a directory
void note_syncs(const platform::FileEvent& e) {
  if (e.op == platform::FileOp::open && e.ok) open_files[e.descriptor] = std::string(e.path);
  if (e.op == platform::FileOp::sync) synced.push_back(e.descriptor >= 0 ? open_files[e.descriptor] : "");
}

bool ends_with(const std::string& s, std::string_view end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

TEST(PackGroup, AFailedSyncOfOneFileNamesThatFile) {
  struct Case {
    const char* file;  // the file whose first sync fails, as its host path ends
    const char* line;  // what the stop's line says of it
  };
  const Case cases[] = {
      {"MSGS/SECOND/4", "MSGS\\SECOND\\4 (MSGS/SECOND/4): Input/output error"},
      {"MSGS/TMP1.$$$", "MSGS\\TMP1.$$$ (MSGS/TMP1.$$$): Input/output error"},
      {"DATA/THIRD.SUB", "DATA\\THIRD.SUB (DATA/THIRD.SUB): Input/output error"},
  };
  platform::set_directory_sync(platform::DirectorySync::entries_only);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto board = [](const TempTree& tree) {
      std::vector<Base> bases = {{sub("FIRST", 2, 2), messages(3, 2, 'a')},
                                 {sub("SECOND", 1), messages(2, 2, 'k')},
                                 {sub("THIRD", 0), messages(2, 2, 'u')}};
      packtest::write_board(tree, bases);
      return bases;
    };
    int at = 0;  // the number of the file's first sync among all syncs
    {
      TempTree tree;
      board(tree);
      open_files.clear();
      synced.clear();
      platform::set_file_observer(note_syncs);
      ASSERT_EQ(packtest::pack_in_process(tree), 0);
      platform::set_file_observer(nullptr);
      for (size_t k = 0; k < synced.size() && at == 0; ++k)
        if (ends_with(synced[k], c.file)) at = static_cast<int>(k) + 1;
    }
    ASSERT_GT(at, 0) << "the file is synced by itself";
    TempTree tree;
    std::vector<Base> bases = board(tree);
    ::testing::internal::CaptureStderr();
    {
      packtest::FileOpSpy spy(platform::FileOp::sync, at);
      EXPECT_EQ(packtest::pack_in_process(tree), 1);
    }
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string(": ") + c.line + "\n"), std::string::npos) << err;
    EXPECT_EQ(packtest::pack_in_process(tree), 0);
    for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "");
  }
  platform::set_directory_sync(platform::DirectorySync::ask_file_system);
}

// What the files were when the pack reached `built` of base 2.
const TempTree* watched = nullptr;
std::vector<std::string> seen_at_built;
void look_at_built(packer::PackPoint point, size_t base) {
  if (point != packer::PackPoint::built || base != 1) return;
  for (const char* rel : {"MSGS/TMP1.$$$", "MSGS/TMP2.$$$", "DATA/ONE.JNL"})
    if (watched->exists(rel)) seen_at_built.push_back(rel);
}

TEST(PackGroup, TwoBasesRebuiltInBlocksInOneGroupGetTemporaryDataFilesOfTheirOwn) {
  TempTree tree;
  std::vector<Base> bases = {{sub("ONE", 2, 2), messages(3, 2, 'a')},
                             {sub("TWO", 2, 2), messages(3, 2, 'k')}};
  packtest::write_board(tree, bases);
  watched = &tree;
  seen_at_built.clear();
  packer::set_pack_point_hook(look_at_built);
  int status = packtest::pack_in_process(tree);
  packer::set_pack_point_hook(nullptr);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(seen_at_built,
            (std::vector<std::string>{"MSGS/TMP1.$$$", "MSGS/TMP2.$$$", "DATA/ONE.JNL"}));
  EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
  EXPECT_EQ(packtest::holds_kept(tree, bases[1]), "");
  EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
}

// Whether base 1 was packed (its index trimmed) when base 2 was planned: the two were not in one
// group.
bool first_packed_at_plan = false;
void look_at_planned(packer::PackPoint point, size_t base) {
  if (point == packer::PackPoint::planned && base == 1)
    first_packed_at_plan = fixture::index_count(watched->read("DATA/ONE.SUB")) == 1;
}

TEST(PackGroup, BasesMovingIntoType0ShareAGroupUnlessTheirNamesMeet) {
  struct Case {
    const char* what;
    uint32_t second_serial;  // the serial of base 2's message; base 1's is 7
    bool one_group;
  };
  for (const Case& c : {Case{"distinct names", 8, true}, Case{"the same name", 7, false}}) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::vector<Base> bases = {
        {sub("ONE", 0, 1), {{.text = "trimmed", .type = 2, .serial = 3},
                            {.text = "first base", .type = 2, .serial = 7}}},
        {sub("TWO", 0), {{.text = "second base", .type = 2, .serial = c.second_serial}}}};
    packtest::write_board(tree, bases);
    watched = &tree;
    first_packed_at_plan = false;
    packer::set_pack_point_hook(look_at_planned);
    int status = packtest::pack_in_process(tree);
    packer::set_pack_point_hook(nullptr);
    EXPECT_EQ(first_packed_at_plan, !c.one_group);
    EXPECT_EQ(fixture::text_of(tree.read("MSGS/7")), "first base");
    EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
    if (c.one_group) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fixture::text_of(tree.read("MSGS/8")), "second base");
      EXPECT_EQ(packtest::holds_kept(tree, bases[1]), "");
    } else {  // as base after base: the name is base 1's, the message stays in blocks
      EXPECT_EQ(status, packer::kStatusLeftAsItWas);
      Bytes index = tree.read("DATA/TWO.SUB");
      EXPECT_EQ(fixture::read_post(index, 1).type, 2);
      EXPECT_EQ(packtest::stored_text(tree, "TWO", fixture::read_post(index, 1)), "second base");
    }
    EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
  }
}

// Once SECOND is committed, its journal is put aside and a directory of that name put in its
// place: the finish cannot remove it, in either try.
void journal_made_a_directory(packer::PackPoint point, size_t base) {
  if (point != packer::PackPoint::committed || base != 1) return;
  std::filesystem::rename(watched->path("DATA/SECOND.JNL"), watched->path("SECOND.JNL.KEPT"));
  watched->write("DATA/SECOND.JNL/IN", Bytes{1});
}

TEST(PackGroup, ABaseFinishedAfterTheBaseTheRunStoppedAtKeepsItsLinesAndTotals) {
  const std::string art = std::string(194, 'A') + "\x1A" + "SAUCE00" + std::string(55, 'S');
  auto board = [&] {
    return std::vector<Base>{
        {sub("FIRST", 1), messages(2, 0, 'a')},
        {sub("SECOND", 1), messages(2, 0, 'k')},
        {sub("THIRD", 2), {{.text = art, .type = 0}, {.text = "moves", .type = 0}}}};
  };
  auto pack = [](const TempTree& tree, std::string& out, std::string& err) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int status = 0;
    {
      fixture::ChangeDir in(tree.root());
      packtest::start_quiet_screen();
      status = packer::run_packer({.verbose = true});
    }
    out = ::testing::internal::GetCapturedStdout();
    err = ::testing::internal::GetCapturedStderr();
    return status;
  };
  // The same board packed without a fault: its totals, its lines and its account.
  TempTree clean;
  std::vector<Base> clean_bases = board();
  packtest::write_board(clean, clean_bases);
  std::string clean_out, clean_err;
  ASSERT_EQ(pack(clean, clean_out, clean_err), packer::kStatusLeftAsItWas);
  const std::string clean_totals = packtest::screen_text(packer::kTotalsRow);
  const std::string third = "base 3 (Base THIRD, THIRD): ";
  ASSERT_NE(clean_err.find(third + "Message 1 left"), std::string::npos) << clean_err;

  TempTree tree;
  std::vector<Base> bases = board();
  packtest::write_board(tree, bases);
  watched = &tree;
  packer::set_pack_point_hook(journal_made_a_directory);
  std::string out, err;
  const int status = pack(tree, out, err);
  packer::set_pack_point_hook(nullptr);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "Error removing pack journal");
  EXPECT_EQ(packtest::screen_text(packer::kStatusDetailRow), "DATA\\SECOND.JNL: Is a directory");
  for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "");
  // THIRD, finished after the base the run stopped at, is told as the clean pack tells it.
  EXPECT_EQ(packtest::screen_text(packer::kTotalsRow), clean_totals);
  auto lines_of = [](const std::string& text, const std::string& label) {
    std::string lines;
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      std::string line = text.substr(at, end - at);
      if (line.find(label) != std::string::npos) lines += line + "\n";
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
  };
  EXPECT_EQ(lines_of(err, third), lines_of(clean_err, third));
  EXPECT_EQ(lines_of(out, third), lines_of(clean_out, third));
  EXPECT_NE(lines_of(out, third), "");
  EXPECT_NE(err.find("base 2 (Base SECOND, SECOND): Error removing pack journal: "
                     "DATA\\SECOND.JNL (DATA/SECOND.JNL): Is a directory"),
            std::string::npos)
      << err;
}

// A base whose state's facts do not hold is a fault of the packer's own: a debug build (and the
// sanitizer run) stops at once, naming the state and the fact; one whose facts hold goes on.
// The points the pack reached, in order: a letter for the point (p planned, k packed) and the
// base's number.
std::string order_seen;
void see_point(packer::PackPoint point, size_t base) {
  if (point == packer::PackPoint::planned) order_seen += "p" + std::to_string(base + 1) + " ";
  if (point == packer::PackPoint::packed) order_seen += "k" + std::to_string(base + 1) + " ";
}

// In batches of a base: the next batch is planned while a batch's files are written, and once a
// batch that writes nothing (each base with nothing to do) is done with, in the memory it leaves.
TEST(PackGroup, TheNextBatchIsPlannedBesideABatchOnlyWhereThatBatchWritesFiles) {
  TempTree tree;
  std::vector<Base> bases = three_bases();
  packtest::write_board(tree, bases);
  packer::set_most_bases_in_a_batch(1);
  packer::set_pack_point_hook(see_point);
  order_seen.clear();
  EXPECT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_EQ(order_seen, "p1 p2 k1 p3 k2 k3 ");
  const auto packed = packtest::snapshot(tree);
  order_seen.clear();
  EXPECT_EQ(packtest::pack_in_process(tree), 0);  // nothing left to do
  packer::set_pack_point_hook(nullptr);
  packer::set_most_bases_in_a_batch(0);
  EXPECT_EQ(order_seen, "p1 k1 p2 k2 p3 k3 ");
  EXPECT_EQ(packtest::snapshot(tree), packed);
}

// The indexes a run opened, by name, and how many times.
std::map<std::string, int> index_opens;
void see_open(const platform::FileEvent& event) {
  const std::string path(event.path);
  if (event.op == platform::FileOp::open && path.size() > 4 &&
      path.compare(path.size() - 4, 4, ".SUB") == 0)
    ++index_opens[path.substr(path.find_last_of('/') + 1)];
}

// A run with nothing to do, on a board packed a while ago, reads each index once: the board's
// type 0 body files are read from every index only when a base's pack asks whether another base
// names a file, and no base of this run deletes or moves one.
TEST(PackGroup, ARunWithNothingToDoReadsEachIndexOnce) {
  TempTree tree;
  std::vector<Base> bases = three_bases();
  bases.push_back({sub("FOURTH", 0), messages(2, 0, 'x')});  // type 0 bodies, staying
  packtest::write_board(tree, bases);
  ASSERT_EQ(packtest::pack_in_process(tree), 0);
  // Written a minute ago: every stamp shows the writes after it.
  const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::seconds(60);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
    if (entry.is_regular_file()) std::filesystem::last_write_time(entry.path(), then);
  const auto packed = packtest::snapshot(tree);
  index_opens.clear();
  platform::set_file_observer(see_open);
  EXPECT_EQ(packtest::pack_in_process(tree), 0);
  platform::set_file_observer(nullptr);
  EXPECT_EQ(packtest::snapshot(tree), packed);
  const std::map<std::string, int> once = {
      {"FIRST.SUB", 1}, {"FOURTH.SUB", 1}, {"SECOND.SUB", 1}, {"THIRD.SUB", 1}};
  EXPECT_EQ(index_opens, once);
}

TEST(BaseStateFacts, AStateWhoseFactsDoNotHoldStopsADebugBuild) {
#ifdef NDEBUG
  GTEST_SKIP() << "a state's facts are checked in debug builds";
#else
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  packer::BaseWork work;
  work.index = std::make_unique<packer::MessageIndex>();
  work.files.stem = "GENERAL";
  work.plan.journaled = true;
  work.plan.record.stem = "GENERAL";
  work.state = packer::BaseState::plan_on_disk;
  packer::assert_base_state(work);  // its moves decided (none), its plan record known
  work.plan.record.stem.clear();
  EXPECT_DEATH(packer::assert_base_state(work), "plan_on_disk, but its plan record is not known");
  work.plan.record.stem = "GENERAL";
  work.state = packer::BaseState::commit_on_disk;
  EXPECT_DEATH(packer::assert_base_state(work), "its plan is not on the disk");
  work.plan.record_bytes = 64;
  EXPECT_DEATH(packer::assert_base_state(work), "its index is not open for writing back");
  work.state = packer::BaseState::finishing;
  packer::assert_base_state(work);
#endif
}

}  // namespace
