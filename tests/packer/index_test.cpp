// The message index on real files: which indexes are taken and which are damaged, that nothing of
// one base's index reaches another's, deleting messages, and the save in place without truncation.
#include <gtest/gtest.h>

#include "packer/store/message_index.h"
#include "tests/fixture/board.h"

using fixture::Bytes;
using fixture::Post;
using fixture::TempTree;
using namespace packer;

namespace {

// Titles are numbered from 1 and serials from first_serial: posts(2, 1000) gives "message 1" with
// serial 1000 and "message 2" with serial 1001. Each post's stored-as number equals its serial, so
// a record can be recognised by either after it has moved.
std::vector<Post> posts(int n, uint32_t first_serial = 1) {
  std::vector<Post> out;
  for (int i = 0; i < n; ++i)
    out.push_back({.title = "message " + std::to_string(i + 1),
                   .serial = first_serial + static_cast<uint32_t>(i),
                   .type = 0,
                   .stored_as = first_serial + static_cast<uint32_t>(i)});
  return out;
}

class Index : public ::testing::Test {
 protected:
  Index() : in(tree.root()) { index = std::make_unique<MessageIndex>(); }
  TempTree tree;
  fixture::ChangeDir in;
  std::unique_ptr<MessageIndex> index;
};

TEST_F(Index, CountsThatTheFileCannotHoldMakeItDamaged) {
  // `count` is what the header claims, whatever `records` says. With a 100-byte header and 100
  // bytes a record, three records cut by 50 leave 350 bytes where a count of 3 needs 400, hence
  // damaged.
  struct Case {
    const char* what;
    int records;     // message records in the file
    int16_t count;   // the header's count
    size_t cut;      // bytes cut from the end
    IndexLoad load;
  } cases[] = {
      {"empty base", 0, 0, 0, IndexLoad::ok},
      {"five messages", 5, 5, 0, IndexLoad::ok},
      {"stale records after N", 5, 3, 0, IndexLoad::ok},
      {"the most messages", 254, 254, 0, IndexLoad::ok},
      {"longer than the block", 260, 254, 0, IndexLoad::ok},
      {"negative count", 5, -1, 0, IndexLoad::damaged},
      {"count above 254", 260, 255, 0, IndexLoad::damaged},
      {"count above the records", 3, 4, 0, IndexLoad::damaged},
      {"last record cut short", 3, 3, 50, IndexLoad::damaged},
      {"header cut short", 0, 0, 13, IndexLoad::damaged},  // 87 bytes
      {"under 87 bytes", 0, 0, 14, IndexLoad::damaged},
  };
  for (const Case& c : cases) {
    Bytes file = fixture::index_file(posts(c.records), c.count);
    file.resize(file.size() - c.cut);
    tree.write("DATA/GENERAL.SUB", file);
    EXPECT_EQ(load_index(*index, "DATA\\GENERAL.SUB"), c.load) << c.what;
    // One index serves every case, so a refused load must also clear the count: "negative count"
    // runs just after a load that left 254 there.
    EXPECT_EQ(index->count, c.load == IndexLoad::ok ? c.count : 0) << c.what;
  }
  EXPECT_EQ(load_index(*index, "DATA\\MISSING.SUB"), IndexLoad::missing);
}

TEST_F(Index, NothingOfTheBaseBeforeIsLeftInTheBlock) {
  tree.write("DATA/BIG.SUB", fixture::index_file(posts(200, 1000)));
  ASSERT_EQ(load_index(*index, "DATA\\BIG.SUB"), IndexLoad::ok);
  // 300 bytes plus 40 make 340, far less than the 20,100 of the big base, so a load that failed to
  // clear the block would leave old records past the end.
  Bytes small = fixture::index_file(posts(2, 1));
  small.resize(small.size() + 40, 0xEE);  // a partial stale record after the two
  tree.write("DATA/SMALL.SUB", small);
  ASSERT_EQ(load_index(*index, "DATA\\SMALL.SUB"), IndexLoad::ok);
  for (size_t i = small.size(); i < kIndexBlockBytes; ++i) ASSERT_EQ(index->block[i], 0) << i;
  EXPECT_TRUE(std::equal(small.begin(), small.end(), index->block.begin()));
  // The big base's record 2 had serial 1001.
  EXPECT_EQ(post_serial(*index, 2), 2u);
}

TEST_F(Index, DeletingAMessageMovesTheRestDownAndDoomsItsBody) {
  tree.write("DATA/GENERAL.SUB", fixture::index_file(posts(5)));
  Bytes extra = tree.read("DATA/GENERAL.SUB");
  Bytes stale(100, 0x5A);
  extra.insert(extra.end(), stale.begin(), stale.end());
  tree.write("DATA/GENERAL.SUB", extra);  // 700 bytes: one stale record after N
  ASSERT_EQ(load_index(*index, "DATA\\GENERAL.SUB"), IndexLoad::ok);
  std::vector<MessageRef> doomed;
  // Message numbers start at 1, so with five messages both 0 and 6 are out of range and must
  // change nothing.
  delete_message(*index, 0, doomed);
  delete_message(*index, 6, doomed);
  EXPECT_EQ(index->count, 5);
  EXPECT_TRUE(doomed.empty());

  delete_message(*index, 1, doomed);
  ASSERT_EQ(doomed.size(), 1u);
  EXPECT_EQ(ref_type(doomed[0]), 0);
  EXPECT_EQ(ref_stored_as(doomed[0]), 1u);
  EXPECT_EQ(index->count, 4);
  // Old messages 2 to 5 are now 1 to 4, so message k carries serial k + 1.
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(post_serial(*index, k), static_cast<uint32_t>(k + 1));

  platform::File file = open_index_for_save("DATA\\GENERAL.SUB");
  // save_index returns a value that tests true on failure, as the unopened file in the next test
  // shows.
  ASSERT_FALSE(save_index(*index, file));
  Bytes saved = tree.read("DATA/GENERAL.SUB");
  ASSERT_EQ(saved.size(), 700u);  // written in place, not truncated
  EXPECT_EQ(fixture::index_count(saved), 4);
  EXPECT_EQ(fixture::read_post(saved, 1).title, "message 2");
  EXPECT_EQ(fixture::read_post(saved, 4).title, "message 5");
  // The header and four records end at byte 500. From there the old record 5 and the stale record
  // stay as they were, beyond what the count of 4 covers.
  EXPECT_TRUE(std::equal(extra.begin() + 500, extra.end(), saved.begin() + 500));
  // Everything but the count in the header is carried unchanged.
  for (size_t i = 0; i < 100; ++i)
    if (i != kHeaderCount && i != kHeaderCount + 1) {
      ASSERT_EQ(saved[i], extra[i]) << i;
    }
}

TEST_F(Index, AnEmptyBaseSavesItsHeaderAlone) {
  tree.write("DATA/GENERAL.SUB", fixture::index_file({}));
  ASSERT_EQ(load_index(*index, "DATA\\GENERAL.SUB"), IndexLoad::ok);
  platform::File file = open_index_for_save("DATA\\GENERAL.SUB");
  ASSERT_FALSE(save_index(*index, file));
  EXPECT_EQ(tree.read("DATA/GENERAL.SUB"), fixture::index_file({}));
  // Opening for a save does not create an index that isn't there.
  platform::File missing = open_index_for_save("DATA\\NONE.SUB");
  EXPECT_FALSE(missing.is_open());
  EXPECT_TRUE(save_index(*index, missing));
}

}  // namespace
