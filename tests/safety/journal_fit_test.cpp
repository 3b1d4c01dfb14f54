// A journal acts only on the files it was written for: one left behind when the board was
// restored from a backup after a killed pack, or copied from another board with the same stem, is
// kept aside and the base left alone (exit status 1); a state the pack itself can leave, an index
// torn by a power cut among them, is still finished. Also the journal at its largest (what the
// largest base writes is read back whole, and more than that is refused), an undo that fails, and
// a journal of the earlier format (its plan summing STEM.DAT whole), still finished or undone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "packer/journal/pack_journal.h"
#include "packer/pack_points.h"
#include "packer/store/checksum.h"
#include "packer/status_screen.h"
#include "platform/endian.h"
#include "tests/fixture/run.h"
#include "tests/safety/mixed_board.h"

using fixture::Bytes;
using fixture::TempTree;
using packer::JournalState;
using packtest::Base;

namespace {

using Snapshot = std::map<std::string, Bytes>;

bool renamed = false;
bool end_after_first_rename(platform::FileOp op) {
  if (renamed) _exit(packtest::kKilledStatus);
  renamed = op == platform::FileOp::rename;
  return true;
}

packer::PackPoint end_point;
size_t end_base;
void end_at_point(packer::PackPoint point, size_t base) {
  if (point == end_point && base == end_base) _exit(packtest::kKilledStatus);
}

// Packs the tree in a child process that `prepare` sets up to end itself at some point.
int pack_in_child(const TempTree& tree, void (*prepare)()) {
  pid_t pid = fork();
  if (pid == 0) {
    prepare();
    _exit(packtest::pack_in_process(tree));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Base 1 (BLOCKS, into blocks) killed after its commit, its new data file already renamed in.
void kill_after_rename() { platform::set_file_op_hook(end_after_first_rename); }
// Base 2 (FILES) killed just after its commit record, and just after its plan.
void kill_after_commit_of_files() {
  end_point = packer::PackPoint::committed;
  end_base = 1;
  packer::set_pack_point_hook(end_at_point);
}
void kill_after_plan_of_files() {
  end_point = packer::PackPoint::journaled;
  end_base = 1;
  packer::set_pack_point_hook(end_at_point);
}

void restore(const TempTree& tree, const Snapshot& files) {
  for (const auto& [rel, bytes] : files) tree.write(rel, bytes);
}

void expect_left_alone(const fixture::RunResult& r, int base, const std::string& stem) {
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Base " + std::to_string(base) + ": journal does not match, left alone"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Terminating Program"), std::string::npos);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("DATA\\" + stem + ".J01"), std::string::npos) << r.err;
}

TEST(JournalFit, AJournalLeftBehindByARestoreFromBackupIsKeptAsideAndTheBaseLeftAlone) {
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  safetytest::write_mixed_board(tree);
  Snapshot backup = packtest::snapshot(tree);
  ASSERT_EQ(pack_in_child(tree, kill_after_rename), packtest::kKilledStatus);
  Bytes journal = tree.read("DATA/BLOCKS.JNL");
  ASSERT_EQ(packer::decode_journal(journal).state, JournalState::committed);
  restore(tree, backup);  // as tar does: the journal stays
  // And so does what the other bases of its group had written by then, their journals with it.
  Snapshot restored = packtest::snapshot(tree);
  expect_left_alone(safetytest::run_ornival(tree), 1, "BLOCKS");
  Snapshot kept = restored;
  kept.erase("DATA/BLOCKS.JNL");
  kept["DATA/BLOCKS.J01"] = journal;
  EXPECT_EQ(packtest::snapshot(tree), kept) << "the restored board is untouched";
  // The sysop has the journal; the next run packs the board as restored.
  EXPECT_EQ(safetytest::run_ornival(tree).status, 0);
  Snapshot packed = safetytest::clean_pack().files;
  packed["DATA/BLOCKS.J01"] = journal;
  EXPECT_EQ(packtest::snapshot(tree), packed);
}

