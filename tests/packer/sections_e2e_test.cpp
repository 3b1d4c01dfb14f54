// ornival as built on boards as the BBS itself leaves them once they grow: data files of several
// block tables (a base of more than about 1 MB of text), bodies of no blocks, a reference to a
// section the data file does not have, and more bases than the reports show. Every kept message
// reads back the BBS's way (tests/fixture/board.h: a reference is section x 2048 + first block).
#include <gtest/gtest.h>

#include <string>

#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"
#include "tests/packer/ornival_e2e.h"

using fixture::Bytes;
using fixture::Post;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;

namespace {

fixture::RunResult ornival(const TempTree& tree) { return packtest::run_ornival(tree); }

using packtest::long_text;

// Every message kept, in order, reads back the BBS's way; nothing left behind.
void expect_packed(const TempTree& tree, const std::vector<Base>& bases) {
  for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "") << base.sub.filename;
  EXPECT_EQ(packtest::leftovers(tree, bases), std::vector<std::string>{});
}

// Bases whose data files hold several sections, or come to: rebuilt in blocks (with messages
// trimmed from every section), moved out into files, and moved in from files past one table.
TEST(SectionsRun, EveryMessageOfADataFileOfSeveralSectionsIsKept) {
  TempTree tree;
  std::vector<Base> bases = {
      {packtest::sub("BIG", 2, 40), {}},   // three sections, 45 messages: 5 trimmed
      {packtest::sub("OUT", 0), {}},       // two sections, into files
      {packtest::sub("IN", 2), {}},        // files of 2,400 blocks, into blocks
  };
  for (int m = 0; m < 45; ++m)
    bases[0].msgs.push_back({.text = long_text(m, 60), .section = static_cast<uint32_t>(m / 20)});
  bases[0].msgs[41].text.clear();  // a body of one block holding only the end mark
  for (int m = 0; m < 6; ++m)
    bases[1].msgs.push_back({.text = long_text(100 + m, 3), .section = static_cast<uint32_t>(m % 2)});
  for (int m = 0; m < 40; ++m) bases[2].msgs.push_back({.text = long_text(200 + m, 60), .type = 0});
  packtest::write_board(tree, bases);
  ASSERT_GT(tree.read("MSGS/BIG.DAT").size(), 2 * fixture::kSectionBytes);
  ASSERT_GT(tree.read("MSGS/OUT.DAT").size(), fixture::kSectionBytes);

  fixture::RunResult r = ornival(tree);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expect_packed(tree, bases);
  // Bodies of 60 blocks: 34 fill the first section, the rest start a second. BIG keeps 39 and
  // an empty one, IN 40.
  EXPECT_EQ(tree.read("MSGS/BIG.DAT").size(), fixture::kSectionBytes + 4096 + 512 * (5 * 60 + 1));
  EXPECT_EQ(tree.read("MSGS/IN.DAT").size(), fixture::kSectionBytes + 4096 + 512 * (6 * 60 + 1));
  EXPECT_EQ(fixture::read_post(tree.read("DATA/IN.SUB"), 35).stored_as, 2048u + 1);
  EXPECT_FALSE(tree.exists("MSGS/OUT.DAT"));

  // Packed, the board packs to the very same files.
  auto packed = packtest::snapshot(tree);
  r = ornival(tree);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(packtest::snapshot(tree), packed);
}

// A body of no blocks is stored as 0, the reference the BBS reads as no text; a record holding
// 0xFFFFFFFF (what packs before wrote) reads as an empty body, as does one with no stored body.
TEST(SectionsRun, BodiesOfNoBlocksAreStoredAsZero) {
  TempTree tree;
  std::vector<Base> bases = {
      {packtest::sub("BLOCKS", 2), {{.text = "before"}, {.text = "", .type = 0},
                                   {.text = "old empty"}, {.text = "", .type = 7},
                                   {.text = "after"}}},
      {packtest::sub("FILES", 0), {{.text = "old empty"}, {.text = "kept"}}},
  };
  packtest::write_board(tree, bases);
  for (const char* index : {"DATA/BLOCKS.SUB", "DATA/FILES.SUB"}) {
    Bytes bytes = tree.read(index);
    fixture::put32(bytes, (std::string(index) == "DATA/BLOCKS.SUB" ? 300 : 100) + 96, 0xFFFFFFFFu);
    tree.write(index, bytes);
  }
  bases[0].msgs[2].text.clear();
  bases[1].msgs[0].text.clear();

  fixture::RunResult r = ornival(tree);
  EXPECT_EQ(r.status, 0) << r.err;
  Bytes index = tree.read("DATA/BLOCKS.SUB");
  const uint32_t expected[] = {1, 0, 0, 0, 2};
  for (int k = 1; k <= 5; ++k) {
    Post p = fixture::read_post(index, k);
    EXPECT_EQ(p.type, 2) << k;
    EXPECT_EQ(p.stored_as, expected[k - 1]) << k;
  }
  bases[0].msgs[3].text.clear();  // no stored body: stored empty
  expect_packed(tree, bases);
  EXPECT_EQ(tree.read("MSGS/BLOCKS.DAT").size(), 4096u + 512 * 3);
  EXPECT_TRUE(tree.exists("MSGS/6"));  // FILES' first: an empty file
  EXPECT_EQ(packtest::read_file(tree, "MSGS/6"), Bytes{});
}

