// ornival as built on boards that once lost messages while the run said DONE: a body file two
// bases name, a body file with text after 0x1A in its last block, a body the BBS cannot address,
// a base whose files are the BBS's own or another base's, and a FIFO under a body's name. Each
// pack loses and changes no byte of any message, exits 4 and names on standard error what it
// left; and what a nightly `ornival >log 2>err` learns there: skipped bases, recovered packs, stops.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "packer/journal/pack_journal.h"
#include "platform/diagnostics.h"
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

// Runs with no arguments, so no account follows the panel; the tests below read the exit status,
// the panel text and the notes on standard error.
fixture::RunResult ornival(const TempTree& tree) { return packtest::run_ornival(tree); }

// Builds the whole of the expected standard error, each note given the program's prefix and a
// newline. The tests compare it with EXPECT_EQ, so an extra note, a missing one or another order
// fails; an empty list stands for a silent run.
std::string lines(const std::vector<std::string>& each) {
  std::string all;
  for (const std::string& line : each) all += "ornival: " + line + "\n";
  return all;
}

// The target is the storage type the pack moves messages to: 0 is a file straight in the message
// directory, 1 a file in the base's own directory, 2 blocks in the base's .DAT file. The default
// limit of 50 is above the size of every base here, so a message is trimmed only where a test
// passes a lower limit.
fixture::Sub sub(std::string name, std::string stem, uint16_t target, uint16_t max_msgs = 50) {
  return {.name = std::move(name), .filename = std::move(stem), .max_msgs = max_msgs,
          .storage_type = target};
}

// Reads the index from disk on each call, so the result is the state at that moment. Messages
// count from 1, as in the program's notes.
Post post(const TempTree& tree, const std::string& index, int k) {
  return fixture::read_post(tree.read(index), k);
}

// A board as the BBS's files, written by hand: CONFIG.DAT with the given directories, SUBS.DAT
// in the data directory (a host path), and an empty index for every base.
void write_odd_board(const TempTree& tree, const std::string& msgs, const std::string& data,
                     const std::string& data_host, const std::vector<fixture::Sub>& subs) {
  // The directories go into CONFIG.DAT in the BBS's own spelling, while data_host says where the
  // files really lie. The two may differ in case, which the lower-case recipe below depends on.
  tree.write("CONFIG.DAT", fixture::config_dat(msgs, data, "Odd BBS"));
  tree.write(data_host + "/SUBS.DAT", fixture::subs_dat(subs));
  for (const fixture::Sub& s : subs) tree.write(data_host + "/" + s.filename + ".SUB",
                                                fixture::index_file({}));
}

// One board and what a single run must do with it. The build step starts from an empty tree; check
// gets the tree after the run together with a snapshot taken between build and run.
struct Recipe {
  const char* what;
  std::function<void(const TempTree&)> build;
  // The expected notes in the order they are printed, without the prefix and newline that lines()
  // adds.
  std::vector<std::string> err;
  std::function<void(const TempTree&, const std::map<std::string, Bytes>&)> check;
};

// Compares the full maps, so a path that appears or vanishes fails as surely as a changed byte. It
// serves directly as the check of recipes where the run must leave the board alone.
void expect_unchanged(const TempTree& tree, const std::map<std::string, Bytes>& before) {
  EXPECT_EQ(packtest::snapshot(tree), before);
}

const std::string kShared = "shared by two bases";
// 194 + 1 + 7 + 55 = 257 bytes, so the whole body lies within its last 512 bytes and the 0x1A at
// offset 194 has text after it.
const std::string kArt = std::string(194, 'A') + "\x1A" + "SAUCE00" + std::string(55, 'S');
// With GENERALXYZ\abcdef12 behind it the path is 72 + 10 + 1 + 8 = 91 characters, over the limit
// of 80.
const std::string kLongMsgs = "MSGS\\" + std::string(66, 'L') + "\\";  // 72 characters

