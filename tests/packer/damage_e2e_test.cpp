// ornival as built on boards whose data file or body files are damaged, one kind of damage each:
// a chain that loops, one that runs into another message's blocks or into a free block, one that
// runs past the end of a truncated data file, a body file that is not there. The pack keeps of each
// message what the BBS's readers read, no more, names each such message on standard error and
// exits 4; the old data file is kept as MSGS\STEM.D01, byte for byte; the dry run says and exits
// the same and changes nothing; the check, before the pack, says what the pack keeps, and after
// it finds nothing but the kept file (none once that is removed); a second pack has nothing to do.
// And a base stored in files keeps no data file that its check would tell.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"
#include "tests/packer/ornival_e2e.h"
#include "tests/safety/paused_run.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;

namespace {

using packtest::run_ornival;

const std::string kGeneral = "base 1 (Base GENERAL, GENERAL)";
const std::string kKept = "; the old data file is kept as MSGS\\GENERAL.D01 (MSGS/GENERAL.D01)";

// 700 bytes of message 1 in blocks 1 -> 2 (an end mark in block 2), 1,024 bytes of message 2 in
// blocks 3 -> 4 (whole blocks: no end mark), and a body file of type 0.
const std::string kOne = packtest::long_text(1, 2).substr(0, 700);
const std::string kTwo = packtest::long_text(2, 3).substr(0, 1024);
const std::string kThree = "in a file of its own";

std::vector<Base> board(uint16_t target) {
  return {{packtest::sub("GENERAL", target),
           {{.text = kOne, .blocks = {1, 2}},
            {.text = kTwo, .blocks = {3, 4}},
            {.text = kThree, .type = 0}}}};
}

void set_entry(const TempTree& tree, uint16_t block, uint16_t next) {
  Bytes bytes = tree.read("MSGS/GENERAL.DAT");
  fixture::put16(bytes, 2 * block, next);
  tree.write("MSGS/GENERAL.DAT", bytes);
}

struct Damage {
  const char* what;
  uint16_t target;
  std::function<void(const TempTree&, const std::vector<Base>&)> damage;
  std::vector<std::string> texts;  // each message's text after the pack
  std::string line;                // its line, after the base's label
  bool data_file_kept;             // as MSGS\GENERAL.D01
  std::string check;               // the check's problem before the pack
};

std::vector<Damage> damages() {
  return {
      {"a chain that loops back into itself", 2,
       [](const TempTree& tree, const std::vector<Base>&) { set_entry(tree, 4, 3); },
       {kOne, kTwo, kThree}, "Message 2: chain loops at block 3 of section 0: 1024 bytes kept",
       true, "Message 2: chain loops at block 3 of section 0 (a pack keeps 1024 bytes of it)"},
      {"a chain that runs into another message's blocks", 2,
       [](const TempTree& tree, const std::vector<Base>&) { set_entry(tree, 4, 1); },
       {kOne, kTwo + kOne, kThree},
       "Message 2: chain runs into message 1's blocks at block 1 of section 0: 1724 bytes kept",
       true,
       "Message 2: chain runs into message 1's blocks at block 1 of section 0 (a pack keeps 1724 "
       "bytes of it)"},
      {"a chain into a block its table marks free", 2,
       [](const TempTree& tree, const std::vector<Base>&) { set_entry(tree, 2, 0); },
       {kOne, kTwo, kThree}, "Message 1: chain runs into free block 2 of section 0: 700 bytes kept",
       true, "Message 1: chain runs into free block 2 of section 0 (a pack keeps 700 bytes of it)"},
      {"a chain past the end of a truncated data file", 2,
       [](const TempTree& tree, const std::vector<Base>&) {
         Bytes bytes = tree.read("MSGS/GENERAL.DAT");
         bytes.resize(4096 + 512 * 4 + 100);  // block 4 only part there
         tree.write("MSGS/GENERAL.DAT", bytes);
       },
       {kOne, kTwo.substr(0, 512), kThree},
       "Message 2: chain runs past the end of the data file at block 4 of section 0: 512 bytes "
       "kept",
       true,
       "Message 2: chain runs past the end of the data file at block 4 of section 0 (a pack keeps "
       "512 bytes of it)"},
      {"a body file that is not there", 2,
       [](const TempTree& tree, const std::vector<Base>& bases) {
         std::filesystem::remove(tree.path(fixture::body_file(0, "", bases[0].msgs[2].serial)));
       },
       {kOne, kTwo, ""}, "Message 3: body file missing: MSGS\\3 (MSGS/3): 0 bytes kept", false,
       "Message 3: body file missing: MSGS\\3 (MSGS/3) (a pack stores it empty)"},
      {"a looping chain of a base moving out of blocks: its data file goes", 0,
       [](const TempTree& tree, const std::vector<Base>&) { set_entry(tree, 4, 4); },
       {kOne, kTwo, kThree}, "Message 2: chain loops at block 4 of section 0: 1024 bytes kept",
       true, "Message 2: chain loops at block 4 of section 0 (a pack keeps 1024 bytes of it)"},
  };
}

TEST(Damage, EachKindKeepsWhatItsReadersReadToldWithTheOldDataFileKept) {
  auto in_memory = fixture::trees_in_memory();
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    TempTree tree;
    std::vector<Base> bases = board(d.target);
    packtest::write_board(tree, bases);
    d.damage(tree, bases);
    const auto before = packtest::snapshot(tree);
    const std::string on = "ornival: " + kGeneral + ": ";

    fixture::RunResult check = run_ornival(tree, {"--check"});
    EXPECT_EQ(check.status, 4);
    EXPECT_EQ(check.err, on + d.check + "\n");

    fixture::RunResult dry = run_ornival(tree, {"--dry-run"});
    EXPECT_EQ(packtest::snapshot(tree), before) << "the dry run wrote";

    fixture::RunResult pack = run_ornival(tree);
    const std::string line = on + d.line + (d.data_file_kept ? kKept : "") + "\n";
    EXPECT_EQ(pack.status, 4);
    EXPECT_EQ(pack.err, line);
    EXPECT_EQ(dry.status, pack.status);
    EXPECT_EQ(dry.err, pack.err);

    // Each message as its readers now read it, from the new index.
    Bytes index = tree.read("DATA/GENERAL.SUB");
    ASSERT_EQ(fixture::index_count(index), 3);
    for (int k = 1; k <= 3; ++k) {
      fixture::Post post = fixture::read_post(index, k);
      EXPECT_EQ(post.type, d.target) << "message " << k;
      EXPECT_EQ(packtest::stored_text(tree, "GENERAL", post), d.texts[k - 1]) << "message " << k;
    }
    const std::string dat = "MSGS/GENERAL.DAT";
    EXPECT_EQ(tree.exists(dat), d.target == 2);
    if (d.data_file_kept) EXPECT_EQ(tree.read("MSGS/GENERAL.D01"), before.at(dat));
    else EXPECT_FALSE(tree.exists("MSGS/GENERAL.D01"));
    EXPECT_FALSE(tree.exists("MSGS/GENERAL.D02"));
    EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});

    // Repaired: the check finds only the kept file, for the sysop to remove.
    check = run_ornival(tree, {"--check"});
    if (d.data_file_kept) {
      EXPECT_EQ(check.status, 4);
      EXPECT_EQ(check.err, on + "damaged data file kept by an earlier pack: MSGS\\GENERAL.D01 "
                                "(MSGS/GENERAL.D01) (remove it by hand: no pack does)\n");
      std::filesystem::remove(tree.path("MSGS/GENERAL.D01"));
      check = run_ornival(tree, {"--check"});
    }
    EXPECT_EQ(check.status, 0) << check.err;
    const auto packed = packtest::snapshot(tree);
    fixture::RunResult again = run_ornival(tree);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(packtest::snapshot(tree), packed) << "a second pack changed the board";
  }
}