TEST(JournalFit, AJournalCopiedFromAnotherBoardWithTheSameStemIsKeptAside) {
  auto in_memory = safetytest::trees_in_memory();
  // The other board: the same bases, other texts.
  std::vector<Base> other = safetytest::mixed_board();
  for (Base& base : other)
    for (packtest::Msg& m : base.msgs) m.text += " (other board)";
  struct Case {
    const char* what;
    void (*kill)();
    const char* journal;
    int base;
    JournalState state;
  } cases[] = {
      {"committed, data file renamed", kill_after_rename, "DATA/BLOCKS.JNL", 1,
       JournalState::committed},
      {"committed", kill_after_commit_of_files, "DATA/FILES.JNL", 2, JournalState::committed},
      {"planned", kill_after_plan_of_files, "DATA/FILES.JNL", 2, JournalState::planned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree first;
    safetytest::write_mixed_board(first);
    ASSERT_EQ(pack_in_child(first, c.kill), packtest::kKilledStatus);
    Bytes journal = first.read(c.journal);
    ASSERT_EQ(packer::decode_journal(journal).state, c.state);
    TempTree tree;
    std::vector<Base> bases = other;
    packtest::write_board(tree, bases);
    Snapshot before = packtest::snapshot(tree);
    tree.write(c.journal, journal);
    std::string stem = c.base == 1 ? "BLOCKS" : "FILES";
    expect_left_alone(safetytest::run_ornival(tree), c.base, stem);
    before["DATA/" + stem + ".J01"] = journal;
    EXPECT_EQ(packtest::snapshot(tree), before);
  }
}

TEST(JournalFit, AnIndexTornWhileItWasWrittenIsAStateThePackCanLeaveAndIsFinished) {
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  safetytest::write_mixed_board(tree);
  Bytes old_index = tree.read("DATA/BLOCKS.SUB");
  ASSERT_EQ(pack_in_child(tree, kill_after_rename), packtest::kKilledStatus);
  packer::Journal journal = packer::decode_journal(tree.read("DATA/BLOCKS.JNL"));
  ASSERT_EQ(journal.state, JournalState::committed);
  // A power cut in the middle of the index's write in place: its first bytes new, the rest old.
  for (size_t torn : {size_t{1}, size_t{150}, journal.commit.index.size() - 1}) {
    SCOPED_TRACE(torn);
    TempTree copy;
    restore(copy, packtest::snapshot(tree));
    Bytes index = old_index;
    std::copy_n(journal.commit.index.begin(), torn, index.begin());
    copy.write("DATA/BLOCKS.SUB", index);
    EXPECT_EQ(packtest::pack_in_process(copy), 0) << packtest::screen_text(packer::kStatusRow);
    EXPECT_EQ(packtest::snapshot(copy), safetytest::clean_pack().files);
  }
  // One byte that is neither: not this pack's.
  Bytes index = old_index;
  std::copy_n(journal.commit.index.begin(), 150, index.begin());
  index[120] ^= 0x55;
  tree.write("DATA/BLOCKS.SUB", index);
  EXPECT_EQ(packtest::pack_in_process(tree), 1);
  EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "Base 1: journal does not match, left alone");
  EXPECT_EQ(tree.read("DATA/BLOCKS.SUB"), index);
}

packer::JournalPlan largest_plan() {
  packer::JournalPlan plan{.target = 1, .stem = std::string(255, 'S')};
  std::vector<fixture::Post> posts(254, {.title = "a message", .serial = 1, .type = 0});
  plan.old_index = fixture::index_file(posts);
  plan.old_index_size = 1 << 20;
  plan.old_data_file = {.present = true, .size = 4096 + 2047 * 512, .tables_crc = 0xDEADBEEF, .blocks_crc = 1};
  for (uint32_t k = 0; k < packer::kMaxJournalBodies; ++k) plan.new_bodies.push_back({1, k});
  return plan;
}