// The first five recipes leave one message's file where it is while the run handles the rest; the
// other seven have a base skipped whole because its index or one of its names is also something
// else.
std::vector<Recipe> recipes() {
  return {
      {"a body file that two bases name, moved by the first",
       [](const TempTree& tree) {
         // Serial 7 with type 0 makes both indexes name MSGS/7. The text is the same in both, so
         // it does not matter which base's body is written last. Only the first base has a target
         // of 1 and wants to move the file; the second keeps it where it is.
         std::vector<Base> bases = {
             {sub("General", "GENERAL", 1), {{.text = kShared, .type = 0, .serial = 7}}},
             {sub("Other", "OTHER", 0), {{.text = kShared, .type = 0, .serial = 7}}}};
         packtest::write_board(tree, bases);
       },
       {"base 1 (General, GENERAL): Message 1 left: file shared with another base: MSGS\\7 "
        "(MSGS/7) is named by base 2 too"},
       [](const TempTree& tree, const std::map<std::string, Bytes>& before) {
         EXPECT_EQ(packtest::read_file(tree, "MSGS/7"), before.at("MSGS/7"));  // the other base's only copy
         EXPECT_EQ(tree.read("DATA/OTHER.SUB"), before.at("DATA/OTHER.SUB"));
         // The message does move in the first base's index: it gets a copy under the base's own
         // directory, and what is left is only the old file, which base 2 still needs.
         Post moved = post(tree, "DATA/GENERAL.SUB", 1);
         EXPECT_EQ(moved.type, 1);
         EXPECT_EQ(packtest::stored_text(tree, "GENERAL", moved), kShared);  // a copy of its own
       }},
      {"a body file that two bases name, trimmed by the first",
       [](const TempTree& tree) {
         // A limit of 0 messages trims the only message of the first base, which would normally
         // free its body file too.
         std::vector<Base> bases = {
             {sub("Trimmed", "TRIMMED", 0, 0), {{.text = kShared, .type = 0, .serial = 7}}},
             {sub("Other", "OTHER", 0), {{.text = kShared, .type = 0, .serial = 7}}}};
         packtest::write_board(tree, bases);
       },
       {"base 1 (Trimmed, TRIMMED): Message 1 left: file shared with another base: MSGS\\7 "
        "(MSGS/7) is named by base 2 too"},
       [](const TempTree& tree, const std::map<std::string, Bytes>& before) {
         EXPECT_EQ(packtest::read_file(tree, "MSGS/7"), before.at("MSGS/7"));
         // The message leaves this index although its file stays, so the note is about the file
         // and not about a message still listed.
         EXPECT_EQ(fixture::index_count(tree.read("DATA/TRIMMED.SUB")), 0);
         EXPECT_EQ(tree.read("DATA/OTHER.SUB"), before.at("DATA/OTHER.SUB"));
       }},
      {"text after 0x1A in the last 512 bytes of a body file moving into blocks",
       [](const TempTree& tree) {
         // The second body has no 0x1A and must still move into blocks, which shows that one
         // message left does not hold back its base.
         std::vector<Base> bases = {{sub("Art", "ART", 2), {{.text = kArt, .type = 0},
                                                            {.text = "plain", .type = 0}}}};
         packtest::write_board(tree, bases);
       },
       {"base 1 (Art, ART): Message 1 left: cannot be stored in blocks: MSGS\\1 (MSGS/1) holds "
        "0x1A in its last 512 bytes"},
       [](const TempTree& tree, const std::map<std::string, Bytes>& before) {
         EXPECT_EQ(packtest::read_file(tree, "MSGS/1"), before.at("MSGS/1"));  // all 257 bytes
         // The storage type is kept per message, so a base with target 2 can go on listing a type
         // 0 body under its old number.
         Post art = post(tree, "DATA/ART.SUB", 1);
         EXPECT_EQ(art.type, 0);
         EXPECT_EQ(art.stored_as, 1u);
         Post plain = post(tree, "DATA/ART.SUB", 2);
         EXPECT_EQ(plain.type, 2);
         EXPECT_EQ(packtest::stored_text(tree, "ART", plain), "plain");
       }},
      {"a body whose path is over 80 characters",
       [](const TempTree& tree) {
         // The host spelling of kLongMsgs. Both must name the same directory, or the body would be
         // missing instead of having too long a path.
         std::string msgs_host = "MSGS/" + std::string(66, 'L');
         tree.write("CONFIG.DAT", fixture::config_dat(kLongMsgs, "DATA\\", "Odd BBS"));
         tree.write("DATA/SUBS.DAT", fixture::subs_dat({sub("General", "GENERALXYZ", 0)}));
         // The serial number gives an eight-digit hex file name and type 1 puts it in the base's
         // directory, which together make the path as long as it can be for this stem.
         tree.write("DATA/GENERALXYZ.SUB",
                    fixture::index_file({{.title = "long", .serial = 0xabcdef12, .type = 1,
                                          .stored_as = 0xabcdef12}}));
         // The body really exists on the host, so the expected reason is the length of the name
         // and not a missing file.
         tree.write(msgs_host + "/GENERALXYZ/abcdef12", "a body the BBS cannot address");
       },
       {"base 1 (General, GENERALXYZ): Message 1 left: unreadable: " +
        platform::printable(kLongMsgs + "GENERALXYZ\\abcdef12") + ": File name too long"},
       expect_unchanged},
      {"a FIFO under a body's name",
       [](const TempTree& tree) {
         std::vector<Base> bases = {{sub("General", "GENERAL", 1), {{.text = "x", .type = 0},
                                                                    {.text = "moves", .type = 0}}}};
         packtest::write_board(tree, bases);
         // mkfifo fails on a name that exists, so the regular body file has to go first. Opening a
         // FIFO for reading normally waits for a writer, and none comes here: a pack that opened
         // it that way would hang rather than fail.
         std::filesystem::remove(tree.path("MSGS/1"));
         ASSERT_EQ(mkfifo(tree.path("MSGS/1").c_str(), 0666), 0);
       },
       {"base 1 (General, GENERAL): Message 1 left: unreadable: MSGS\\1 (MSGS/1): Invalid "
        "argument"},
       [](const TempTree& tree, const std::map<std::string, Bytes>&) {
         EXPECT_TRUE(std::filesystem::is_fifo(tree.path("MSGS/1")));
         // The index must still point at the FIFO, with type 0 and number 1, while message 2 has
         // moved to the base's directory.
         Post left = post(tree, "DATA/GENERAL.SUB", 1);
         EXPECT_EQ(left.type, 0);
         EXPECT_EQ(left.stored_as, 1u);
         EXPECT_EQ(packtest::stored_text(tree, "GENERAL", post(tree, "DATA/GENERAL.SUB", 2)),
                   "moves");
       }},
      {"an index that is one file with an index of a copy made with cp -al",
       [](const TempTree& tree) {
         std::vector<Base> bases = {{sub("General", "GENERAL", 1), {{.text = "moves", .type = 0}}}};
         packtest::write_board(tree, bases);
         tree.mkdir("COPY");
         // Both names now lead to one inode, so a write in place through DATA/GENERAL.SUB would
         // show up in COPY as well.
         std::filesystem::create_hard_link(tree.path("DATA/GENERAL.SUB"),
                                           tree.path("COPY/GENERAL.SUB"));
       },
       {"base 1 (General, GENERAL): Base skipped: index has other names: DATA\\GENERAL.SUB "
        "(DATA/GENERAL.SUB) is one file with 2 names; packing it in place would change the "
        "others too"},
       expect_unchanged},
      {"the message directory is the data directory and a base is named SUBS",
       [](const TempTree& tree) {
         // With one directory for messages and data, the blocks of a base with stem SUBS would go
         // to DATA/SUBS.DAT, the very file that lists the bases.
         write_odd_board(tree, "DATA\\", "DATA\\", "DATA", {sub("Subs", "SUBS", 2)});
       },
       {"base 1 (Subs, SUBS): Base skipped: file name clashes with SUBS.DAT: data file "
        "DATA\\SUBS.DAT (DATA/SUBS.DAT) is the BBS's DATA\\SUBS.DAT (DATA/SUBS.DAT)"},
       expect_unchanged},
      {"the same in a lower-case CONFIG.DAT over an upper-case tree",
       [](const TempTree& tree) {
         // On the host, data\subs.DAT and data\SUBS.DAT both resolve to DATA/SUBS.DAT. Comparing
         // the names as spelled would miss the clash, so the expected note shows both spellings
         // with the one host path.
         write_odd_board(tree, "data\\", "data\\", "DATA", {sub("Subs", "subs", 2)});
       },
       {"base 1 (Subs, subs): Base skipped: file name clashes with SUBS.DAT: data file "
        "data\\subs.DAT (DATA/SUBS.DAT) is the BBS's data\\SUBS.DAT (DATA/SUBS.DAT)"},
       expect_unchanged},
      {"the message directory is the main directory and a base is named CONFIG",
       [](const TempTree& tree) {
         // Here the message directory is the main directory, so the base's data file would be the
         // BBS's CONFIG.DAT.
         write_odd_board(tree, ".\\", "DATA\\", "DATA", {sub("Config", "CONFIG", 2)});
       },
       {"base 1 (Config, CONFIG): Base skipped: file name clashes with CONFIG.DAT: data file "
        ".\\CONFIG.DAT (./CONFIG.DAT) is the BBS's CONFIG.DAT"},
       expect_unchanged},
      {"a base's directory would be USER.LST",
       [](const TempTree& tree) {
         // A target of 1 needs a directory named after the stem. This stem carries its own
         // extension, so the directory would take the path of the user list.
         write_odd_board(tree, "DATA\\", "DATA\\", "DATA", {sub("Users", "USER.LST", 1)});
         tree.write("DATA/USER.LST", "the user list");
       },
       {"base 1 (Users, USER.LST): Base skipped: file name clashes with USER.LST: directory "
        "DATA\\USER.LST (DATA/USER.LST) is the BBS's DATA\\USER.LST (DATA/USER.LST)"},
       expect_unchanged},
      {"two bases whose stems differ only in case share one index",
       [](const TempTree& tree) {
         std::vector<Base> bases = {
             {sub("General", "GENERAL", 1), {{.text = "one index", .type = 0}}},
             {sub("Also General", "general", 2), {}}};
         packtest::write_board(tree, bases);
         // The board is written with an index for each spelling. Removing the lower-case one
         // leaves both stems to resolve to DATA/GENERAL.SUB, and then neither base may be packed,
         // since each would rewrite the other's index.
         std::filesystem::remove(tree.path("DATA/general.SUB"));
       },
       {"base 1 (General, GENERAL): Base skipped: file name clashes with general.SUB: index "
        "DATA\\GENERAL.SUB (DATA/GENERAL.SUB) is base 2's index DATA\\general.SUB "
        "(DATA/GENERAL.SUB)",
        "base 2 (Also General, general): Base skipped: file name clashes with GENERAL.SUB: "
        "index DATA\\general.SUB (DATA/GENERAL.SUB) is base 1's index DATA\\GENERAL.SUB "
        "(DATA/GENERAL.SUB)"},
       expect_unchanged},
      {"a base's directory name is another base's body file",
       [](const TempTree& tree) {
         // Serial 0xbeef with type 0 is stored as MSGS/beef. The second base needs a directory
         // MSGS\BEEF, which resolves to that same file whatever the case. The first base is
         // already in its target form, so only base 2 has a note.
         std::vector<Base> bases = {
             {sub("Other", "OTHER", 0), {{.text = "file beef", .type = 0, .serial = 0xbeef}}},
             {sub("Beef", "BEEF", 1), {{.text = "in blocks", .type = 2, .serial = 1}}}};
         packtest::write_board(tree, bases);
       },
       {"base 2 (Beef, BEEF): Base skipped: file name clashes with beef: directory MSGS\\BEEF "
        "(MSGS/beef) is a file"},
       expect_unchanged},
  };
}

