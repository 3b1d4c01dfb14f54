// A data file whose length is set far out, most of it a hole (what the BBS's reader makes of a
// reference 0xFFFFFFFF that earlier packs wrote): a base of ten messages in a data file of 2 TiB
// packs, checks and dry-runs reading its blocks in use, not its length, and the account counts
// its true kilobytes, past what 32 bits hold. Skipped where the file system refuses the length.
// And a data file's sum is of its bytes, wherever its holes are.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <span>
#include <string>

#include "packer/check/check_run.h"
#include "packer/pack_run.h"
#include "packer/store/checksum.h"
#include "packer/store/message_store.h"
#include "platform/dos_file.h"
#include "platform/file_stamp.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"
#include "tests/packer/ornival_e2e.h"
#include "tests/safety/paused_run.h"

using fixture::TempTree;
using packtest::Base;

namespace {

constexpr int64_t kFarOut = int64_t{1} << 41;  // 2 TiB

// The bytes the run's reads brought in (the platform's test seam).
int64_t bytes_read = 0;
void count_reads(const platform::FileEvent& event) {
  if (event.op == platform::FileOp::read && event.ok) bytes_read += event.bytes;
}
struct ReadCounter {
  ReadCounter() {
    bytes_read = 0;
    platform::set_file_observer(count_reads);
  }
  ~ReadCounter() { platform::set_file_observer(nullptr); }
};

std::vector<Base> sparse_board() {
  std::vector<Base> bases = {{packtest::sub("SPARSE", 2), {}}};
  for (int m = 0; m < 10; ++m)
    bases[0].msgs.push_back({.text = "message " + std::to_string(m) + " of ten"});
  return bases;
}

// The board, its data file then set 2 TiB long; false where the file system refuses it.
bool write_sparse_board(const TempTree& tree, std::vector<Base>& bases) {
  packtest::write_board(tree, bases);
  return ::truncate((tree.root() / "MSGS/SPARSE.DAT").c_str(), kFarOut) == 0;
}

platform::FileStamp data_file_stamp(const TempTree& tree) {
  struct stat st {};
  if (::stat((tree.root() / "MSGS/SPARSE.DAT").c_str(), &st) != 0) return {};
  return platform::stamp_of(st);
}

TEST(SparseDataFile, TwoTebibytesHoldingTenMessagesPackChecksAndDryRunOnTheirBlocks) {
  struct Case {
    const char* what;
    int (*run)();
    bool packs;
  } cases[] = {
      {"pack", [] { return packer::run_packer(); }, true},
      {"dry run", [] { return packer::run_packer({.dry_run = true}); }, false},
      {"check", [] { return packer::run_check(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::vector<Base> bases = sparse_board();
    if (!write_sparse_board(tree, bases)) GTEST_SKIP() << "the file system refuses a 2 TiB file";
    const fixture::Bytes index = tree.read("DATA/SPARSE.SUB");
    const platform::FileStamp before = data_file_stamp(tree);
    int status = -1;
    {
      ReadCounter counter;
      fixture::ChangeDir in(tree.root());
      packtest::start_quiet_screen();
      status = c.run();
    }
    EXPECT_EQ(status, 0);
    // Its tables and blocks in use, the index and the configuration: well under a megabyte.
    EXPECT_GT(bytes_read, 0);
    EXPECT_LT(bytes_read, 1 << 20);
    if (c.packs) {
      EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
      EXPECT_EQ(tree.read("MSGS/SPARSE.DAT").size(), 4096u + 512 * 11) << "rebuilt compactly";
      EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
    } else {
      EXPECT_EQ(data_file_stamp(tree), before);
      EXPECT_EQ(tree.read("DATA/SPARSE.SUB"), index);
    }
  }
}

// The account's kilobytes, 64-bit: 2 TiB is 2,147,483,648 K, the rebuilt file 10 K.
TEST(SparseDataFile, TheAccountCountsTheTrueKilobytesOfADataFilePast4GiB) {
  for (const char* option : {"--dry-run", "--verbose"}) {
    SCOPED_TRACE(option);
    TempTree tree;
    std::vector<Base> bases = sparse_board();
    if (!write_sparse_board(tree, bases)) GTEST_SKIP() << "the file system refuses a 2 TiB file";
    fixture::RunResult r = packtest::run_ornival(tree, {option});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("base 1 (Base SPARSE, SPARSE): 10 messages, 0 trimmed, 0 moved, 0 left, "
                         "2147483648 K -> 10 K"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace

namespace {

// The sum of a data file is of its bytes, wherever its holes are: the same bytes written densely
// and with a hole before a block in use (as cp --sparse may leave a copy) sum the same, and that
// block's bytes count.
TEST(SparseDataFile, ADataFileSumsItsBytesWhereverItsHolesAre) {
  TempTree tree;
  fixture::Bytes data(4096 + 512 * 301, 0);
  for (uint16_t b : {1, 2, 300}) {
    fixture::put16(data, 2 * b, 0xFFFF);
    for (size_t i = 0; i < 512; ++i) data[4096 + 512 * b + i] = static_cast<uint8_t>(b + i);
  }
  tree.write("DENSE.DAT", data);
  // The same bytes, blocks 3..299 a hole (they are zeros).
  const std::string sparse = (tree.root() / "SPARSE.DAT").string();
  {
    tree.write("SPARSE.DAT", fixture::Bytes(data.begin(), data.begin() + 4096 + 512 * 3));
    ASSERT_EQ(::truncate(sparse.c_str(), static_cast<off_t>(data.size())), 0);
    fixture::Bytes last(data.end() - 512, data.end());
    platform::File file = platform::open_host_file(sparse, platform::Access::read_write);
    ASSERT_FALSE(file.write_at(4096 + 512 * 300, last));
    ASSERT_FALSE(file.close());
  }
  fixture::ChangeDir in(tree.root());
  const std::vector<uint32_t> sections{0};
  packer::DataSum dense, holed;
  ASSERT_FALSE(packer::data_file_sum("DENSE.DAT", sections, true, dense));
  ASSERT_FALSE(packer::data_file_sum("SPARSE.DAT", sections, true, holed));
  EXPECT_EQ(dense, holed);
  data[4096 + 512 * 300 + 9] ^= 1;  // the block past the hole
  tree.write("DENSE.DAT", data);
  ASSERT_FALSE(packer::data_file_sum("DENSE.DAT", sections, true, dense));
  EXPECT_NE(dense, holed);
}

}  // namespace

namespace {

// The sum read a span at a time is the sum of the file's bytes: its length, each section's table,
// and each block in use in table order (one the file holds only in part, as far as it goes), on
// random data files of one to three sections, up to full ones, the last cut anywhere (its table
// too). A message store's sum of the file, from its own open, is the same.
TEST(SparseDataFile, TheSumIsOfTheTablesAndTheBlocksInUseOnRandomDataFiles) {
  TempTree tree;
  fixture::ChangeDir in(tree.root());
  std::mt19937 random(20270103);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const size_t sections = 1 + random() % 3;
    const size_t section_bytes = 4096 + 512 * 2048;
    fixture::Bytes data(section_bytes * sections, 0);
    const int share = static_cast<int>(random() % 101);  // per cent of the blocks in use
    for (size_t s = 0; s < sections; ++s)
      for (uint16_t b = 1; b <= 2047; ++b) {
        if (static_cast<int>(random() % 100) >= share) continue;
        fixture::put16(data, s * section_bytes + 2 * b, 0xFFFF);
        for (size_t i = 0; i < 512; ++i)
          data[s * section_bytes + 4096 + 512 * b + i] = static_cast<uint8_t>(random());
      }
    data.resize(section_bytes * (sections - 1) + 1 + random() % (4095 + 512 * 2048));
    tree.write("GENERAL.DAT", data);
    std::vector<uint32_t> numbers;
    for (uint32_t s = 0; s < sections; ++s) numbers.push_back(s);
    packer::DataSum want;
    want.present = true;
    want.size = data.size();
    for (size_t s = 0; s < sections; ++s) {
      const size_t at = s * section_bytes;
      std::vector<uint8_t> table(4096, 0);
      for (size_t i = 0; i < 4096 && at + i < data.size(); ++i) table[i] = data[at + i];
      want.tables_crc = packer::crc32_more(want.tables_crc, table);
      for (uint16_t b = 1; b <= 2047; ++b) {
        if (table[2 * b] == 0 && table[2 * b + 1] == 0) continue;
        const size_t offset = at + 4096 + 512 * size_t{b};
        if (offset >= data.size()) break;
        const size_t size = std::min<size_t>(512, data.size() - offset);
        want.blocks_crc = packer::crc32_more(
            want.blocks_crc, std::span<const uint8_t>(data.data() + offset, size));
      }
    }
    packer::DataSum sum;
    ASSERT_FALSE(packer::data_file_sum("GENERAL.DAT", numbers, true, sum));
    EXPECT_EQ(sum, want);
    uint64_t read = 0;
    packer::MessageStore store{std::string()};
    packer::DataSum through;
    ASSERT_TRUE(store.old_data_file_sum("GENERAL", numbers, true, through));
    EXPECT_EQ(through, want);
    ASSERT_FALSE(packer::data_file_sum("GENERAL.DAT", numbers, false, sum, &read));
    want.blocks_crc = 0;
    EXPECT_EQ(sum, want);
    ASSERT_TRUE(store.old_data_file_sum("GENERAL", numbers, false, through));
    EXPECT_EQ(through, want);
  }
}

}  // namespace

namespace {

// A body file of 5 GiB (most of it a hole) moving out of the message directory into its base's
// own by a link: the pack's commit records its length, past what 32 bits hold, and a pack killed
// just after that commit is finished by the next run, which finds the file as the record says.
TEST(SparseBodyFile, ALinkedBodyFilePast4GiBIsFinishedAfterACutAtTheCommit) {
  TempTree tree;
  std::vector<Base> bases = {
      {packtest::sub("BIG", 1), {{.text = "a body set far out", .type = 0, .serial = 5}}}};
  packtest::write_board(tree, bases);
  constexpr int64_t kBig = int64_t{5} << 30;
  if (::truncate((tree.root() / "MSGS/5").c_str(), kBig) != 0)
    GTEST_SKIP() << "the file system refuses a 5 GiB file";
  ASSERT_TRUE(safetytest::killed_at(tree, "committed:1"));
  ASSERT_TRUE(tree.exists("DATA/BIG.JNL"));
  fixture::RunResult r = fixture::run_program(ORNIVAL_BIN, {.cwd = tree.root()});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_FALSE(tree.exists("DATA/BIG.JNL"));
  EXPECT_FALSE(tree.exists("MSGS/5"));
  struct stat st {};
  ASSERT_EQ(::stat((tree.root() / "MSGS/BIG/5").c_str(), &st), 0);
  EXPECT_EQ(static_cast<int64_t>(st.st_size), kBig);
  EXPECT_EQ(fixture::read_post(tree.read("DATA/BIG.SUB"), 1).type, 1);
}

}  // namespace
