// ornival --check as built, in temporary boards: a sound board (as written, and packed) is ok
// base by base; each kind of damage is one problem, said on standard output and standard error
// in its exact words; a journal left by a cut-off pack is told and not carried out (the next pack
// still carries it out); a run holding the board, or a missing CONFIG.DAT or SUBS.DAT, stops it
// as it stops a pack. Every file and directory of the board keeps its bytes, its length, its
// modification and change times and its inode through every check.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "tests/fixture/board.h"
#include "tests/fixture/run.h"
#include "tests/packer/ornival_e2e.h"
#include "tests/fixture/pack_support.h"
#include "tests/safety/paused_run.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;

namespace {

using packtest::run_ornival;

// With no arguments the run is a pack, so the tests call this where the board is meant to change
// and check() where it is not.
fixture::RunResult ornival(const TempTree& tree, std::vector<std::string> args = {}) {
  return run_ornival(tree, std::move(args));
}

fixture::RunResult check(const TempTree& tree) { return ornival(tree, {"--check"}); }

// A file or directory of the tree as the system has it: what a change of any kind would move.
struct Stamp {
  // The order of the fields matters: stamps() fills the first five by position in a braced list.
  // Access time is left out on purpose, since reading a file may move it, and both the check and
  // the stamping read files.
  bool directory = false;
  int64_t size = 0;
  int64_t modified_ns = 0;
  // The change time moves with a change of mode or owner as well as of content, and setting the
  // modification time back does not restore it. On a directory the two times also show a file that
  // was made and removed again in between.
  int64_t changed_ns = 0;
  // Tells a file written anew and renamed into place from the one that was there, even where the
  // bytes are the same.
  uint64_t inode = 0;
  Bytes bytes;  // a regular file's
  bool operator==(const Stamp&) const = default;
};

// The seconds are widened before they are multiplied, so the product is worked out in 64 bits: 2 s
// and 5 ns give 2000000005.
int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Every path of the tree, its root too.
std::map<std::string, Stamp> stamps(const TempTree& tree) {
  // Keyed by path, so comparing two of these maps shows a path that came or went as well as one
  // whose stamp differs.
  std::map<std::string, Stamp> all;
  auto add = [&](const std::filesystem::path& path) {
    struct stat st;
    // lstat describes a symbolic link itself and not its target, which matters for the board whose
    // data file links to /proc/self/mem. A path that cannot be looked at is left out of the map.
    if (lstat(path.c_str(), &st) != 0) return;
    Stamp s{S_ISDIR(st.st_mode), st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
            st.st_ino};
    // Only a regular file is opened. Opening a FIFO to read would block with no writer, and some
    // boards here hold one. A regular file that may not be read gives no bytes both times, and is
    // still compared by its size, times and inode.
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    all[std::filesystem::relative(path, tree.root()).string()] = s;
  };
  // The recursive iterator yields what is under the root but not the root, so that is added by
  // itself, under the key ".".
  add(tree.root());
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
    add(entry.path());
  return all;
}

// A check that must change nothing: run it, and compare every path before and after.
fixture::RunResult check_unchanged(const TempTree& tree) {
  // The stamps are taken right around the run, so the board must be in its final state before this
  // is called. The difference is an EXPECT, so the caller still gets the result and can compare
  // the output too.
  const auto before = stamps(tree);
  fixture::RunResult r = check(tree);
  EXPECT_EQ(stamps(tree), before) << "the check changed the board";
  return r;
}

const std::string kGeneral = "base 1 (Base GENERAL, GENERAL)";
const std::string kLocal = "base 2 (Base LOCAL, LOCAL)";
const std::string kBothOk = kGeneral + ": ok\n" + kLocal + ": ok\n";
// The check writes "1 problems" for a count of one, and the expected text keeps that form. A base
// with a problem does not stop the bases after it from being checked.
const std::string kGeneralOne = kGeneral + ": 1 problems\n" + kLocal + ": ok\n";
const std::string kLocalOne = kGeneral + ": ok\n" + kLocal + ": 1 problems\n";
// A problem that belongs to no base is counted on a last line of its own, with both bases still
// ok. Where there is no such problem the line is absent, as in kBothOk.
const std::string kBoardOne = kBothOk + "board: 1 problems\n";

// One line of standard error about a base. Problems of the board as a whole have no base in their
// line, so those cases spell the text out in full.
std::string on(const std::string& base, const std::string& problem) {
  return "ornival: " + base + ": " + problem + "\n";
}

// Two bases, sound: GENERAL (packed into blocks) holds messages 1 and 2 in blocks 1 and 2 of its
// data file, 3 in MSGS\3 and 4 in MSGS\GENERAL\4; LOCAL (into its directory) 5 in MSGS\LOCAL\5
// and 6 in MSGS\6. Bodies are stored as their serial numbers.
std::vector<Base> two_bases() {
  // The second argument of sub() is where a pack puts the bodies, and each message's type is where
  // its body is now: 0 the message directory, 1 the base's directory, 2 blocks. Some messages of
  // both bases are not yet where their base wants them, so the board is sound and still gives a
  // pack work to do. Serials run on from one base to the next, 1 to 4 and then 5 and 6.
  return {{packtest::sub("GENERAL", 2),
           {{.text = "first, in blocks"}, {.text = "second, in blocks"},
            {.text = "a file in the message directory", .type = 0},
            {.text = "a file in the base's directory", .type = 1}}},
          {packtest::sub("LOCAL", 1),
           {{.text = "local, in its directory", .type = 1},
            {.text = "local, in the message directory", .type = 0}}}};
}

// Byte edits of the board's files.
void edit(const TempTree& tree, const std::string& rel, const std::function<void(Bytes&)>& change) {
  // Reads the whole file, changes the copy and writes it back. The offsets used below are not
  // checked against the length, so the file must already hold the bytes being changed.
  Bytes bytes = tree.read(rel);
  change(bytes);
  tree.write(rel, bytes);
}
// The count is signed so that a case can store less than none: -3 goes in as the 16 bits 0xFFFD.
// The records themselves stay as they are, so the count and the length disagree.
void set_count(const TempTree& tree, int16_t count) {
  edit(tree, "DATA/GENERAL.SUB", [&](Bytes& b) { fixture::put16(b, 85, static_cast<uint16_t>(count)); });
}
void set_stored_as(const TempTree& tree, const std::string& stem, int k, uint32_t stored_as) {
  // An index is a header of 100 bytes and then records of 100 bytes, so message k, counted from 1,
  // begins at byte 100 * k. For message 3 the reference is at byte 396 and the type, in
  // set_type(), at 395.
  edit(tree, "DATA/" + stem + ".SUB", [&](Bytes& b) { fixture::put32(b, 100 * k + 96, stored_as); });
}
void set_type(const TempTree& tree, const std::string& stem, int k, uint8_t type) {
  edit(tree, "DATA/" + stem + ".SUB", [&](Bytes& b) { fixture::put8(b, 100 * k + 95, type); });
}
void set_entry(const TempTree& tree, uint16_t block, uint16_t next) {
  // The table at the start of the data file has two bytes for each block, so block 2's entry is at
  // byte 4. The section is not added in, so this reaches the table of section 0 alone. An entry of
  // 0 marks the block free.
  edit(tree, "MSGS/GENERAL.DAT", [&](Bytes& b) { fixture::put16(b, 2 * block, next); });
}
// mkfifo fails where the name exists, so the file is removed first. ASSERT_EQ needs a function
// that returns void, and a failure in it leaves this helper but not the test that called it.
void make_fifo(const TempTree& tree, const std::string& rel) {
  std::filesystem::remove(tree.path(rel));
  ASSERT_EQ(mkfifo(tree.path(rel).c_str(), 0666), 0);
}
// As with the FIFO, the file has to go before a directory can take its name. Opening it then fails
// with "Is a directory", the reason the expected lines carry.
void make_directory(const TempTree& tree, const std::string& rel) {
  std::filesystem::remove(tree.path(rel));
  tree.mkdir(rel);
}

TEST(CheckRun, ASoundBoardIsOkBaseByBaseBeforeAndAfterItsPack) {
  // Declared before the tree, so it outlives the tree: locals are destroyed in the reverse order.
  auto in_memory = fixture::trees_in_memory();
  TempTree tree;
  std::vector<Base> bases = two_bases();
  // A third base over two sections, trimmed by its pack; one with nothing in it; one whose
  // messages have no stored body or a body of no blocks.
  bases.push_back({packtest::sub("BIG", 2, 3), {}});
  // Five bodies of 300 to 304 bytes, put in sections 0 and 1 by turns, so both sections of the
  // data file are in use.
  for (uint32_t m = 0; m < 5; ++m)
    bases.back().msgs.push_back({.text = std::string(300 + m, 'a' + m), .section = m % 2});
  bases.push_back({packtest::sub("EMPTY", 0), {}});
  bases.push_back({packtest::sub("NOBODY", 2), {{.text = "", .type = 7}, {.text = "in blocks"},
                                                {.text = "", .type = 0}, {.text = "", .type = 0}}});
  packtest::write_board(tree, bases);
  // Bodies of no blocks: 0, and 0xFFFFFFFF as packs before stored them.
  for (int k : {3, 4}) {
    // Messages count from 1 and the vector from 0, hence k - 1. Both were written as empty files
    // of the message directory; the file has to go before the type is changed, or it would be told
    // as a body file that no message names.
    std::filesystem::remove(tree.path("MSGS/" + fixture::hex_name(bases.back().msgs[k - 1].serial)));
    set_type(tree, "NOBODY", k, 2);
    set_stored_as(tree, "NOBODY", k, k == 3 ? 0 : 0xFFFFFFFF);
  }
  // One string serves for both checks: a sound board reads the same before its pack and after it.
  const std::string ok = kBothOk + "base 3 (Base BIG, BIG): ok\nbase 4 (Base EMPTY, EMPTY): ok\n"
                                   "base 5 (Base NOBODY, NOBODY): ok\n";

  fixture::RunResult r = check_unchanged(tree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ok);
  EXPECT_EQ(r.err, "");

  fixture::RunResult pack = ornival(tree);
  ASSERT_EQ(pack.status, 0) << pack.err;
  // Shows that the pack did work. Without this the second check could be looking at an unpacked
  // board and still pass.
  ASSERT_FALSE(tree.exists("MSGS/GENERAL/4")) << "the pack moved the bodies";
  r = check_unchanged(tree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, ok);
  EXPECT_EQ(r.err, "");
}

const std::string kLongMsgs = "MSGS\\" + std::string(66, 'L') + "\\";  // 72 characters

// One case of EachDamageIsOneProblemToldInItsOwnWords. The whole of both outputs is compared, so a
// case must leave no second fault behind: many of them remove a file or free a block that their
// main edit has orphaned.
struct Damage {
  const char* what;
  // Use this where the board should be written consistently with the change, such as an added
  // message or a block of junk, and damage where a written file should disagree with the rest.
  // Either may be left empty, and the test looks before it calls.
  std::function<void(std::vector<Base>&)> shape;  // the board before it is written (or none)
  std::function<void(const TempTree&)> damage;    // the board once written
  std::string out;
  std::string err;
  // 4 is the status of a check that found problems; a case that expects none has to give 0.
  int status = 4;
  bool needs_permissions = false;  // a case that the superuser's reads get past
};

std::vector<Damage> damages() {
  return {
      {"an index that counts more messages than it holds", {},
       [](const TempTree& tree) { set_count(tree, 9); }, kGeneralOne,
       on(kGeneral, "damaged index: DATA\\GENERAL.SUB (DATA/GENERAL.SUB) counts 9 messages, its "
                    "500 bytes hold 4 (a pack skips this base)")},
      {"an index that counts less than none", {},
       [](const TempTree& tree) { set_count(tree, -3); }, kGeneralOne,
       on(kGeneral, "damaged index: DATA\\GENERAL.SUB (DATA/GENERAL.SUB) counts -3 messages (a pack skips this base)")},
      {"an index that counts more than 254", {},
       [](const TempTree& tree) { set_count(tree, 300); }, kGeneralOne,
       on(kGeneral, "damaged index: DATA\\GENERAL.SUB (DATA/GENERAL.SUB) counts 300 messages, "
                    "more than 254 (a pack skips this base)")},
      {"an index too short to hold its count, and so to name its type 0 body file", {},
       [](const TempTree& tree) { tree.write("DATA/GENERAL.SUB", Bytes(50, 0)); },
       kGeneralOne + "board: 1 problems\n",
       on(kGeneral, "damaged index: DATA\\GENERAL.SUB (DATA/GENERAL.SUB) is 50 bytes, too short "
                    "to hold its count (a pack skips this base)") +
           "ornival: body file that no message names: MSGS\\3 (MSGS/3) (remove it by hand: no pack "
           "does)\n"},
      {"an index that is a directory (it may name any body file: none is an orphan)", {},
       [](const TempTree& tree) { make_directory(tree, "DATA/GENERAL.SUB"); }, kGeneralOne,
       on(kGeneral, "index unreadable: DATA\\GENERAL.SUB (DATA/GENERAL.SUB): Is a directory (a pack "
                    "stops at this base)")},
      {"a missing index, which leaves its type 0 body file named by none", {},
       [](const TempTree& tree) { std::filesystem::remove(tree.path("DATA/GENERAL.SUB")); },
       kGeneral + ": 1 problems\n" + kLocal + ": ok\nboard: 1 problems\n",
       on(kGeneral, "index missing: DATA\\GENERAL.SUB (DATA/GENERAL.SUB) (a pack stops at this base)") +
           "ornival: body file that no message names: MSGS\\3 (MSGS/3) (remove it by hand: no pack "
           "does)\n"},
      {"a missing body file", {},
       [](const TempTree& tree) { std::filesystem::remove(tree.path("MSGS/3")); }, kGeneralOne,
       on(kGeneral, "Message 3: body file missing: MSGS\\3 (MSGS/3) (a pack stores it empty)")},
      {"a FIFO under a body file's name", {},
       [](const TempTree& tree) { make_fifo(tree, "MSGS/GENERAL/4"); }, kGeneralOne,
       on(kGeneral, "Message 4: body file unreadable: MSGS\\GENERAL\\4 (MSGS/GENERAL/4): Invalid "
                    "argument (a pack leaves it where it is)")},
      {"a directory under a body file's name", {},
       [](const TempTree& tree) { make_directory(tree, "MSGS/3"); }, kGeneralOne,
       on(kGeneral, "Message 3: body file unreadable: MSGS\\3 (MSGS/3): Is a directory (a pack leaves it "
                    "where it is)")},
      {"a body file that may not be read", {},
       [](const TempTree& tree) { std::filesystem::permissions(tree.path("MSGS/LOCAL/5"),
                                                               std::filesystem::perms::none); },
       kLocalOne,
       on(kLocal, "Message 1: body file unreadable: MSGS\\LOCAL\\5 (MSGS/LOCAL/5): Permission "
                  "denied (a pack leaves it where it is)"),
       4, true},
      {"a body file whose path is over 80 characters", {},
       [](const TempTree& tree) {
         // The board is pointed at a new message directory and its list cut down to one base. The
         // files of the first two bases stay on disk, but they are no longer part of the board, so
         // nothing is said of them.
         tree.write("CONFIG.DAT", fixture::config_dat(kLongMsgs, "DATA\\", "Odd BBS"));
         tree.write("DATA/SUBS.DAT", fixture::subs_dat({packtest::sub("GENERALXYZ", 1)}));
         tree.write("DATA/GENERALXYZ.SUB",
                    fixture::index_file({{.serial = 0xabcdef12, .type = 1, .stored_as = 0xabcdef12}}));
         // The file is really there, so the line can only come from the length of its path and not
         // from a missing body.
         tree.write("MSGS/" + std::string(66, 'L') + "/GENERALXYZ/abcdef12", "unaddressable");
       },
       "base 1 (Base GENERALXYZ, GENERALXYZ): 1 problems\n",
       on("base 1 (Base GENERALXYZ, GENERALXYZ)",
          "Message 1: body file unreadable: " +
              platform::printable(kLongMsgs + "GENERALXYZ\\abcdef12") + ": File name too long (a pack leaves it where it is)")},
      {"two messages of a base naming one body file", {},
       [](const TempTree& tree) {
         // Message 3 was a file of the message directory; as type 1 with reference 4 it names
         // MSGS\GENERAL\4, which is message 4's. The problem is put on message 4 although message
         // 3 was edited, since the later message is the one that finds the file already named.
         set_type(tree, "GENERAL", 3, 1);
         set_stored_as(tree, "GENERAL", 3, 4);
         // No message names this file any longer, so leaving it would add a problem of the
         // board's.
         std::filesystem::remove(tree.path("MSGS/3"));
       },
       kGeneralOne,
       on(kGeneral, "Message 4: body file shared with message 3: MSGS\\GENERAL\\4 (MSGS/GENERAL/4) (a "
                    "pack gives this message a copy of its own)")},
      {"two bases naming one body file of the message directory", {},
       [](const TempTree& tree) {
         // LOCAL's second message has type 0, so its reference is a name in the message directory
         // that both bases share. There 3 is the body of GENERAL's message 3. MSGS/6, the file it
         // named before, is removed so that it is not an orphan.
         set_stored_as(tree, "LOCAL", 2, 3);
         std::filesystem::remove(tree.path("MSGS/6"));
       },
       kLocalOne,
       on(kLocal, "Message 2: body file shared with base 1: MSGS\\3 (MSGS/3) (a pack gives this "
                  "message a copy of its own)")},
      {"a chain that loops", {}, [](const TempTree& tree) { set_entry(tree, 2, 2); }, kGeneralOne,
       on(kGeneral, "Message 2: chain loops at block 2 of section 0 (a pack keeps 17 bytes of it)")},
      {"a chain that runs past the end of the data file", {},
       [](const TempTree& tree) { set_entry(tree, 2, 3); }, kGeneralOne,
       on(kGeneral,
          "Message 2: chain runs past the end of the data file at block 3 of section 0 (a pack "
          "keeps 17 bytes of it)")},
      {"a data file cut short inside a chain: the blocks past its end are the chain's, told once",
       {},
       [](const TempTree& tree) {
         Bytes bytes = tree.read("MSGS/GENERAL.DAT");
         // The table takes 4096 bytes and each block 512, so block 2 begins at 5120, which is
         // where the file now ends. The table still has block 2 in use, and as it was the whole of
         // message 2's chain, 0 bytes are kept.
         bytes.resize(4096 + 512 * 2);  // block 2, in use, is gone
         tree.write("MSGS/GENERAL.DAT", bytes);
       },
       kGeneralOne,
       on(kGeneral,
          "Message 2: chain runs past the end of the data file at block 2 of section 0 (a pack "
          "keeps 0 bytes of it)")},
      {"a chain that reaches a block its table marks free", {},
       [](const TempTree& tree) { set_entry(tree, 2, 0); }, kGeneralOne,
       on(kGeneral, "Message 2: chain runs into free block 2 of section 0 (a pack keeps 17 bytes of "
                    "it)")},
      {"two messages whose chains share a block", {},
       [](const TempTree& tree) {
         // Block 1 holds "first, in blocks", 16 characters, and that is what a pack keeps for
         // message 2. The other chain cases keep 17, the length of "second, in blocks".
         set_stored_as(tree, "GENERAL", 2, 1);
         set_entry(tree, 2, 0);  // its own block free again: only the sharing is wrong
       },
       kGeneralOne,
       on(kGeneral, "Message 2: chain runs into message 1's blocks at block 1 of section 0 (a pack "
                    "keeps 16 bytes of it)")},
      {"blocks in use that no message reaches",
       [](std::vector<Base>& bases) { bases[0].junk.push_back({{5, 6, 7}, "deleted"}); }, {},
       kGeneralOne,
       on(kGeneral, "3 blocks of MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT) in use that no message "
                    "reaches (2 KB) (a pack frees them)")},
      {"a reference to a section the data file does not have", {},
       [](const TempTree& tree) {
         // A reference is the section times 2048 plus the block, so 10241 means block 1 of section
         // 5. The data file has no such section.
         set_stored_as(tree, "GENERAL", 1, 5 * 2048 + 1);
         // Message 1 no longer reaches its old block. Left in use, the block would be told as a
         // second problem.
         set_entry(tree, 1, 0);
       },
       kGeneralOne,
       on(kGeneral, "Message 1: outside the data file: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT) has "
                    "no section 5 (a pack leaves it where it is)")},
      {"a data file missing", {},
       [](const TempTree& tree) { std::filesystem::remove(tree.path("MSGS/GENERAL.DAT")); },
       kGeneralOne,
       on(kGeneral, "data file missing: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT) (a pack stops at this "
                    "base)")},
      {"a data file that is a FIFO", {},
       [](const TempTree& tree) { make_fifo(tree, "MSGS/GENERAL.DAT"); }, kGeneralOne,
       on(kGeneral, "data file unreadable: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT): Invalid argument (a "
                    "pack stops at this base)")},
      {"a data file shorter than its table", {},
       [](const TempTree& tree) { tree.write("MSGS/LOCAL.DAT", Bytes(1000, 0)); }, kLocalOne,
       on(kLocal, "data file table short: MSGS\\LOCAL.DAT (MSGS/LOCAL.DAT) ends inside the table "
                  "of section 0 (a pack deletes it)")},
      {"a body file of the message directory that no index names", {},
       [](const TempTree& tree) { tree.write("MSGS/1f", "stray"); }, kBoardOne,
       "ornival: body file that no message names: MSGS\\1f (MSGS/1f) (remove it by hand: no pack "
       "does)\n"},
      {"a body file of a base's directory that its index does not name", {},
       [](const TempTree& tree) { tree.write("MSGS/GENERAL/AB", "stray"); }, kGeneralOne,
       on(kGeneral, "body file that no message names: MSGS\\GENERAL\\AB (MSGS/GENERAL/AB) (remove it "
                    "by hand: no pack does)")},
      {"a temporary data file left behind", {},
       [](const TempTree& tree) { tree.write("MSGS/TMP1.$$$", Bytes(4096, 0)); }, kBoardOne,
       "ornival: temporary data file left by a run that was cut off: MSGS\\TMP1.$$$ "
       "(MSGS/TMP1.$$$) (remove it by hand: no pack does)\n"},
      {"a journal kept aside by an earlier run", {},
       [](const TempTree& tree) { tree.write("DATA/GENERAL.J01", "kept for the sysop"); },
       kGeneralOne,
       on(kGeneral, "journal set aside by an earlier run: DATA\\GENERAL.J01 (DATA/GENERAL.J01) "
                    "(remove it by hand: no pack does)")},
      {"a journal cut off before its plan was whole", {},
       [](const TempTree& tree) { tree.write("DATA/LOCAL.JNL", "PKJP"); }, kLocalOne,
       on(kLocal, "journal of a pack that was cut off: DATA\\LOCAL.JNL (DATA/LOCAL.JNL) (a pack "
                  "removes it)")},
      {"a base whose data file would be SUBS.DAT", {},
       [](const TempTree& tree) {
         // The message directory is made the same as the data directory, so the data file of a
         // base named SUBS falls on the board's own list of bases.
         tree.write("CONFIG.DAT", fixture::config_dat("DATA\\", "DATA\\", "Odd BBS"));
         tree.write("DATA/SUBS.DAT", fixture::subs_dat({{.name = "Subs", .filename = "SUBS"}}));
         // An empty index keeps the clash the one problem; without the file the index would be
         // told as missing too.
         tree.write("DATA/SUBS.SUB", fixture::index_file({}));
       },
       "base 1 (Subs, SUBS): 1 problems\n",
       on("base 1 (Subs, SUBS)", "file name clashes with SUBS.DAT: data file DATA\\SUBS.DAT "
                                 "(DATA/SUBS.DAT) is the BBS's DATA\\SUBS.DAT (DATA/SUBS.DAT) "
                                 "(a pack skips this base)")},
      {"a base whose file name is not a DOS file name",
       [](std::vector<Base>& bases) { bases.push_back({{.name = "Bad", .filename = "A:B"}, {}}); },
       [](const TempTree& tree) { std::filesystem::remove(tree.path("DATA/A:B.SUB")); },
       kBothOk + "base 3 (Bad, A:B): 1 problems\n", on("base 3 (Bad, A:B)", "bad file name (a pack skips this base)")},
      {"a base of an unknown storage type",
       [](std::vector<Base>& bases) { bases[1].sub.storage_type = 7; }, {}, kLocalOne,
       on(kLocal, "bad storage type 7 (a pack skips this base)")},
      {"files whose names are not body files' names, and messages with no stored body",
       [](std::vector<Base>& bases) { bases[1].msgs.push_back({.text = "", .type = 9}); },
       [](const TempTree& tree) {
         // None of these may be told. A body file's name is hexadecimal with no leading zero and
         // at most eight digits, as a 32-bit reference needs, and a temporary data file's name has
         // a number in it.
         tree.write("MSGS/01", "a leading zero");
         tree.write("MSGS/notes.txt", "the sysop's");
         tree.write("MSGS/GENERAL/123456789", "nine digits");
         tree.write("MSGS/TMP.$$$", "no number");
         // The name would do for a body file, but it is a directory.
         tree.mkdir("MSGS/abc");
       },
       kBothOk, "", 0},
  };
}

TEST(CheckRun, EachDamageIsOneProblemToldInItsOwnWords) {
  auto in_memory = fixture::trees_in_memory();
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    // Permission bits do not stop the superuser, so the case could not show its damage. It is
    // passed over with continue, because GTEST_SKIP would end the test and the cases after it with
    // it.
    if (d.needs_permissions && geteuid() == 0) {
      std::printf("[ skipped ] %s: the superuser reads any file\n", d.what);
      continue;
    }
    // A new board for each case, so no damage carries over to the next.
    TempTree tree;
    std::vector<Base> bases = two_bases();
    if (d.shape) d.shape(bases);
    packtest::write_board(tree, bases);
    if (d.damage) d.damage(tree);
    fixture::RunResult r = check_unchanged(tree);
    EXPECT_EQ(r.status, d.status);
    EXPECT_EQ(r.out, d.out);
    EXPECT_EQ(r.err, d.err);
  }
}