TEST(OrnivalOddBoards, NoMessageIsLostAndEachLeftOneIsNamed) {
  for (const Recipe& r : recipes()) {
    SCOPED_TRACE(r.what);
    TempTree tree;
    r.build(tree);
    // Has to come after the build and before the run: the checks measure loss against these bytes.
    auto before = packtest::snapshot(tree);
    fixture::RunResult run = ornival(tree);
    EXPECT_EQ(run.status, 4) << run.out;
    EXPECT_EQ(run.err, lines(r.err));
    // The run still ends with DONE when something was left, so a job has to look at the status of
    // 4 or at standard error to learn of it.
    EXPECT_NE(run.out.find("DONE"), std::string::npos);
    EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
    r.check(tree, before);
  }
}

// The board-wide names follow each base's new index: once the last base that names a shared
// file has its own copy, the file goes.
TEST(OrnivalOddBoards, ASharedBodyFileGoesWithTheLastIndexThatNamesIt) {
  TempTree tree;
  // Both bases move their message into their own directory. When base 1 is packed, base 2's index
  // still names MSGS/7, so the file stays and is noted. When base 2 is packed, base 1 no longer
  // names it, so it is removed without a note.
  std::vector<Base> bases = {
      {sub("First", "FIRST", 1), {{.text = kShared, .type = 0, .serial = 7}}},
      {sub("Second", "SECOND", 1), {{.text = kShared, .type = 0, .serial = 7}}}};
  packtest::write_board(tree, bases);
  fixture::RunResult run = ornival(tree);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, lines({"base 1 (First, FIRST): Message 1 left: file shared with another "
                            "base: MSGS\\7 (MSGS/7) is named by base 2 too"}));
  EXPECT_FALSE(tree.exists("MSGS/7"));
  // The shared file is gone by now, so each base must be reading a copy of its own.
  for (const char* stem : {"FIRST", "SECOND"})
    EXPECT_EQ(packtest::stored_text(tree, stem, post(tree, "DATA/" + std::string(stem) + ".SUB", 1)),
              kShared);
  // Nothing is left to say the next time.
  run = ornival(tree);
  // Neither index names a shared file any more, so the status falls from 4 to 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
}