// A reference into a section the data file does not have: nobody can read it, so its record is
// kept byte for byte and said on standard error; the rest of the base is packed.
TEST(SectionsRun, AMessageOutsideTheDataFileIsLeftAsItWas) {
  struct Case {
    uint16_t target;
  } cases[] = {{2}, {0}};
  for (const Case& c : cases) {
    SCOPED_TRACE("target " + std::to_string(c.target));
    TempTree tree;
    std::vector<Base> bases = {{packtest::sub("LOST", c.target),
                                {{.text = "first"}, {.text = "lost"}, {.text = "last", .type = 0}}}};
    packtest::write_board(tree, bases);
    Bytes index = tree.read("DATA/LOST.SUB");
    fixture::put32(index, 200 + 96, 5 * 2048 + 1);
    tree.write("DATA/LOST.SUB", index);
    const Bytes record(index.begin() + 200, index.begin() + 300);
    const Bytes data = tree.read("MSGS/LOST.DAT");

    fixture::RunResult r = ornival(tree);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err,
              "ornival: base 1 (Base LOST, LOST): Message 2 left: outside the data file: "
              "MSGS\\LOST.DAT (MSGS/LOST.DAT) has no section 5\n");
    index = tree.read("DATA/LOST.SUB");
    ASSERT_EQ(fixture::index_count(index), 3);
    EXPECT_EQ(Bytes(index.begin() + 200, index.begin() + 300), record);
    for (int k : {1, 3}) {
      Post p = fixture::read_post(index, k);
      EXPECT_EQ(p.type, c.target) << k;
      EXPECT_EQ(packtest::stored_text(tree, "LOST", p), bases[0].msgs[k - 1].text) << k;
    }
    // Moving out of blocks, the data file stays for the message that still points into it.
    if (c.target == 0) {
      EXPECT_EQ(tree.read("MSGS/LOST.DAT"), data);
    }
  }
}

// A message left pointing at section 1 of a one-section data file, in a base whose rebuilt data
// file would have a section 1: it would come to read another message's text, so the base is left.
TEST(SectionsRun, AMessageOutsideTheDataFileNeverComesToPointIntoTheRebuiltOne) {
  TempTree tree;
  std::vector<Base> bases = {{packtest::sub("GROWS", 2), {{.text = "lost"}}}};
  for (int m = 0; m < 40; ++m) bases[0].msgs.push_back({.text = long_text(m, 60), .type = 0});
  packtest::write_board(tree, bases);
  Bytes index = tree.read("DATA/GROWS.SUB");
  fixture::put32(index, 100 + 96, 2048 + 1);
  tree.write("DATA/GROWS.SUB", index);
  auto before = packtest::snapshot(tree);
  fixture::RunResult r = ornival(tree);
  EXPECT_EQ(r.status, 4);
  EXPECT_NE(r.err.find("ornival: base 1 (Base GROWS, GROWS): Base skipped: message outside the "
                       "data file: "),
            std::string::npos)
      << r.err;
  EXPECT_EQ(packtest::snapshot(tree), before);
}

// Every base SUBS.DAT holds is packed, past the 64 the reports show.
TEST(SectionsRun, EveryBaseOfSubsDatIsPacked) {
  TempTree tree;
  std::vector<Base> bases;
  for (int b = 1; b <= 75; ++b)
    bases.push_back({packtest::sub("B" + std::to_string(b), 0, 1),
                     {{.text = "old " + std::to_string(b)}, {.text = "new " + std::to_string(b)}}});
  packtest::write_board(tree, bases);
  fixture::RunResult r = ornival(tree);
  EXPECT_EQ(r.status, 0) << r.err;
  expect_packed(tree, bases);
  for (int b : {64, 65, 75}) {
    Post p = fixture::read_post(tree.read("DATA/B" + std::to_string(b) + ".SUB"), 1);
    EXPECT_EQ(p.type, 0) << b;
  }
  EXPECT_NE(r.out.find("Base B75"), std::string::npos);
  EXPECT_NE(r.out.find("75/75"), std::string::npos);
}

}  // namespace
