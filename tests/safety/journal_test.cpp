// The pack journal: its records read back as written, every part of a record that was cut short
// or damaged reads as not written, and the start of a run acts only on a journal that is whole
// and is this base's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "packer/store/checksum.h"
#include "packer/journal/pack_journal.h"
#include "platform/endian.h"
#include "packer/status_screen.h"
#include "tests/safety/mixed_board.h"

using fixture::Bytes;
using fixture::TempTree;
using packer::JournalState;

namespace {

packer::JournalPlan sample_plan() {
  return {.target = 1, .temp_counter = 0, .stem = "GENERAL",
          .new_bodies = {{0, 7}, {1, 0xFFFFFFFFu}}};
}

packer::JournalCommit sample_commit() {
  packer::JournalCommit commit{.drop_old_data_file = true, .doomed = {{0, 7, 0, 0, 0}}};
  commit.index = fixture::index_file({{.title = "kept", .serial = 7, .type = 1, .stored_as = 7}});
  // A body file written, and one linked to its old file.
  commit.written = {{.name = {1, 7}, .size = 12, .crc = 0xABCD},
                    {.name = {1, 8}, .size = 30, .crc = 0, .linked = true, .from = {0, 0x1234}}};
  return commit;
}

Bytes both_records() {
  Bytes bytes = packer::encode_plan(sample_plan());
  Bytes commit = packer::encode_commit(sample_commit());
  bytes.insert(bytes.end(), commit.begin(), commit.end());
  return bytes;
}

// A bit at a time, as the polynomial defines it.
uint32_t bitwise_crc(uint32_t crc, const uint8_t* p, size_t n) {
  uint32_t c = ~crc;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// The CRC-32 that the journal's records and sums use: the check value of "123456789", and every
// length, start and carried-on value as a bit at a time gives it (the tables for short runs and
// tails, the folding of 16-byte lanes where the processor has it); two runs' CRCs combined are the
// CRC of both.
TEST(PackJournal, TheChecksumIsCrc32AtEveryLength) {
  const std::string check = "123456789";
  EXPECT_EQ(packer::crc32(std::span<const uint8_t>(
                reinterpret_cast<const uint8_t*>(check.data()), check.size())),
            0xCBF43926u);
  Bytes bytes(70000);
  uint32_t seed = 12345;
  for (uint8_t& b : bytes) b = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  for (size_t n : {size_t{4096}, size_t{65536}, size_t{69997}}) {
    EXPECT_EQ(packer::crc32(std::span<const uint8_t>(bytes).first(n)),
              bitwise_crc(0, bytes.data(), n)) << n;
  }
  for (size_t n = 0; n < 300; ++n) {
    for (size_t at : {size_t{0}, size_t{1}, size_t{7}}) {
      std::span<const uint8_t> run(bytes.data() + at, n);
      uint32_t before = static_cast<uint32_t>(n * 2654435761u);
      ASSERT_EQ(packer::crc32_more(before, run), bitwise_crc(before, run.data(), n)) << n;
      uint32_t whole = packer::crc32(std::span<const uint8_t>(bytes.data(), at + n));
      ASSERT_EQ(packer::crc32_combine(packer::crc32(std::span<const uint8_t>(bytes.data(), at)),
                                      packer::crc32(run), n),
                whole) << n;
    }
  }
}

TEST(PackJournal, RecordsReadBackAsWritten) {
  auto in_memory = safetytest::trees_in_memory();
  Bytes bytes = both_records();
  packer::Journal journal = packer::decode_journal(bytes);
  ASSERT_EQ(journal.state, JournalState::committed);
  EXPECT_EQ(journal.plan.target, 1);
  EXPECT_EQ(journal.plan.stem, "GENERAL");
  EXPECT_EQ(journal.plan.new_bodies, sample_plan().new_bodies);
  EXPECT_EQ(journal.plan_bytes, packer::encode_plan(sample_plan()).size());
  EXPECT_TRUE(journal.commit.drop_old_data_file);
  EXPECT_EQ(journal.commit.doomed, sample_commit().doomed);
  EXPECT_EQ(journal.commit.index, sample_commit().index);
  EXPECT_EQ(journal.commit.written, sample_commit().written);
  // The two entries as the format has them, just before the record's CRC: a written one as a
  // journal had every entry before links (its type byte's bit 7 clear), a linked one with bit 7
  // set and its old file's stored-as number where a written one has its CRC.
  const Bytes entries = {0x01, 7, 0, 0, 0, 12, 0, 0, 0, 0xCD, 0xAB, 0, 0,
                         0x81, 8, 0, 0, 0, 30, 0, 0, 0, 0x34, 0x12, 0, 0};
  ASSERT_GE(bytes.size(), entries.size() + 4);
  EXPECT_TRUE(std::equal(entries.begin(), entries.end(), bytes.end() - 4 - 26));
  // The plan alone: a pack that had not reached its commit.
  Bytes plan = packer::encode_plan(sample_plan());
  EXPECT_EQ(packer::decode_journal(plan).state, JournalState::planned);
}

// A commit that links an old body file of 4 GiB or more is of the kind that holds 64-bit lengths
// ("PKJL", 17-byte entries); every other commit keeps the kind and bytes it always had ("PKJC").
TEST(PackJournal, ACommitLinkingAFilePast4GiBHoldsItsWholeLength) {
  auto in_memory = safetytest::trees_in_memory();
  packer::JournalCommit commit = sample_commit();
  commit.written[1].size = (uint64_t{5} << 30) + 7;
  const Bytes plan = packer::encode_plan(sample_plan());
  const Bytes large = packer::encode_commit(commit);
  ASSERT_FALSE(large.empty());
  EXPECT_EQ(std::string(large.begin(), large.begin() + 4), "PKJL");
  EXPECT_EQ(large.size(), packer::encode_commit(sample_commit()).size() + 2 * 4);
  Bytes bytes = plan;
  bytes.insert(bytes.end(), large.begin(), large.end());
  packer::Journal journal = packer::decode_journal(bytes);
  ASSERT_EQ(journal.state, JournalState::committed);
  EXPECT_EQ(journal.commit.written, commit.written);
  const Bytes small = packer::encode_commit(sample_commit());
  EXPECT_EQ(std::string(small.begin(), small.begin() + 4), "PKJC");
}

TEST(PackJournal, ACutOrDamagedRecordReadsAsNotWritten) {
  auto in_memory = safetytest::trees_in_memory();
  Bytes bytes = both_records();
  size_t plan_bytes = packer::encode_plan(sample_plan()).size();
  for (size_t length = 0; length < bytes.size(); ++length) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<long>(length));
    EXPECT_EQ(packer::decode_journal(cut).state,
              length < plan_bytes ? JournalState::incomplete : JournalState::planned)
        << length;
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    Bytes damaged = bytes;
    damaged[at] ^= 0x01;
    EXPECT_EQ(packer::decode_journal(damaged).state,
              at < plan_bytes ? JournalState::incomplete : JournalState::planned)
        << at;
  }
  // Whole records that say what no pack writes.
  struct Case {
    const char* what;
    packer::JournalPlan plan;
  } plans[] = {
      {"storage type 3", {.target = 3, .stem = "GENERAL"}},
      {"no stem", {.target = 0, .stem = ""}},
      {"a temporary data file for files", {.target = 0, .temp_counter = 1, .stem = "GENERAL"}},
      {"a new body in blocks", {.target = 0, .stem = "GENERAL", .new_bodies = {{2, 1}}}},
  };
  for (const Case& c : plans)
    EXPECT_EQ(packer::decode_journal(packer::encode_plan(c.plan)).state, JournalState::incomplete)
        << c.what;
  packer::JournalCommit bad_index = sample_commit();
  bad_index.index[85] = 5;  // a count its records do not hold
  Bytes bytes2 = packer::encode_plan(sample_plan());
  Bytes commit = packer::encode_commit(bad_index);
  bytes2.insert(bytes2.end(), commit.begin(), commit.end());
  EXPECT_EQ(packer::decode_journal(bytes2).state, JournalState::planned);
  // The last entry's type byte set, the commit's CRC made whole again: a linked entry of a type
  // no body file has is not read.
  auto with_last_type = [&](uint8_t type) {
    Bytes edited = both_records();
    size_t crc_at = edited.size() - 4;
    edited[crc_at - 13] = type;
    platform::write32le(edited, crc_at,
                        packer::crc32(std::span<const uint8_t>(edited).subspan(
                            plan_bytes, crc_at - plan_bytes)));
    return packer::decode_journal(edited).state;
  };
  EXPECT_EQ(with_last_type(0x81), JournalState::committed);
  EXPECT_EQ(with_last_type(0x80), JournalState::committed);  // linked, from type 1 into 0
  EXPECT_EQ(with_last_type(0x82), JournalState::planned);
  // Nor does the writer write a linked entry whose old file is not of the other file type.
  packer::JournalCommit same_type = sample_commit();
  same_type.written[1].from.type = 1;
  EXPECT_TRUE(packer::encode_commit(same_type).empty());
}