// A nightly job: the damaged base is skipped, the run goes on, exits 4, and err names the base.
TEST(OrnivalNotes, ADamagedBaseIsNamedOnStandardErrorAndTheRunExitsFour) {
  TempTree tree;
  std::vector<Base> bases = {{sub("General", "GENERAL", 1), {{.text = "packed", .type = 0}}},
                             {sub("Games", "GAMES", 1), {{.text = "a game", .type = 0}}}};
  packtest::write_board(tree, bases);
  Bytes games = tree.read("DATA/GAMES.SUB");
  games[85] = 9;  // more messages than it holds
  tree.write("DATA/GAMES.SUB", games);
  fixture::RunResult run = ornival(tree);
  EXPECT_EQ(run.status, 4);
  EXPECT_EQ(run.err, lines({"base 2 (Games, GAMES): Base skipped: damaged index"}));
  // A skipped base is not repaired either: its index keeps the damaged byte exactly as the test
  // wrote it.
  EXPECT_EQ(tree.read("DATA/GAMES.SUB"), games);
  // The type went from 0 to 1, so the sound base was packed in the same run that skipped the
  // other.
  EXPECT_EQ(post(tree, "DATA/GENERAL.SUB", 1).type, 1);
}

TEST(OrnivalNotes, RecoveredPacksAreNamedAndDoNotChangeTheStatus) {
  TempTree tree;
  // Each message already has its base's target type and nothing is over the limit, so the notes
  // below can come only from the journals.
  std::vector<Base> bases = {{sub("Cut", "CUT", 0), {{.text = "kept", .type = 0}}},
                             {sub("Done", "DONE", 0), {{.text = "kept too", .type = 0}}}};
  packtest::write_board(tree, bases);
  // Each journal as its pack wrote it: the plan names the index it started from.
  auto plan_for = [&tree](std::string stem, std::vector<packer::BodyFile> bodies) {
    // The plan must hold the index as it is on disk, so this is called only after the board is
    // written. A journal whose old index does not match the base is set aside and stops the run
    // instead of being recovered.
    Bytes index = tree.read("DATA/" + stem + ".SUB");
    return packer::JournalPlan{.target = 0, .stem = stem, .new_bodies = std::move(bodies),
                               .old_index_size = static_cast<uint32_t>(index.size()),
                               .old_index = index};
  };
  // The plan lists one new body of type 0 stored as 40. File names are in hex, so 40 is MSGS/28.
  packer::JournalPlan cut = plan_for("CUT", {{0, 40}});
  // A plan with no commit after it means the pack was cut off before its new index counted, so
  // recovery undoes it and removes the bodies the plan lists.
  tree.write("DATA/CUT.JNL", packer::encode_plan(cut));
  tree.write("MSGS/28", "a body the cut-off pack had begun");  // stored-as 40
  packer::JournalPlan done = plan_for("DONE", {});
  Bytes journal = packer::encode_plan(done);
  // The committed index is the one already on disk, so finishing this pack leaves the base's
  // content as it was.
  packer::JournalCommit commit{.index = tree.read("DATA/DONE.SUB")};
  Bytes committed = packer::encode_commit(commit);
  // The commit follows the plan in the same journal file; its presence is what turns the recovery
  // from undoing into finishing.
  journal.insert(journal.end(), committed.begin(), committed.end());
  tree.write("DATA/DONE.JNL", journal);
  fixture::RunResult run = ornival(tree);
  // Recovery leaves no message behind and skips no base, so its notes come with status 0, unlike
  // the notes that go with 4.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, lines({"base 1 (Cut, CUT): interrupted pack undone",
                            "base 2 (Done, DONE): interrupted pack finished"}));
  EXPECT_FALSE(tree.exists("MSGS/28"));
  EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
}