packer::JournalCommit largest_commit() {
  packer::JournalCommit commit{.drop_old_data_file = true};
  std::vector<fixture::Post> posts(254, {.title = "kept", .serial = 7, .type = 1, .stored_as = 7});
  commit.index = fixture::index_file(posts);
  commit.new_data_file = {.present = true, .size = 5000, .crc = 1};
  for (uint32_t k = 0; k < packer::kMaxJournalBodies; ++k) {
    commit.doomed.push_back({0, static_cast<uint8_t>(k), 0, 0, 0});
    commit.written.push_back({{1, k}, 70000 + k, k * 7});
  }
  // One of them a file linked at 5 GiB: every length then takes 64 bits, the largest commit.
  commit.written[0] = {.name = {1, 0}, .size = uint64_t{5} << 30, .crc = 0, .linked = true,
                       .from = {0, 77}};
  return commit;
}

TEST(JournalFit, TheLargestJournalReadsBackWholeAndMoreIsRefused) {
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  tree.mkdir("DATA");
  fixture::ChangeDir in(tree.root());
  packer::JournalPlan plan = largest_plan();
  packer::JournalCommit commit = largest_commit();
  size_t plan_bytes = 0;
  ASSERT_FALSE(packer::write_plan("DATA\\BIG.JNL", plan, plan_bytes));
  ASSERT_FALSE(packer::write_commit("DATA\\BIG.JNL", plan_bytes, commit));
  EXPECT_EQ(tree.read("DATA/BIG.JNL").size(), packer::kMaxJournalBytes);
  EXPECT_GT(packer::kMaxJournalBytes, 0u);
  packer::Journal journal;
  ASSERT_EQ(packer::read_journal("DATA\\BIG.JNL", journal), packer::JournalRead::ok);
  ASSERT_EQ(journal.state, JournalState::committed);
  EXPECT_EQ(journal.plan.stem, plan.stem);
  EXPECT_EQ(journal.plan.new_bodies, plan.new_bodies);
  EXPECT_EQ(journal.plan.old_index, plan.old_index);
  EXPECT_EQ(journal.plan.old_data_file, plan.old_data_file);
  EXPECT_EQ(journal.commit.doomed, commit.doomed);
  EXPECT_EQ(journal.commit.index, commit.index);
  EXPECT_EQ(journal.commit.written, commit.written);
  EXPECT_EQ(journal.commit.new_data_file, commit.new_data_file);
  // One more of any list: refused by the writer, so never read back as something else.
  packer::JournalPlan more_bodies = plan;
  more_bodies.new_bodies.push_back({1, 999});
  EXPECT_TRUE(packer::encode_plan(more_bodies).empty());
  EXPECT_TRUE(packer::write_plan("DATA\\MORE.JNL", more_bodies, plan_bytes));
  packer::JournalCommit more_doomed = commit, more_written = commit, more_index = commit;
  more_doomed.doomed.push_back({0, 1, 0, 0, 0});
  more_written.written.push_back({{1, 999}, 1, 1});
  more_index.index.resize(more_index.index.size() + 100);
  for (const packer::JournalCommit* c : {&more_doomed, &more_written, &more_index})
    EXPECT_TRUE(packer::encode_commit(*c).empty());
  EXPECT_TRUE(packer::write_commit("DATA\\BIG.JNL", plan_bytes, more_doomed));
  ASSERT_EQ(packer::read_journal("DATA\\BIG.JNL", journal), packer::JournalRead::ok);
  EXPECT_EQ(journal.state, JournalState::committed) << "the refused commit wrote nothing";
}

TEST(JournalFit, TheLargestBaseCutOffAfterItsCommitIsFinished) {
  auto in_memory = safetytest::trees_in_memory();
  // 254 bodies moving from files of the message directory into the base's own directory: as many
  // new bodies, old bodies to delete and records as a journal holds.
  std::vector<Base> bases = {{.sub = {.name = "Largest", .filename = "LARGEST", .max_msgs = 254,
                                      .storage_type = 1}}};
  for (int k = 0; k < 254; ++k)
    bases[0].msgs.push_back({.text = std::string(20 + k, static_cast<char>('a' + k % 26)),
                             .type = 0});
  TempTree tree;
  packtest::write_board(tree, bases);
  end_point = packer::PackPoint::committed;
  end_base = 0;
  ASSERT_EQ(pack_in_child(tree, [] { packer::set_pack_point_hook(end_at_point); }),
            packtest::kKilledStatus);
  packer::Journal journal = packer::decode_journal(tree.read("DATA/LARGEST.JNL"));
  ASSERT_EQ(journal.state, JournalState::committed);
  EXPECT_EQ(journal.plan.new_bodies.size(), 254u);
  EXPECT_EQ(journal.commit.doomed.size(), 254u);
  EXPECT_EQ(journal.commit.written.size(), 254u);
  EXPECT_EQ(journal.commit.index.size(), 25500u);
  packtest::FileOpSpy spy;
  ASSERT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_TRUE(spy.saw_status("Base 1: interrupted pack finished"));
  EXPECT_EQ(safetytest::whole_bases(tree, bases), "");
  Bytes index = tree.read("DATA/LARGEST.SUB");
  for (int k = 1; k <= 254; ++k) ASSERT_EQ(fixture::read_post(index, k).type, 1) << k;
}