// A data file already kept by an earlier repair is never written over: the next name is taken.
TEST(Damage, AnEarlierKeptDataFileStaysAndTheNextNameIsTaken) {
  auto in_memory = fixture::trees_in_memory();
  TempTree tree;
  std::vector<Base> bases = board(2);
  packtest::write_board(tree, bases);
  set_entry(tree, 4, 3);
  const std::string earlier = "an earlier repair's";
  tree.write("MSGS/GENERAL.D01", earlier);
  const Bytes old = tree.read("MSGS/GENERAL.DAT");
  fixture::RunResult pack = run_ornival(tree);
  EXPECT_EQ(pack.status, 4);
  EXPECT_NE(pack.err.find("kept as MSGS\\GENERAL.D02 (MSGS/GENERAL.D02)"), std::string::npos)
      << pack.err;
  EXPECT_EQ(tree.read("MSGS/GENERAL.D01"), Bytes(earlier.begin(), earlier.end()));
  EXPECT_EQ(tree.read("MSGS/GENERAL.D02"), old);
}

// A base stored in files whose data file no kept message is in (the messages that were are trimmed
// or moved): its blocks are what the check tells, a pack frees them by deleting the file, and the
// board it leaves with status 0 passes the check.
TEST(Damage, ABaseInFilesKeepsNoDataFileItsCheckWouldTell) {
  auto in_memory = fixture::trees_in_memory();
  const struct {
    const char* what;
    std::vector<packtest::Msg> msgs;
    std::string account;
  } cases[] = {
      {"its one message in blocks trimmed",
       {{.text = kOne}, {.text = kThree, .type = 0}},
       "2 messages, 1 trimmed, 0 moved, 0 left, 9 K -> 0 K"},
      {"none of its messages in blocks: a deleted message's text left there",
       {{.text = kThree, .type = 0}},
       "1 messages, 0 trimmed, 0 moved, 0 left, 9 K -> 0 K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::vector<Base> bases = {{packtest::sub("GENERAL", 0, 1), c.msgs}};
    bases[0].junk = {{{5, 6, 7, 8}, "a deleted message"}};
    packtest::write_board(tree, bases);
    fixture::RunResult check = run_ornival(tree, {"--check"});
    EXPECT_EQ(check.status, 4);
    EXPECT_NE(check.err.find("in use that no message reaches"), std::string::npos) << check.err;
    EXPECT_NE(check.err.find("(a pack frees them)\n"), std::string::npos) << check.err;
    fixture::RunResult pack = run_ornival(tree, {"--verbose"});
    EXPECT_EQ(pack.status, 0) << pack.err;
    EXPECT_NE(pack.out.find(kGeneral + ": " + c.account + "\n"), std::string::npos) << pack.out;
    EXPECT_FALSE(tree.exists("MSGS/GENERAL.DAT"));
    check = run_ornival(tree, {"--check"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, kGeneral + ": ok\n");
  }
}

}  // namespace

// A repaired base that is then given up (its index written to by a node once it is built) is
// undone, the kept data file with it: no line tells a repair that did not stand, and the next run
// repairs the base and tells it.
TEST(Damage, ARepairOfABaseGivenUpIsNotTold) {
  auto in_memory = fixture::trees_in_memory();
  TempTree tree;
  std::vector<Base> bases = board(2);
  packtest::write_board(tree, bases);
  set_entry(tree, 4, 3);  // message 2's chain loops
  const auto before = packtest::snapshot(tree);
  fixture::RunResult pack;
  {
    safetytest::PausedRun run(tree, "built:1");
    ASSERT_TRUE(run.wait_paused());
    Bytes index = tree.read("DATA/GENERAL.SUB");
    index[100 + 20] ^= 0x20;  // a title's letter, as a node's edit would change it
    tree.write("DATA/GENERAL.SUB", index);
    run.resume();
    pack.status = run.wait_end();
    pack.err = run.err();
  }
  EXPECT_EQ(pack.status, 4);
  EXPECT_EQ(pack.err.find("repaired"), std::string::npos) << pack.err;
  EXPECT_EQ(pack.err.find("chain loops"), std::string::npos) << pack.err;
  EXPECT_NE(pack.err.find(kGeneral + ": Base skipped: changed during the pack"), std::string::npos)
      << pack.err;
  EXPECT_FALSE(tree.exists("MSGS/GENERAL.D01"));
  EXPECT_EQ(tree.read("MSGS/GENERAL.DAT"), before.at("MSGS/GENERAL.DAT"));
  fixture::RunResult again = run_ornival(tree);
  EXPECT_EQ(again.status, 4);
  EXPECT_NE(again.err.find("Message 2: chain loops at block 3 of section 0: 1024 bytes kept" + kKept),
            std::string::npos) << again.err;
}
