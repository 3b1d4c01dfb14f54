// ornival as built, as a nightly job uses it: a dry run that writes nothing and gives the account
// the pack then gives, the account of --verbose line by line, and a second pack of a packed board
// that rewrites nothing (every file and directory keeps its bytes, times and inode).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/pack_journal.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"
#include "tests/packer/ornival_e2e.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;

namespace {

fixture::RunResult ornival(const TempTree& tree, std::vector<std::string> args = {}) {
  return packtest::run_ornival(tree, std::move(args));
}

using packtest::long_text;

// What a run printed after its 25 plain lines of panel.
std::string account_of(const fixture::RunResult& r) {
  size_t at = 0;
  for (int line = 0; line < 25 && at != std::string::npos; ++line) {
    at = r.out.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return at == std::string::npos ? std::string() : r.out.substr(at);
}

std::string kb(size_t bytes) { return std::to_string((bytes + 512) / 1024) + " K"; }

const std::string kArt = std::string(194, 'A') + "\x1A" + "SAUCE00" + std::string(55, 'S');

// Bases of every kind of pack: trimmed and rebuilt, moved by links, one message left, nothing to
// do, and one skipped.
std::vector<Base> nightly_board() {
  std::vector<Base> bases = {
      {packtest::sub("GENERAL", 2, 3),
       {{.text = "one"}, {.text = std::string(700, 'b')}, {.text = "three"}, {.text = "four"},
        {.text = "five"}}},
      {packtest::sub("FILES", 1), {{.text = "moves", .type = 0}, {.text = "too", .type = 0}}},
      {packtest::sub("ART", 2), {{.text = kArt, .type = 0}, {.text = "plain", .type = 0}}},
      {packtest::sub("QUIET", 1), {{.text = "stays", .type = 1}, {.text = "here", .type = 1}}},
      {packtest::sub("BROKEN", 2), {}},
  };
  bases[0].junk = {{{40, 41}, "deleted"}};
  return bases;
}

void write_nightly_board(const TempTree& tree, std::vector<Base>& bases) {
  packtest::write_board(tree, bases);
  tree.write("DATA/BROKEN.SUB", fixture::index_file({}, 9));  // a count the file cannot hold
}

TEST(NightlyRun, ADryRunWritesNothingAndGivesTheAccountThePackGives) {
  TempTree tree;
  std::vector<Base> bases = nightly_board();
  write_nightly_board(tree, bases);
  const auto stamps = tree.stamps();
  const auto before = packtest::snapshot(tree);
  const size_t old_general = before.at("MSGS/GENERAL.DAT").size();

  fixture::RunResult dry = ornival(tree, {"--dry-run"});
  EXPECT_EQ(dry.status, 4) << dry.err;
  EXPECT_EQ(tree.stamps(), stamps);
  EXPECT_NE(dry.out.find("DONE (dry run: nothing written)"), std::string::npos) << dry.out;
  for (const auto& args : std::vector<std::vector<std::string>>{{"-n"}, {"-n", "-v"},
                                                                {"--verbose", "--dry-run"}}) {
    fixture::RunResult again = ornival(tree, args);
    EXPECT_EQ(account_of(again), account_of(dry)) << args[0];
    EXPECT_EQ(again.err, dry.err);
  }
  EXPECT_EQ(tree.stamps(), stamps);

  fixture::RunResult pack = ornival(tree, {"--verbose"});
  EXPECT_EQ(pack.status, 4) << pack.err;
  EXPECT_EQ(account_of(pack), account_of(dry));
  EXPECT_EQ(pack.err, dry.err);
  const size_t new_general = tree.read("MSGS/GENERAL.DAT").size();
  EXPECT_EQ(new_general, 4096u + 512 * 4);  // blocks 1 to 3
  EXPECT_EQ(account_of(pack),
            "base 1 (Base GENERAL, GENERAL): 5 messages, 2 trimmed, 0 moved, 0 left, " +
                kb(old_general) + " -> " + kb(new_general) + "\n" +
                "base 2 (Base FILES, FILES): 2 messages, 0 trimmed, 2 moved, 0 left, " + kb(8) +
                " -> " + kb(8) + "\n" +
                "base 3 (Base ART, ART): 2 messages, 0 trimmed, 1 moved, 1 left, " + kb(5) +
                " -> " + kb(4096 + 512 * 2) + "\n" +
                "base 4 (Base QUIET, QUIET): 2 messages, nothing to do\n" +
                "base 5 (Base BROKEN, BROKEN): Base skipped: damaged index\n");
  for (const Base& base : bases) {
    if (base.sub.filename != "BROKEN") {
      EXPECT_EQ(packtest::holds_kept(tree, base), "") << base.sub.filename;
    }
  }
}

// Without --verbose and --dry-run nothing follows the panel, and what follows it is the same
// whether or not a terminal shows the panel: the account is on standard output alone.
TEST(NightlyRun, APackPrintsNoAccountUnlessAsked) {
  TempTree tree;
  std::vector<Base> bases = nightly_board();
  write_nightly_board(tree, bases);
  fixture::RunResult r = ornival(tree);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(account_of(r), "");
}

// A board packed once packs again without a byte, a time or an inode changing: no index written
// back, no data file rebuilt as it is, no journal; every base has nothing to do.
TEST(NightlyRun, ASecondPackOfAPackedBoardRewritesNothing) {
  TempTree tree;
  std::vector<Base> bases = {
      {packtest::sub("BLOCKS", 2, 4), {}},
      {packtest::sub("LARGE", 2), {}},
      {packtest::sub("ZERO", 0), {{.text = "a", .type = 2}, {.text = "", .type = 7},
                                  {.text = "c", .type = 1}}},
      {packtest::sub("ONE", 1), {{.text = "d", .type = 0}, {.text = "e", .type = 2}}},
      {packtest::sub("EMPTY", 2), {}},
  };
  for (int m = 0; m < 8; ++m)
    bases[0].msgs.push_back({.text = std::string(100 + 300 * m, 'x'), .type = uint8_t(m % 3)});
  bases[0].msgs[5].text.clear();  // a body of no blocks
  for (int m = 0; m < 40; ++m)
    bases[1].msgs.push_back({.text = std::string(30000, 'l'), .section = uint32_t(m / 30)});
  packtest::write_board(tree, bases);
  fixture::RunResult first = ornival(tree);
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_GT(tree.read("MSGS/LARGE.DAT").size(), fixture::kSectionBytes);
  const auto stamps = tree.stamps();
  const auto packed = packtest::snapshot(tree);

  fixture::RunResult second = ornival(tree, {"--verbose"});
  EXPECT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(tree.stamps(), stamps);
  EXPECT_EQ(packtest::snapshot(tree), packed);
  EXPECT_EQ(account_of(second), "base 1 (Base BLOCKS, BLOCKS): 4 messages, nothing to do\n"
                                "base 2 (Base LARGE, LARGE): 40 messages, nothing to do\n"
                                "base 3 (Base ZERO, ZERO): 3 messages, nothing to do\n"
                                "base 4 (Base ONE, ONE): 2 messages, nothing to do\n"
                                "base 5 (Base EMPTY, EMPTY): 0 messages, nothing to do\n");
  // The totals as a rebuild counts them: each data file replaced by one as long.
  const size_t data = packed.at("MSGS/BLOCKS.DAT").size() + packed.at("MSGS/LARGE.DAT").size() +
                      packed.at("MSGS/EMPTY.DAT").size();
  const std::string k = std::to_string((data + 512) / 1024);
  const std::string totals = "Old K: " + std::string(5 - k.size(), ' ') + k + "   New K: " +
                             std::string(5 - k.size(), ' ') + k + "   Msgs:    49";
  EXPECT_NE(second.out.find(totals), std::string::npos) << second.out;
}

// A base stored in blocks with a body file that cannot move into them (text after 0x1A in its
// last 512 bytes) is not rewritten either once packed: the message is left, and said, each time.
TEST(NightlyRun, ABaseWithAMessageLeftIsNotRewrittenOnItsNextPack) {
  TempTree tree;
  std::vector<Base> bases = {{packtest::sub("ART", 2), {{.text = kArt, .type = 0},
                                                       {.text = "plain", .type = 0},
                                                       {.text = "blocks"}}}};
  packtest::write_board(tree, bases);
  fixture::RunResult first = ornival(tree);
  ASSERT_EQ(first.status, 4) << first.err;
  const auto stamps = tree.stamps();
  fixture::RunResult second = ornival(tree, {"-v"});
  EXPECT_EQ(second.status, 4);
  EXPECT_EQ(second.err, first.err);
  EXPECT_EQ(tree.stamps(), stamps);
  EXPECT_EQ(account_of(second), "base 1 (Base ART, ART): 3 messages, 0 trimmed, 0 moved, 1 left, " +
                                    kb(4096 + 512 * 3) + " -> " + kb(4096 + 512 * 3) + "\n");
  EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
}

// A data file that holds what its rebuild would write but for a byte no block holds (a deleted
// message's text left in a free block) is rebuilt: the stale bytes go. Such bytes lie in block
// 0's slot of any section, and in the free end of a section that a later one follows.
TEST(NightlyRun, ADataFileWithStaleBytesIsRebuilt) {
  struct Case {
    const char* where;
    size_t messages;  // of 60 blocks each: 34 fill the first section
    size_t at;        // the stale byte
  } cases[] = {
      {"block 0 of the only section", 2, 4096 + 10},
      {"block 0 of the second section", 36, fixture::kSectionBytes + 4096 + 10},
      {"the free end of the first section", 36, fixture::kSectionBytes - 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    TempTree tree;
    std::vector<Base> bases = {{packtest::sub("STALE", 2), {}}};
    for (size_t m = 0; m < c.messages; ++m)
      bases[0].msgs.push_back({.text = long_text(static_cast<int>(m), 60), .type = 0});
    packtest::write_board(tree, bases);
    ASSERT_EQ(ornival(tree).status, 0);
    Bytes data = tree.read("MSGS/STALE.DAT");
    ASSERT_GT(data.size(), c.at);
    ASSERT_EQ(data[c.at], 0);
    ASSERT_NE(account_of(ornival(tree, {"-v"})).find("nothing to do"), std::string::npos);
    data[c.at] = 'x';
    tree.write("MSGS/STALE.DAT", data);
    fixture::RunResult r = ornival(tree, {"-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(account_of(r).find("nothing to do"), std::string::npos) << account_of(r);
    EXPECT_EQ(tree.read("MSGS/STALE.DAT")[c.at], 0);
    EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
  }
}

// A dry run on a board whose last pack was cut off carries out no journal: it says so, and leaves
// the journal and every file as they are.
TEST(NightlyRun, ADryRunLeavesAJournalAsItIs) {
  TempTree tree;
  std::vector<Base> bases = {{packtest::sub("GENERAL", 0), {{.text = "moves"}}}};
  packtest::write_board(tree, bases);
  packer::JournalPlan plan{.target = 0, .stem = "GENERAL"};
  size_t plan_bytes = 0;
  {
    fixture::ChangeDir in(tree.root());
    ASSERT_FALSE(packer::write_plan("DATA\\GENERAL.JNL", plan, plan_bytes));
  }
  const auto stamps = tree.stamps();
  fixture::RunResult r = ornival(tree, {"--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ornival: base 1 (Base GENERAL, GENERAL): a pack cut off: the pack "
                       "finishes or undoes it first, from DATA\\GENERAL.JNL (DATA/GENERAL.JNL)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(tree.stamps(), stamps);
}

}  // namespace