// A body moved by a hard link is named in the commit by its old file and that file's length, its
// bytes never read: the next run finishes the base while the new name is that file (the same
// inode, or the same bytes where a copy of the board made two files of the two names), or once the
// clean-up has taken the old name, is of its length; anything else is not this pack's. A commit
// cut short is undone: the new names go, the old files stay.
TEST(JournalFit, ALinkedBodyFitsWhileItIsTheOldFileAndIsOfItsLengthOnceTheOldNameIsGone) {
  auto in_memory = safetytest::trees_in_memory();
  std::vector<Base> bases = {{.sub = {.name = "Linked", .filename = "LINKED", .max_msgs = 10,
                                      .storage_type = 1}}};
  for (int k = 0; k < 3; ++k)
    bases[0].msgs.push_back({.text = std::string(40 + k, static_cast<char>('a' + k)), .type = 0});
  enum class Then { finished, left_alone, undone };
  struct Case {
    const char* what;
    void (*change)(const TempTree&, const packer::Journal&);
    Then then;
  } cases[] = {
      {"as the cut left it", [](const TempTree&, const packer::Journal&) {}, Then::finished},
      {"the old names gone, as after the clean-up",
       [](const TempTree& tree, const packer::Journal& journal) {
         for (const packer::WrittenBody& body : journal.commit.written)
           std::filesystem::remove(
               tree.path(fixture::body_file(body.from.type, "LINKED", body.from.stored_as)));
       },
       Then::finished},
      {"copied: each name a file of its own, the same bytes",
       [](const TempTree& tree, const packer::Journal& journal) {
         for (const packer::WrittenBody& body : journal.commit.written) {
           std::string rel = fixture::body_file(body.name.type, "LINKED", body.name.stored_as);
           Bytes bytes = tree.read(rel);
           std::filesystem::remove(tree.path(rel));
           tree.write(rel, bytes);
         }
       },
       Then::finished},
      {"a new name removed",
       [](const TempTree& tree, const packer::Journal& journal) {
         const packer::WrittenBody& body = journal.commit.written[1];
         std::filesystem::remove(
             tree.path(fixture::body_file(body.name.type, "LINKED", body.name.stored_as)));
       },
       Then::left_alone},
      {"a new name another file of the same length, the old name there",
       [](const TempTree& tree, const packer::Journal& journal) {
         const packer::WrittenBody& body = journal.commit.written[1];
         std::string rel = fixture::body_file(body.name.type, "LINKED", body.name.stored_as);
         std::filesystem::remove(tree.path(rel));
         tree.write(rel, std::string(body.size, 'z'));
       },
       Then::left_alone},
      {"the old name gone, the new name of another length",
       [](const TempTree& tree, const packer::Journal& journal) {
         const packer::WrittenBody& body = journal.commit.written[1];
         std::filesystem::remove(
               tree.path(fixture::body_file(body.from.type, "LINKED", body.from.stored_as)));
         tree.write(fixture::body_file(body.name.type, "LINKED", body.name.stored_as), "short");
       },
       Then::left_alone},
      {"the commit record torn",
       [](const TempTree& tree, const packer::Journal& journal) {
         Bytes bytes = tree.read("DATA/LINKED.JNL");
         bytes.resize(journal.plan_bytes + 20);
         tree.write("DATA/LINKED.JNL", bytes);
       },
       Then::undone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::vector<Base> written = bases;
    packtest::write_board(tree, written);
    Snapshot before = packtest::snapshot(tree);
    end_point = packer::PackPoint::committed;
    end_base = 0;
    ASSERT_EQ(pack_in_child(tree, [] { packer::set_pack_point_hook(end_at_point); }),
              packtest::kKilledStatus);
    packer::Journal journal = packer::decode_journal(tree.read("DATA/LINKED.JNL"));
    ASSERT_EQ(journal.state, JournalState::committed);
    ASSERT_EQ(journal.commit.written.size(), 3u);
    for (const packer::WrittenBody& body : journal.commit.written) {
      EXPECT_TRUE(body.linked);
      EXPECT_EQ(body.from.type, 0);
    }
    c.change(tree, journal);
    Snapshot changed = packtest::snapshot(tree);
    int status = packtest::pack_in_process(tree);
    std::string said = packtest::screen_text(packer::kStatusRow);
    switch (c.then) {
      case Then::finished:
        EXPECT_EQ(status, 0) << said;
        EXPECT_EQ(safetytest::whole_bases(tree, written), "");
        for (int k = 1; k <= 3; ++k)
          EXPECT_EQ(fixture::read_post(tree.read("DATA/LINKED.SUB"), k).type, 1) << k;
        break;
      case Then::left_alone:
        EXPECT_EQ(status, 1);
        EXPECT_EQ(said, "Base 1: journal does not match, left alone");
        changed["DATA/LINKED.J01"] = changed.at("DATA/LINKED.JNL");
        changed.erase("DATA/LINKED.JNL");
        EXPECT_EQ(packtest::snapshot(tree), changed);
        break;
      case Then::undone: {
        EXPECT_EQ(status, 0) << said;
        // Undone, then packed afresh: the same files as a pack that was never cut.
        TempTree clean;
        std::vector<Base> again = bases;
        packtest::write_board(clean, again);
        ASSERT_EQ(packtest::pack_in_process(clean), 0);
        EXPECT_EQ(packtest::snapshot(tree), packtest::snapshot(clean));
        EXPECT_NE(packtest::snapshot(tree), before);
        break;
      }
    }
  }
}

// The index whose times change once the base is built, as a node of the BBS still up would change
// them (the base is then given up at its commit).
std::string touched_when_built;
void touch_when_built(packer::PackPoint point, size_t) {
  if (point != packer::PackPoint::built || touched_when_built.empty()) return;
  std::filesystem::last_write_time(touched_when_built,
                                   std::filesystem::last_write_time(touched_when_built) +
                                       std::chrono::seconds(5));
}

TEST(JournalFit, AnUndoThatFailsStopsTheRunAndTheNextRunUndoesTheBase) {
  auto in_memory = safetytest::trees_in_memory();
  // Given up at its commit (changed during the pack), after its journal, its new body file and
  // its temporary data file were made; the first file removal is the undo's.
  std::vector<Base> bases = {
      {.sub = {.name = "General", .filename = "GENERAL", .max_msgs = 5, .storage_type = 2},
       .msgs = {{.text = std::string(3000, 'x'), .type = 0}}}};
  TempTree tree;
  packtest::write_board(tree, bases);
  Snapshot before = packtest::snapshot(tree);
  {
    touched_when_built = tree.path("DATA/GENERAL.SUB").string();
    packer::set_pack_point_hook(touch_when_built);
    packtest::FileOpSpy spy(platform::FileOp::remove, 1);
    EXPECT_EQ(packtest::pack_in_process(tree), 1);
    packer::set_pack_point_hook(nullptr);
    touched_when_built.clear();
  }
  EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "Error undoing base pack");
  EXPECT_EQ(packtest::screen_text(packer::kActionRow), "Terminating program");
  EXPECT_TRUE(tree.exists("DATA/GENERAL.JNL"));
  // The next run undoes it, back to the files as they were, then packs it afresh: the same files
  // as a pack of the board that was never given up.
  EXPECT_EQ(packtest::snapshot(tree).count("MSGS/1"), 1u);
  packtest::FileOpSpy spy;
  EXPECT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_TRUE(spy.saw_status("Base 1: interrupted pack undone"));
  TempTree clean;
  std::vector<Base> again = bases;
  packtest::write_board(clean, again);
  ASSERT_EQ(packtest::snapshot(clean), before);
  ASSERT_EQ(packtest::pack_in_process(clean), 0);
  EXPECT_EQ(packtest::snapshot(tree), packtest::snapshot(clean));
}

}  // namespace