// The board of the journal tests: GENERAL moves its bodies into blocks (a temporary data file),
// or into files of the message directory (new body files: MSGS\2 first); LOCAL has nothing
// to do, so its pack writes no journal.
std::vector<Base> moving_board(uint16_t target = 2) {
  // With target 2 "one" and "two" go from files into blocks. With target 0 "two" goes from the
  // base's directory and "three" out of its blocks, both to the message directory, and "one" is
  // already there.
  return {{packtest::sub("GENERAL", target),
           {{.text = "one", .type = 0}, {.text = "two", .type = 1}, {.text = "three"}}},
          {packtest::sub("LOCAL", 1), {{.text = "stays", .type = 1}}}};
}

TEST(CheckRun, AJournalOfACutOffPackIsToldAndLeftForTheNextPack) {
  auto in_memory = fixture::trees_in_memory();
  // A pack killed while building is undone by the next, and one killed after it committed is
  // finished. If the index has changed since, neither can be done: the journal is kept under
  // another name and the pack stops with status 1. The check has to foretell each of these from
  // the journal and the files.
  const struct {
    uint16_t target;    // GENERAL's
    const char* point;  // where the pack is killed
    bool change_index;  // and the index changed after it
    std::string outcome;
    int next_status;  // the next pack's
    std::string next_says;
  } cases[] = {
      {2, "building:1", false, " (a pack undoes it)", 0, "interrupted pack undone"},
      {2, "committed:1", false, " (a pack finishes it)", 0, "interrupted pack finished"},
      {0, "building:1", false, " (a pack undoes it)", 0, "interrupted pack undone"},
      {0, "committed:1", false, " (a pack finishes it)", 0, "interrupted pack finished"},
      {2, "building:1", true,
       "; it does not match the base's files (DATA\\GENERAL.SUB (DATA/GENERAL.SUB) is not as the "
       "pack found it) (a pack sets it aside and stops)",
       1, "left alone, kept as DATA\\GENERAL.J01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.point) + " into type " + std::to_string(c.target) +
                 (c.change_index ? ", the index changed" : ""));
    TempTree tree;
    std::vector<Base> bases = moving_board(c.target);
    packtest::write_board(tree, bases);
    ASSERT_TRUE(safetytest::killed_at(tree, c.point));
    ASSERT_TRUE(tree.exists("DATA/GENERAL.JNL"));
    // What the pack made is its journal's: told with it, not by itself.
    if (c.target == 2) ASSERT_TRUE(tree.exists("MSGS/TMP1.$$$"));
    else ASSERT_TRUE(tree.exists("MSGS/2"));
    // Byte 100 is the first of message 1's record, just after the header. The index keeps its
    // length and its count, so it is the content that no longer matches the journal.
    if (c.change_index)
      edit(tree, "DATA/GENERAL.SUB", [](Bytes& b) { b[100] = 'X'; });

    // One problem in all: the temporary file or the new body file left by the killed pack adds no
    // line of its own.
    fixture::RunResult r = check_unchanged(tree);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, kGeneralOne);
    EXPECT_EQ(r.err, on(kGeneral, "journal of a pack that was cut off: DATA\\GENERAL.JNL "
                                  "(DATA/GENERAL.JNL)" + c.outcome));

    // This pack finds the journal the check left in place, and does with it what the check's line
    // said.
    fixture::RunResult next = ornival(tree);
    EXPECT_EQ(next.status, c.next_status) << next.err;
    EXPECT_NE(next.err.find(c.next_says), std::string::npos) << next.err;
    // The last case ends here: its journal is still in the data directory as GENERAL.J01, which a
    // check tells as a problem, so the board would not be ok.
    if (c.next_status != 0) continue;
    r = check_unchanged(tree);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kBothOk);
  }
}

