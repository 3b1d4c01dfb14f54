// Cases the fuzz targets (fuzz/) turned up, kept as tests.
#include <gtest/gtest.h>

#include "packer/status_screen.h"
#include "tests/safety/mixed_board.h"

using fixture::Bytes;
using fixture::TempTree;

namespace {

// fuzz_blocks: a body file may hold 0x1A anywhere, but a text in blocks ends at the first 0x1A
// of its last block. Moved into blocks, such a body keeps its text up to that mark (what the BBS
// shows of it: 0x1A ends a message's text), and a mark in an earlier block stays part of it.
TEST(FuzzFindings, ABodyFileHoldingTheEndMarkEndsThereOnceInBlocks) {
  auto in_memory = safetytest::trees_in_memory();
  struct Case {
    std::string text;
    std::string in_blocks;
  } cases[] = {
      {"before\x1A" "after", "before"},
      {std::string(600, 'a') + "\x1A" + "tail", std::string(600, 'a')},
      {std::string(100, 'b') + "\x1A" + std::string(500, 'c'),  // the mark in the first block
       std::string(100, 'b') + "\x1A" + std::string(500, 'c')},
  };
  for (const Case& c : cases) {
    TempTree tree;
    std::vector<packtest::Base> bases = {
        {{.name = "General", .filename = "GENERAL", .storage_type = 2}, {{.text = c.text, .type = 0}}}};
    packtest::write_board(tree, bases);
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    Bytes index = tree.read("DATA/GENERAL.SUB");
    EXPECT_EQ(packtest::stored_text(tree, "GENERAL", fixture::read_post(index, 1)), c.in_blocks);
  }
}

// fuzz_pack: two messages of a base with one serial number. The one trimmed still has its body
// file under that name until the new index is written, so the kept one, moving out of blocks,
// cannot take the name yet: it stays in the data file, whole, and the next pack moves it.
TEST(FuzzFindings, AMessageWhoseNewNameATrimmedBodyHoldsMovesAtTheNextPack) {
  auto in_memory = safetytest::trees_in_memory();
  TempTree tree;
  std::vector<packtest::Base> bases = {
      {{.name = "General", .filename = "GENERAL", .max_msgs = 1, .storage_type = 0},
       {{.text = "trimmed", .type = 0, .serial = 20},
        {.text = "kept, in blocks", .type = 2, .permanent = true, .serial = 20}}}};
  packtest::write_board(tree, bases);
  {
    packtest::FileOpSpy spy;
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    EXPECT_TRUE(spy.saw_status("Message 1 left: name in use"));
  }
  Bytes index = tree.read("DATA/GENERAL.SUB");
  ASSERT_EQ(fixture::index_count(index), 1);
  EXPECT_EQ(fixture::read_post(index, 1).type, 2);
  EXPECT_EQ(packtest::stored_text(tree, "GENERAL", fixture::read_post(index, 1)), "kept, in blocks");
  EXPECT_FALSE(tree.exists("MSGS/14"));  // the trimmed body, gone after the commit

  ASSERT_EQ(packtest::pack_in_process(tree), 0);
  index = tree.read("DATA/GENERAL.SUB");
  EXPECT_EQ(fixture::read_post(index, 1).type, 0);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/14")), "kept, in blocks");
  EXPECT_FALSE(tree.exists("MSGS/GENERAL.DAT"));
}

}  // namespace