namespace {

// The journal as a pack before data-file sums wrote it: its plan of the earlier kind ("PKJP"),
// STEM.DAT summed whole as the board held it before the pack (`pristine`), the records after the
// plan as they are.
Bytes in_earlier_format(const Bytes& journal, const Snapshot& pristine, const std::string& stem,
                        uint32_t crc_off = 0) {
  packer::Journal read = packer::decode_journal(journal);
  packer::JournalPlan plan = read.plan;
  plan.new_bodies.insert(plan.new_bodies.end(), read.dropped.begin(), read.dropped.end());
  plan.old_data_whole = true;
  plan.old_data_file = {};
  auto data = pristine.find("MSGS/" + stem + ".DAT");
  if (data != pristine.end())
    plan.old_data_file_whole = {.present = true,
                                .size = static_cast<uint32_t>(data->second.size()),
                                .crc = packer::crc32(data->second) ^ crc_off};
  const size_t plan_record = 12 + platform::read32le(journal, 4);
  Bytes earlier = packer::encode_plan(plan);
  earlier.insert(earlier.end(), journal.begin() + static_cast<long>(plan_record), journal.end());
  return earlier;
}

}  // namespace

// A journal that the previous version left after a cut is finished or undone as it would have
// been: the board ends as a clean pack leaves it.
TEST(JournalFit, AJournalOfTheEarlierFormatIsStillFinishedOrUndone) {
  auto in_memory = safetytest::trees_in_memory();
  struct Case {
    const char* what;
    void (*kill)();
    JournalState state;  // of the killed base's journal
    const char* journal;
  } cases[] = {
      {"committed, data file renamed", kill_after_rename, JournalState::committed,
       "DATA/BLOCKS.JNL"},
      {"committed", kill_after_commit_of_files, JournalState::committed, "DATA/FILES.JNL"},
      {"planned", kill_after_plan_of_files, JournalState::planned, "DATA/FILES.JNL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    safetytest::write_mixed_board(tree);
    const Snapshot pristine = packtest::snapshot(tree);
    ASSERT_EQ(pack_in_child(tree, c.kill), packtest::kKilledStatus);
    ASSERT_EQ(packer::decode_journal(tree.read(c.journal)).state, c.state);
    int converted = 0;
    for (const auto& [rel, bytes] : packtest::snapshot(tree)) {
      if (rel.size() < 4 || rel.substr(rel.size() - 4) != ".JNL") continue;
      const std::string stem = rel.substr(5, rel.size() - 9);  // DATA/STEM.JNL
      const Bytes earlier = in_earlier_format(bytes, pristine, stem);
      ASSERT_EQ(std::string(earlier.begin(), earlier.begin() + 4), "PKJP");
      ASSERT_EQ(packer::decode_journal(earlier).state, packer::decode_journal(bytes).state);
      tree.write(rel, earlier);
      ++converted;
    }
    ASSERT_GT(converted, 0);
    fixture::RunResult r = safetytest::run_ornival(tree);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(packtest::snapshot(tree), safetytest::clean_pack().files);
  }
  // Its whole sum is what ties it to STEM.DAT: one that is not the file's does not fit.
  TempTree tree;
  safetytest::write_mixed_board(tree);
  const Snapshot pristine = packtest::snapshot(tree);
  ASSERT_EQ(pack_in_child(tree, kill_after_plan_of_files), packtest::kKilledStatus);
  tree.write("DATA/FILES.JNL", in_earlier_format(tree.read("DATA/FILES.JNL"), pristine, "FILES", 1));
  fixture::RunResult r = safetytest::run_ornival(tree);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Base 2: journal does not match, left alone"), std::string::npos) << r.out;
  EXPECT_TRUE(tree.exists("DATA/FILES.J01"));
}