TEST(CheckRun, StopsWhereAPackStopsWithItsLineOnStandardError) {
  auto in_memory = fixture::trees_in_memory();
  const struct {
    const char* what;
    const char* remove;
  } cases[] = {{"no CONFIG.DAT", "CONFIG.DAT"}, {"no SUBS.DAT", "DATA/SUBS.DAT"}};
  // The check runs first and the pack second on the same board, and the two error texts are
  // compared with each other. The words may change as long as both change alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::vector<Base> bases = two_bases();
    packtest::write_board(tree, bases);
    std::filesystem::remove(tree.path(c.remove));
    fixture::RunResult r = check_unchanged(tree);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "") << "no panel, no line";
    fixture::RunResult pack = ornival(tree);
    EXPECT_EQ(pack.status, 1);
    EXPECT_EQ(r.err, pack.err);
    // One newline means one line: the run stops at the missing file and does not go on to tell of
    // what depends on it.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST(CheckRun, ChangesNothingWhileAnotherRunHoldsTheBoard) {
  auto in_memory = fixture::trees_in_memory();
  TempTree tree;
  std::vector<Base> bases = moving_board();
  packtest::write_board(tree, bases);
  safetytest::PausedRun first(tree, "locked");
  // The check must not start until the first run has the lock, or it might get to the board before
  // it and find nothing in its way.
  ASSERT_TRUE(first.wait_paused());
  // The first run stands still while this goes on, so any difference in the stamps is the check's
  // doing.
  fixture::RunResult r = check_unchanged(tree);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ornival: CONFIG.DAT: locked: another ornival is packing this board\n");
  EXPECT_EQ(r.err, ornival(tree).err) << "the words of a second pack";
  first.resume();
  EXPECT_EQ(first.wait_end(), 0);
  // By now the first pack has finished, so this also checks the board it made.
  r = check_unchanged(tree);
  EXPECT_EQ(r.status, 0) << "the lock went with the pack";
}

}  // namespace