// A stop: one line naming the base (when there is one), the file and the system's reason.
TEST(OrnivalNotes, StopsNameTheirFileAndReason) {
  // The path to remove also labels the case in the test's trace; err is the only line the run may
  // print.
  struct Case {
    const char* remove;
    std::string err;
  } cases[] = {
      {"CONFIG.DAT", "CONFIG.DAT: No such file or directory (run it from the BBS's main "
                     "directory, the one that holds CONFIG.DAT)"},
      {"DATA/SUBS.DAT", "DATA\\SUBS.DAT (DATA/SUBS.DAT): No such file or directory"},
      {"DATA/NOINDEX.SUB", "base 2 (No Index, NOINDEX): Error in Opening Current Base data file: "
                           "DATA\\NOINDEX.SUB (DATA/NOINDEX.SUB): No such file or directory"},
      {"MSGS/BLOCKS.DAT", "base 3 (Blocks, BLOCKS): File not found as expected: MSGS\\BLOCKS.DAT "
                          "(MSGS/BLOCKS.DAT): No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remove);
    TempTree tree;
    // The bases are set up so that each removal is noticed: the second needs its index even with
    // no messages, and the third has a message in blocks that must move out to target 0, so its
    // data file has to be read.
    std::vector<Base> bases = {{sub("First", "FIRST", 1), {{.text = "x", .type = 0}}},
                               {sub("No Index", "NOINDEX", 1), {}},
                               {sub("Blocks", "BLOCKS", 0), {{.text = "in blocks", .type = 2}}}};
    packtest::write_board(tree, bases);
    std::filesystem::remove(tree.path(c.remove));
    fixture::RunResult run = ornival(tree);
    // A stop gives 1, where a skipped base or a message left gives 4, so a job can tell a run that
    // ended early from one that went through the board.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, lines({c.err}));
  }
}

}  // namespace