// A new body file whose name another file took is dropped from the plan by a record of its own
// between the plan and the commit: read back, the plan no longer names it, and the commit is
// found after it. A drop cut short or damaged, or one naming no file of the plan, leaves the plan
// as it was and ends the journal there (the commit after it is not taken).
TEST(PackJournal, ADropRecordTakesItsNameOutOfThePlan) {
  Bytes plan = packer::encode_plan(sample_plan());
  Bytes drop = packer::encode_drop({0, 7});
  Bytes commit = packer::encode_commit(sample_commit());
  auto journal_of = [&](const Bytes& drop_bytes) {
    Bytes bytes = plan;
    bytes.insert(bytes.end(), drop_bytes.begin(), drop_bytes.end());
    bytes.insert(bytes.end(), commit.begin(), commit.end());
    return packer::decode_journal(bytes);
  };
  packer::Journal whole = journal_of(drop);
  ASSERT_EQ(whole.state, JournalState::committed);
  EXPECT_EQ(whole.plan.new_bodies, (std::vector<packer::BodyFile>{{1, 0xFFFFFFFFu}}));
  EXPECT_EQ(whole.plan_bytes, plan.size() + drop.size());
  EXPECT_EQ(drop.size(), packer::kDropRecordBytes);
  EXPECT_EQ(whole.commit.index, sample_commit().index);
  Bytes both = drop;
  Bytes second = packer::encode_drop({1, 0xFFFFFFFFu});
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_TRUE(journal_of(both).plan.new_bodies.empty());
  EXPECT_EQ(journal_of(both).state, JournalState::committed);
  std::vector<Bytes> bad = {packer::encode_drop({1, 7}), Bytes(drop.begin(), drop.end() - 1),
                            both};
  bad.back().resize(drop.size() + second.size() / 2);  // the second one torn
  for (size_t at = 0; at < drop.size(); at += 3) {
    bad.push_back(drop);
    bad.back()[at] ^= 0x10;
  }
  for (const Bytes& b : bad) {
    packer::Journal j = journal_of(b);
    EXPECT_EQ(j.state, JournalState::planned);
    bool dropped_first = b.size() > drop.size() && std::equal(drop.begin(), drop.end(), b.begin());
    EXPECT_EQ(j.plan.new_bodies.size(), dropped_first ? 1u : 2u);
  }
  // Written to the file: each drop after the one before, and the commit after them.
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  tree.mkdir("DATA");
  fixture::ChangeDir in(tree.root());
  size_t plan_bytes = 0;
  ASSERT_FALSE(packer::write_plan("DATA\\G.JNL", sample_plan(), plan_bytes));
  ASSERT_FALSE(packer::write_drop("DATA\\G.JNL", plan_bytes, {1, 0xFFFFFFFFu}));
  ASSERT_FALSE(packer::write_drop("DATA\\G.JNL", plan_bytes, {0, 7}));
  EXPECT_EQ(plan_bytes, plan.size() + 2 * packer::kDropRecordBytes);
  ASSERT_FALSE(packer::write_commit("DATA\\G.JNL", plan_bytes, sample_commit()));
  packer::Journal read;
  ASSERT_EQ(packer::read_journal("DATA\\G.JNL", read), packer::JournalRead::ok);
  EXPECT_EQ(read.state, JournalState::committed);
  EXPECT_TRUE(read.plan.new_bodies.empty());
  ASSERT_FALSE(packer::cancel_commit("DATA\\G.JNL", plan_bytes));
  ASSERT_EQ(packer::read_journal("DATA\\G.JNL", read), packer::JournalRead::ok);
  EXPECT_EQ(read.state, JournalState::planned);
  EXPECT_TRUE(read.plan.new_bodies.empty());
}