namespace {

// What a check line says a pack does with a problem is what the pack then does: for each kind
// whose words depend on the base's storage type and work, the check's line and the pack's.
TEST(CheckRun, WhatALineSaysAPackDoesIsWhatThePackDoes) {
  // Runs the check and then a pack on the same damaged board. An empty pack_err means the pack's
  // text is not compared as a whole; for status 1 the test looks for the data file's name in it
  // instead. shape may be empty, but damage is called without a test, so every case has to give
  // one.
  const struct {
    const char* what;
    std::function<void(std::vector<Base>&)> shape;
    std::function<void(const TempTree&)> damage;
    std::string check_err;
    std::string pack_err;
    int pack_status;
  } cases[] = {
      {"a data file that cannot be read, in a base stored in files",
       [](std::vector<Base>& bases) { bases[1].msgs.push_back({.text = "in blocks"}); },
       [](const TempTree& tree) {
         std::filesystem::remove(tree.path("MSGS/LOCAL.DAT"));
         // The link opens, but reading at offset 0 of the process's own memory fails with an
         // input/output error. That gives a data file that can be opened and not read, even for
         // the superuser.
         std::filesystem::create_symlink("/proc/self/mem", tree.path("MSGS/LOCAL.DAT"));
       },
       on(kLocal, "data file unreadable: MSGS\\LOCAL.DAT (MSGS/LOCAL.DAT): Input/output error "
                  "(a pack stops at this base)"),
       "", 1},
      {"a missing index in a base of an unknown storage type",
       [](std::vector<Base>& bases) { bases[1].sub = packtest::sub("LOCAL", 7); },
       [](const TempTree& tree) { std::filesystem::remove(tree.path("DATA/LOCAL.SUB")); },
       on(kLocal, "bad storage type 7 (a pack skips this base)") +
           on(kLocal, "index missing: DATA\\LOCAL.SUB (DATA/LOCAL.SUB) (a pack skips this base)") +
           "ornival: body file that no message names: MSGS\\6 (MSGS/6) (remove it by hand: no "
           "pack does)\n",
       on(kLocal, "Base skipped: bad storage type"), 4},
      {"a data file that cannot be opened, in a base stored in files with messages to move", {},
       [](const TempTree& tree) { make_directory(tree, "MSGS/LOCAL.DAT"); },
       on(kLocal, "data file unreadable: MSGS\\LOCAL.DAT (MSGS/LOCAL.DAT): Is a directory (a pack "
                  "stops at this base)"),
       "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::vector<Base> bases = two_bases();
    if (c.shape) c.shape(bases);
    packtest::write_board(tree, bases);
    c.damage(tree);
    // The check goes first because the pack may change the board, while the check is held to
    // leaving it as it was.
    fixture::RunResult checked = check_unchanged(tree);
    EXPECT_EQ(checked.status, 4);
    // The link to process memory is of length 0 too: its table is short as well.
    EXPECT_NE(checked.err.find(c.check_err), std::string::npos) << checked.err;
    // The pack meets the very damage the check described: status 1 goes with "a pack stops at this
    // base", and 4 with a base skipped while the run goes on.
    fixture::RunResult packed = ornival(tree);
    EXPECT_EQ(packed.status, c.pack_status);
    if (!c.pack_err.empty()) {
      EXPECT_EQ(packed.err, c.pack_err);
    }
    if (c.pack_status == 1) {
      EXPECT_NE(packed.err.find("LOCAL.DAT"), std::string::npos) << packed.err;
    }
  }
}

}  // namespace
