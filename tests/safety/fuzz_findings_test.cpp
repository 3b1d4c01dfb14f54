// Cases the fuzz targets (fuzz/) turned up, kept as tests.
#include <gtest/gtest.h>

#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "tests/safety/mixed_board.h"

using fixture::Bytes;
using fixture::TempTree;

namespace {

// fuzz_blocks: a body file may hold 0x1A anywhere, but a text in blocks ends at the first 0x1A
// of its last block. A body whose mark lies in its last block would be cut there (an ANSI
// picture's SAUCE trailer starts with 0x1A): it stays in its file, byte for byte, and says so; a
// mark in an earlier block is text like any other and moves into blocks with the rest.
TEST(FuzzFindings, ABodyFileHoldingTheEndMarkInItsLastBlockStaysInItsFile) {
  auto in_memory = safetytest::trees_in_memory();
  struct Case {
    std::string text;
    bool moves;
  } cases[] = {
      {"before\x1A" "after", false},
      {std::string(600, 'a') + "\x1A" + "tail", false},
      {std::string(100, 'b') + "\x1A" + std::string(500, 'c'), true},  // the mark in the first block
  };
  for (const Case& c : cases) {
    TempTree tree;
    std::vector<packtest::Base> bases = {
        {{.name = "General", .filename = "GENERAL", .storage_type = 2}, {{.text = c.text, .type = 0}}}};
    packtest::write_board(tree, bases);
    packtest::FileOpSpy spy;
    ASSERT_EQ(packtest::pack_in_process(tree), c.moves ? 0 : packer::kStatusLeftAsItWas);
    EXPECT_EQ(spy.saw_status("Message 1 left: cannot be stored in blocks"), !c.moves);
    Bytes index = tree.read("DATA/GENERAL.SUB");
    EXPECT_EQ(fixture::read_post(index, 1).type, c.moves ? 2 : 0);
    EXPECT_EQ(packtest::stored_text(tree, "GENERAL", fixture::read_post(index, 1)), c.text);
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
    ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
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
