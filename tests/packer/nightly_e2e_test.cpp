// ornival as built, as a nightly job uses it: a dry run that writes nothing and gives the account
// the pack then gives, the account of --verbose line by line, and a second pack of a packed board
// that rewrites nothing (every file and directory keeps its bytes, times and inode).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "packer/journal/pack_journal.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"
#include "tests/packer/ornival_e2e.h"
#include "tests/safety/paused_run.h"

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

// A base whose only work would be a message left in place again (outside the data file,
// unreadable, its new name in use), and a base skipped again, are bases with nothing to do on the
// next pack: their notes are said again, and no file is written, created or removed, so that no
// byte, time or inode of the tree changes, directories included.
TEST(NightlyRun, ASecondPackOfBasesThatLeftMessagesOrWereSkippedChangesNothing) {
  TempTree tree;
  std::vector<Base> bases = {
      {packtest::sub("LOST2", 2), {{.text = "first"}, {.text = "lost"}, {.text = "last", .type = 0}}},
      {packtest::sub("LOST0", 0), {{.text = "first"}, {.text = "lost"}, {.text = "last"}}},
      {packtest::sub("OTHER", 0), {{.text = "other base's body", .type = 0, .serial = 7}}},
      {packtest::sub("NAMED", 0), {{.text = "from blocks", .serial = 7}}},
      {packtest::sub("FIFO", 1), {{.text = "x", .type = 0}, {.text = "moves", .type = 0}}},
      {packtest::sub("ART", 2), {{.text = kArt, .type = 0}, {.text = "plain", .type = 0}}},
      {packtest::sub("HUGE", 2), {{.text = std::string(2048 * 512, 'h'), .type = 0}}},
      {packtest::sub("BROKEN", 2), {}},
  };
  packtest::write_board(tree, bases);
  for (const char* stem : {"LOST2", "LOST0"}) {  // message 2 points into section 5
    Bytes index = tree.read(std::string("DATA/") + stem + ".SUB");
    fixture::put32(index, 200 + 96, 5 * 2048 + 1);
    tree.write(std::string("DATA/") + stem + ".SUB", index);
  }
  const std::string fifo = tree.path("MSGS/" + std::to_string(bases[4].msgs[0].serial));
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  tree.write("DATA/BROKEN.SUB", Bytes(50, 0));
  fixture::RunResult first = ornival(tree);
  ASSERT_EQ(first.status, 4) << first.err;
  for (const char* said : {"LOST2): Message 2 left: outside the data file",
                           "LOST0): Message 2 left: outside the data file",
                           "NAMED): Message 1 left: name in use", "FIFO): Message 1 left: unreadable",
                           "ART): Message 1 left: cannot be stored in blocks",
                           "HUGE): Base skipped: too large for data file",
                           "BROKEN): Base skipped: damaged index"})
    EXPECT_NE(first.err.find(said), std::string::npos) << said << "\n" << first.err;
  const auto stamps = tree.stamps();
  const auto packed = packtest::snapshot(tree);

  fixture::RunResult second = ornival(tree);
  EXPECT_EQ(second.status, 4);
  EXPECT_EQ(second.err, first.err);
  EXPECT_EQ(packtest::snapshot(tree), packed);
  const auto now = tree.stamps();
  for (const auto& [path, stamp] : stamps) {
    auto after = now.find(path);
    EXPECT_TRUE(after != now.end() && after->second == stamp) << path;
  }
  EXPECT_EQ(now.size(), stamps.size());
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

// A body whose text fills its blocks exactly, stored with one block more that holds only the end
// mark: the rebuild writes it without that block, so the data file is not what the rebuild would
// write, and is rebuilt; it is then, and the next pack has nothing to do. Among other bodies whose
// last blocks lie close together (they are read a span at a time).
TEST(NightlyRun, ALastBlockOfOnlyTheEndMarkIsRebuiltAway) {
  for (size_t at : {size_t{0}, size_t{5}, size_t{11}}) {
    SCOPED_TRACE(at);
    TempTree tree;
    std::vector<Base> bases = {{packtest::sub("MARK", 2), {}}};
    for (size_t m = 0; m < 12; ++m)
      bases[0].msgs.push_back({.text = long_text(static_cast<int>(m), 2)});
    bases[0].msgs[at].text = std::string(2 * 512, 'e');
    packtest::write_board(tree, bases);
    const size_t before = tree.read("MSGS/MARK.DAT").size();
    fixture::RunResult r = ornival(tree, {"-v"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(account_of(r).find("nothing to do"), std::string::npos) << account_of(r);
    EXPECT_EQ(tree.read("MSGS/MARK.DAT").size(), before - 512);
    EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
    EXPECT_NE(account_of(ornival(tree, {"-v"})).find("nothing to do"), std::string::npos);
  }
}

// The dry run and the pack that follows it, on the same board: the same status, the same lines
// on standard error and the same account; the dry run changes nothing, and leaves nothing of its
// own in the temporary directory.
struct DryAndPack {
  fixture::RunResult dry;
  fixture::RunResult pack;
};
DryAndPack dry_run_then_pack(const TempTree& tree) {
  TempTree scratch;
  const auto stamps = tree.stamps();
  fixture::RunOptions o{.cwd = tree.root(),
                        .env = {{"LC_ALL", "C.UTF-8"}, {"TMPDIR", scratch.root().string()}},
                        .args = {"120", ORNIVAL_BIN, "-n"}};
  DryAndPack runs;
  runs.dry = fixture::run_program("/usr/bin/timeout", o);
  EXPECT_EQ(tree.stamps(), stamps) << "the dry run wrote";
  EXPECT_EQ(scratch.files(), std::vector<std::string>{}) << "the dry run left its own files";
  runs.pack = ornival(tree, {"-v"});
  EXPECT_EQ(runs.pack.status, runs.dry.status) << runs.dry.err << runs.pack.err;
  EXPECT_EQ(runs.pack.err, runs.dry.err);
  EXPECT_EQ(account_of(runs.pack), account_of(runs.dry));
  return runs;
}

// A dry run on a board whose last pack was cut off says what the pack does with the journal
// (finish it, undo it, or set it aside and stop) and then packs the base as the pack does after
// that: a pack killed while its new body files were there (the dry run finds their names free,
// as the undo makes them), one killed after its commit (the dry run reads the base as the finish
// leaves it), a journal that does not match its base, and one of another base.
TEST(NightlyRun, ADryRunOfACutOffPackEndsAsThePackThatFollowsIt) {
  const struct {
    uint16_t target;    // GENERAL's
    const char* point;  // where the pack is killed
    const char* then;   // what is done to the board after it
    int status;         // the pack's, and the dry run's
    const char* says;
  } cases[] = {
      {0, "building:1", "", 0, "interrupted pack undone"},
      {2, "building:1", "", 0, "interrupted pack undone"},
      {1, "building:1", "", 0, "interrupted pack undone"},
      {0, "committed:1", "", 0, "interrupted pack finished"},
      {2, "committed:1", "", 0, "interrupted pack finished"},
      {1, "committed:1", "", 0, "interrupted pack finished"},
      {2, "building:1", "index", 1,
       "journal DATA\\GENERAL.JNL (DATA/GENERAL.JNL) does not match the base's files "
       "(DATA\\GENERAL.SUB (DATA/GENERAL.SUB) is not as the pack found it); left alone, kept "
       "as DATA\\GENERAL.J01 (DATA/GENERAL.J01)"},
      {0, "committed:1", "stem", 1,
       "interrupted pack not finished: journal DATA\\GENERAL.JNL (DATA/GENERAL.JNL) was "
       "written for base file name LOCAL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " into type " + std::to_string(c.target) + " " + c.then);
    TempTree tree;
    std::vector<Base> bases = {
        {packtest::sub("GENERAL", c.target, 4),
         {{.text = "one", .type = 0}, {.text = "two", .type = 1}, {.text = "three"},
          {.text = long_text(1, 3), .type = 0}, {.text = "five", .type = 1}}},
        {packtest::sub("LOCAL", 0), {{.text = "stays", .type = 0}, {.text = "moves"}}}};
    packtest::write_board(tree, bases);
    ASSERT_TRUE(safetytest::killed_at(tree, c.point));
    ASSERT_TRUE(tree.exists("DATA/GENERAL.JNL"));
    if (std::string(c.then) == "index") {
      Bytes index = tree.read("DATA/GENERAL.SUB");
      index[100] = 'X';
      tree.write("DATA/GENERAL.SUB", index);
    }
    if (std::string(c.then) == "stem") {
      fixture::ChangeDir in(tree.root());
      packer::Journal journal;
      ASSERT_EQ(packer::read_journal("DATA\\GENERAL.JNL", journal), packer::JournalRead::ok);
      journal.plan.stem = "LOCAL";
      size_t plan_bytes = 0;
      ASSERT_FALSE(packer::write_plan("DATA\\GENERAL.JNL", journal.plan, plan_bytes));
    }
    DryAndPack runs = dry_run_then_pack(tree);
    EXPECT_EQ(runs.pack.status, c.status) << runs.pack.err;
    EXPECT_NE(runs.pack.err.find("ornival: base 1 (Base GENERAL, GENERAL): " + std::string(c.says)),
              std::string::npos)
        << runs.pack.err;
    if (c.status != 0) continue;
    for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "");
  }
}

// Random boards: the dry run's status, lines and account are the pack's that follows it, with the
// names that an earlier base's pack frees (a type 0 body trimmed or moved away) free for the
// bases after it. On every other board each base numbers its messages from 1, as the BBS's bases
// may, so that a base's serial numbers meet the type 0 body files of the bases before it.
TEST(NightlyRun, ADryRunOfARandomBoardEndsAsThePackThatFollowsIt) {
  int differ = 0;
  for (unsigned seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    TempTree tree;
    std::vector<Base> bases = packtest::random_board(seed);
    if (seed % 2 == 0)
      for (Base& base : bases)
        for (size_t m = 0; m < base.msgs.size(); ++m)
          base.msgs[m].serial = static_cast<uint32_t>(m + 1);
    packtest::write_board(tree, bases);
    DryAndPack runs = dry_run_then_pack(tree);
    if (runs.dry.err != runs.pack.err || runs.dry.status != runs.pack.status) ++differ;
  }
  EXPECT_EQ(differ, 0);
}

}  // namespace