TEST(PackJournal, AJournalThatIsNotThisBasesStopsTheRunAndNothingChanges) {
  auto in_memory = safetytest::trees_in_memory();
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> make;
  } cases[] = {
      {"another base's journal",
       [](const TempTree& tree) {
         packer::JournalPlan plan = sample_plan();
         plan.stem = "OTHER";
         tree.write("DATA/BLOCKS.JNL", packer::encode_plan(plan));
       }},
      {"a journal that cannot be read", [](const TempTree& tree) { tree.mkdir("DATA/BLOCKS.JNL/x"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    safetytest::write_mixed_board(tree);
    c.make(tree);
    auto before = packtest::snapshot(tree);
    EXPECT_EQ(packtest::pack_in_process(tree), 1);
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "Base 1: interrupted pack not finished");
    EXPECT_EQ(packtest::screen_text(packer::kActionRow), "Terminating Program");
    EXPECT_EQ(packtest::snapshot(tree), before);
  }
}

TEST(PackJournal, AnEmptyOrTornJournalIsRemovedAndTheBoardPacked) {
  auto in_memory = safetytest::trees_in_memory();
  Bytes plan = packer::encode_plan({.target = 0, .stem = "FILES", .new_bodies = {{0, 99}}});
  for (size_t length : {size_t{0}, size_t{3}, plan.size() - 1}) {
    TempTree tree;
    safetytest::write_mixed_board(tree);
    tree.write("DATA/FILES.JNL", Bytes(plan.begin(), plan.begin() + static_cast<long>(length)));
    packtest::FileOpSpy spy;
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    EXPECT_TRUE(spy.saw_status("Base 2: interrupted pack undone")) << length;
    EXPECT_EQ(packtest::snapshot(tree), safetytest::clean_pack().files) << length;
  }
}

TEST(PackJournal, MessagesInTheMainDirectoryItselfArePackedToo) {
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  std::vector<packtest::Base> bases = safetytest::mixed_board();
  packtest::write_board(tree, bases);
  // The same board with an empty message directory: its files are those of the main directory.
  tree.write("CONFIG.DAT", fixture::config_dat("", "DATA\\", "Test BBS"));
  for (const std::string& rel : tree.files())
    if (rel.rfind("MSGS/", 0) == 0) {
      std::filesystem::create_directories(tree.path(rel.substr(5)).parent_path());
      std::filesystem::rename(tree.path(rel), tree.path(rel.substr(5)));
    }
  ASSERT_EQ(packtest::pack_in_process(tree), 0) << packtest::screen_text(packer::kStatusRow);
  EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "DONE");
  EXPECT_EQ(safetytest::side_files(tree), std::vector<std::string>{});
  EXPECT_TRUE(tree.exists("BLOCKS.DAT"));
  EXPECT_FALSE(tree.exists("FILES.DAT"));  // every message moved out of it
}

TEST(PackJournal, APackThatChangesNoFileWritesNoJournal) {
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  std::vector<packtest::Base> bases = {safetytest::mixed_board()[3]};  // INPLACE
  packtest::write_board(tree, bases);
  packtest::FileOpSpy spy;
  ASSERT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_EQ(spy.count(platform::FileOp::write), 0);  // nothing: the index is as it was
  EXPECT_EQ(spy.count(platform::FileOp::sync), 0);
}

}  // namespace
