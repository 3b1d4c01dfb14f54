// The packer run in-process on whole boards: trimming, conversion between the storage types, the
// progress row, the bases it leaves as they were (and says so), its error stops, and that a
// failure of any file operation before a base's commit leaves that base exactly as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "packer/journal/pack_journal.h"
#include "packer/pack_points.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/format.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::Post;
using fixture::TempTree;
using packtest::Base;
using packtest::FileOpSpy;
using packtest::Msg;
using packtest::sub;
using platform::FileOp;

namespace {

std::string text_of_length(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + i % 19);
  return s;
}

std::vector<Msg> messages(int n, uint8_t type, size_t size = 700) {
  std::vector<Msg> out;
  for (int i = 0; i < n; ++i)
    out.push_back({.text = text_of_length(size + static_cast<size_t>(i), 'A' + i % 20),
                   .type = type});
  return out;
}

// Every message of `kept`, in order, is what the base's index now holds, with its text.
void expect_kept(const TempTree& tree, const Base& base, const std::vector<Msg>& kept,
                 int type) {
  Bytes index = tree.read("DATA/" + base.sub.filename + ".SUB");
  ASSERT_EQ(fixture::index_count(index), static_cast<int16_t>(kept.size()));
  for (size_t k = 0; k < kept.size(); ++k) {
    Post post = fixture::read_post(index, static_cast<int>(k + 1));
    EXPECT_EQ(post.serial, kept[k].serial) << k;
    if (type >= 0) {
      EXPECT_EQ(post.type, type) << k;
    }
    EXPECT_EQ(post.title, "Re: " + kept[k].text.substr(0, 20));
    EXPECT_EQ(packtest::stored_text(tree, base.sub.filename, post), kept[k].text) << k;
  }
}

std::vector<Msg> pick(const std::vector<Msg>& msgs, std::initializer_list<int> numbers) {
  std::vector<Msg> out;
  for (int n : numbers) out.push_back(msgs[static_cast<size_t>(n - 1)]);
  return out;
}

TEST(PackRun, TrimsFromTheStartPassingOverPermanentMessages) {
  struct Case {
    uint16_t max;
    int n;
    std::vector<int> permanent;
    std::vector<int> kept;
  } cases[] = {
      {10, 12, {1, 2}, {1, 2, 5, 6, 7, 8, 9, 10, 11, 12}},
      {2, 3, {1, 2, 3}, {1, 2, 3}},
      {1, 4, {2}, {2}},
      {2, 5, {5}, {4, 5}},
      {0, 3, {}, {}},
      {0x8000, 5, {}, {1, 2, 3, 4, 5}},  // 32,768 and above: above any count, nothing trimmed
      {0xFFFF, 5, {}, {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    TempTree tree;
    std::vector<Base> bases = {{sub("GENERAL", 0, c.max), messages(c.n, 0, 100)}};
    for (int k : c.permanent) bases[0].msgs[static_cast<size_t>(k - 1)].permanent = true;
    packtest::write_board(tree, bases);
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    std::vector<Msg> kept;
    for (int k : c.kept) kept.push_back(bases[0].msgs[static_cast<size_t>(k - 1)]);
    expect_kept(tree, bases[0], kept, 0);
    // The trimmed messages' bodies are gone; no other file is left behind.
    EXPECT_EQ(tree.files().size(), 3 + kept.size()) << c.max << "/" << c.n;
    EXPECT_EQ(packtest::screen_text(packer::kTotalsRow),
              "Old K:     0   New K:     0   Msgs: " +
                  platform::format("%5d", static_cast<int>(kept.size())));
  }
}

TEST(PackRun, MovesBodiesBetweenEveryPairOfStorageTypes) {
  for (uint8_t from = 0; from <= 2; ++from) {
    for (uint16_t to = 0; to <= 2; ++to) {
      TempTree tree;
      std::vector<Base> bases = {{sub("GENERAL", to, 2), messages(3, from, 600)}};
      bases[0].msgs[2].text = "";                                  // an empty body
      bases[0].msgs.push_back({.text = text_of_length(1024, 'q'), .type = from});  // whole blocks
      packtest::write_board(tree, bases);
      ASSERT_EQ(packtest::pack_in_process(tree), 0) << int(from) << "->" << to;
      SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
      expect_kept(tree, bases[0], pick(bases[0].msgs, {3, 4}), to);
      std::vector<std::string> want = {"CONFIG.DAT", "DATA/GENERAL.SUB", "DATA/SUBS.DAT"};
      if (to == 2) {
        want.push_back("MSGS/GENERAL.DAT");
        // Compact: the empty body takes no block, the next one blocks 1 and 2.
        EXPECT_EQ(tree.read("MSGS/GENERAL.DAT").size(), 4096u + 3 * 512);
      } else {
        for (const Msg& m : pick(bases[0].msgs, {3, 4}))
          want.push_back(fixture::body_file(static_cast<uint8_t>(to), "GENERAL", m.serial));
      }
      std::sort(want.begin(), want.end());
      EXPECT_EQ(tree.files(), want);
    }
  }
}

TEST(PackRun, BodiesAlreadyInPlaceAreNotTouched) {
  TempTree tree;
  std::vector<Base> bases = {{sub("GENERAL", 1), messages(4, 1)}};
  packtest::write_board(tree, bases);
  auto before = packtest::snapshot(tree);
  FileOpSpy spy;
  ASSERT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_EQ(packtest::snapshot(tree), before);
  EXPECT_EQ(spy.count(FileOp::write), 0);  // nothing: the index would be written as it is
  EXPECT_EQ(packtest::screen_text(packer::kProgressRow), std::string(50, '*'));
  EXPECT_EQ(packtest::screen_text(packer::kTotalsRow), "Old K:     0   New K:     0   Msgs:     4");
  EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "DONE");
}

// Whether the listing of the data directory answers without a look at the directory: read (a name
// that is not there makes the resolution read it), then asked whether it is trusted.
bool data_directory_trusted() {
  platform::file_exists("DATA\\NO.SUCH");
  return platform::is_listed_directory("DATA");
}

std::vector<std::pair<packer::PackPoint, bool>> trusted_at;
void note_trust(packer::PackPoint point, size_t) {
  trusted_at.push_back({point, data_directory_trusted()});
}

// The run trusts the directory listings from the moment it holds the board lock to its end, at an
// error stop too, and not before: no listing is trusted once it is over.
TEST(PackRun, TrustsTheListingsFromTheLockToItsEnd) {
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "an error stop" : "a normal end");
    TempTree tree;
    std::vector<Base> bases = {{sub("GENERAL", 1), messages(3, 0)},
                               {sub("OTHER", 0), messages(2, 1)}};
    packtest::write_board(tree, bases);
    trusted_at.clear();
    packer::set_pack_point_hook(note_trust);
    int status;
    {
      FileOpSpy spy(FileOp::write, stopped ? 1 : 0);  // the first journal's plan
      status = packtest::pack_in_process(tree);
    }
    packer::set_pack_point_hook(nullptr);
    EXPECT_EQ(status, stopped ? 1 : 0);
    ASSERT_GE(trusted_at.size(), 3u);
    EXPECT_EQ(trusted_at[0], std::make_pair(packer::PackPoint::lock, false));
    for (size_t k = 1; k < trusted_at.size(); ++k)
      EXPECT_TRUE(trusted_at[k].second) << "point " << static_cast<int>(trusted_at[k].first);
    fixture::ChangeDir in(tree.root());
    EXPECT_FALSE(data_directory_trusted());
  }
}

TEST(PackRun, AnEmptyBaseStoredInBlocksGetsAnEmptyDataFile) {
  TempTree tree;
  std::vector<Base> bases = {{sub("GENERAL", 2), {}}};
  packtest::write_board(tree, bases);
  ASSERT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_EQ(tree.read("MSGS/GENERAL.DAT"), Bytes(4096, 0));
  EXPECT_EQ(tree.read("DATA/GENERAL.SUB"), fixture::index_file({}));
  EXPECT_EQ(packtest::screen_text(packer::kTotalsRow), "Old K:     0   New K:     4   Msgs:     0");
}

TEST(PackRun, ProgressGlyphsGoToTheirPositions) {
  struct Case {
    int n;
    std::vector<std::pair<int, int>> message_at;  // message m shows at position p
  } cases[] = {
      {7, {{1, 7}, {2, 14}, {3, 21}, {4, 28}, {5, 35}, {6, 42}, {7, 50}}},
      {200, {{1, 1}, {7, 1}, {8, 2}, {200, 50}}},
  };
  for (const Case& c : cases) {
    TempTree tree;
    std::vector<Base> bases = {{sub("GENERAL", 1, 300), messages(c.n, 2, 10)}};
    packtest::write_board(tree, bases);
    FileOpSpy spy;
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    // At the create of message m's body file (out of the data file's blocks into a file of its
    // own), "W" stands at its position with "*" before it (and, for the messages after the first
    // at a position, on it before the message's glyphs replaced it).
    std::vector<std::string> links;
    for (const std::string& row : spy.progress())
      if (row.find('W') != std::string::npos) links.push_back(row);
    ASSERT_EQ(links.size(), static_cast<size_t>(c.n));
    for (auto [m, p] : c.message_at) {
      const std::string& row = links[static_cast<size_t>(m - 1)];
      EXPECT_EQ(row.find('W'), static_cast<size_t>(p - 1)) << "message " << m;
      EXPECT_EQ(row.find_first_not_of('*'), static_cast<size_t>(p - 1)) << "message " << m;
    }
  }
}

// Runs the board once clean, counting file operations; then once per operation of each kind,
// failing just that one. A run that stops before the base's commit leaves every file as it was;
// one that stops after it (a failure in the finish, which is never tried again) leaves the base
// to the next run, which completes the pack; a run that goes on to the end keeps every message's
// text readable through the index.
void sweep_failures(std::vector<Base> bases, const std::vector<Msg>& kept) {
  TempTree clean;
  packtest::write_board(clean, bases);
  FileOpSpy counting;
  ASSERT_EQ(packtest::pack_in_process(clean), 0);
  std::array<int, platform::kFileOpKinds> counts{};
  for (int k = 0; k < platform::kFileOpKinds; ++k) counts[k] = counting.count(FileOp(k));
  ASSERT_GT(counts[static_cast<int>(FileOp::write)], 2);
  for (int k = 0; k < platform::kFileOpKinds; ++k) {
    for (int n = 1; n <= counts[k]; ++n) {
      TempTree tree;
      std::vector<Base> copy = bases;
      packtest::write_board(tree, copy);
      auto before = packtest::snapshot(tree);
      int status;
      {
        FileOpSpy spy(FileOp(k), n);
        status = packtest::pack_in_process(tree);
      }
      SCOPED_TRACE("failing operation " + std::to_string(n) + " of kind " + std::to_string(k));
      std::string said = packtest::screen_text(packer::kStatusRow);
      if (said == "Error writing base index") continue;  // at the commit itself
      ASSERT_TRUE(status == 0 || status == 1 || status == packer::kStatusLeftAsItWas) << status;
      if (status == 1) {
        EXPECT_EQ(packtest::screen_text(packer::kActionRow).rfind("Terminating ", 0), 0u);
        // Past the commit: its journal kept with its commit record, or the journal's removal the
        // step that failed.
        const std::string journal = "DATA/" + copy[0].sub.filename + ".JNL";
        const bool committed =
            said == "Error removing pack journal" ||
            (tree.exists(journal) &&
             packer::decode_journal(tree.read(journal)).state == packer::JournalState::committed);
        if (!committed) {
          EXPECT_EQ(packtest::snapshot(tree), before) << said;
          continue;
        }
        // Stopped after the commit: the next run finishes the base from its journal.
        ASSERT_EQ(packtest::pack_in_process(tree), 0) << said;
        Bytes index = tree.read("DATA/" + copy[0].sub.filename + ".SUB");
        ASSERT_EQ(fixture::index_count(index), static_cast<int>(kept.size())) << said;
        for (size_t i = 0; i < kept.size(); ++i)
          EXPECT_EQ(packtest::stored_text(tree, copy[0].sub.filename,
                                          fixture::read_post(index, static_cast<int>(i + 1))),
                    kept[i].text) << i;
      } else {
        Bytes index = tree.read("DATA/" + copy[0].sub.filename + ".SUB");
        // Skipped (an unreadable index), packed with a message left where it was (status 4), or
        // packed: either way no kept text is lost.
        std::vector<Msg> now = fixture::index_count(index) == static_cast<int>(kept.size())
                                   ? kept : copy[0].msgs;
        for (size_t i = 0; i < now.size(); ++i)
          EXPECT_EQ(packtest::stored_text(tree, copy[0].sub.filename,
                                          fixture::read_post(index, static_cast<int>(i + 1))),
                    now[i].text) << i;
      }
    }
  }
}

TEST(PackRun, AFailureBeforeTheCommitLeavesTheBaseAsItWas) {
  {
    SCOPED_TRACE("into blocks");
    std::vector<Msg> msgs = messages(2, 0);
    auto more = messages(2, 1, 1300);
    auto blocks = messages(2, 2, 900);
    msgs.insert(msgs.end(), more.begin(), more.end());
    msgs.insert(msgs.end(), blocks.begin(), blocks.end());
    std::vector<Base> bases = {{sub("GENERAL", 2, 5), msgs}};
    std::vector<Base> numbered = bases;
    TempTree scratch;
    packtest::write_board(scratch, numbered);
    sweep_failures(bases, pick(numbered[0].msgs, {2, 3, 4, 5, 6}));
  }
  {
    SCOPED_TRACE("into files of a subdirectory");
    std::vector<Msg> msgs = messages(3, 2, 1500);
    auto files = messages(2, 0, 80);
    msgs.insert(msgs.end(), files.begin(), files.end());
    std::vector<Base> bases = {{sub("LOCAL", 1, 4), msgs}};
    std::vector<Base> numbered = bases;
    TempTree scratch;
    packtest::write_board(scratch, numbered);
    sweep_failures(bases, pick(numbered[0].msgs, {2, 3, 4, 5}));
  }
}

TEST(PackRun, BasesItCannotPackSafelyAreLeftAsTheyWere) {
  struct Case {
    const char* status;
    Base base;
  };
  // A chain that loops, whose data file cannot be kept: every name STEM.D01-.D99 is taken.
  std::vector<Msg> looping = messages(2, 2);
  looping[1].blocks = {5, 6};
  std::vector<Case> cases = {
      {"Base skipped: bad file name", {sub("", 2), {}}},
      {"Base skipped: bad file name", {sub(".", 2), {}}},
      {"Base skipped: bad file name", {sub("..", 2), {}}},
      {"Base skipped: bad file name", {sub("..\\OUT", 2), {}}},
      {"Base skipped: bad file name", {sub("SUB/X", 2), {}}},
      {"Base skipped: bad file name", {sub("C:X", 2), {}}},
      {"Base skipped: bad storage type", {sub("GENERAL", 3, 1), messages(3, 0)}},
      {"Base skipped: too large for data file",
       {sub("GENERAL", 2, 1), {{.text = "trimmed", .type = 0},
                               {.text = text_of_length(2047 * 512 + 1, 'a'), .type = 0}}}},
      {"Base skipped: no name left for damaged data file", {sub("GENERAL", 2, 2), looping}},
  };
  for (Case& c : cases) {
    TempTree tree;
    std::vector<Base> bases = {c.base, {sub("NEXT", 1, 1), messages(2, 1)}};
    packtest::write_board(tree, bases);
    if (bases[0].sub.filename == "..\\OUT") tree.write("OUT.SUB", fixture::index_file({}));
    if (c.base.msgs == looping) {
      Bytes data = tree.read("MSGS/GENERAL.DAT");
      fixture::put16(data, 2 * 6, 5);  // block 6 leads back to 5
      tree.write("MSGS/GENERAL.DAT", data);
      for (int n = 1; n <= 99; ++n)
        tree.write(platform::format("MSGS/GENERAL.D%02d", n), "the sysop's");
    }
    auto before = packtest::snapshot(tree);
    FileOpSpy spy;
    ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas) << c.status;
    EXPECT_TRUE(spy.saw_status(c.status)) << c.status;
    // Nothing changed but the next base, which the run went on to trim.
    auto after = packtest::snapshot(tree);
    EXPECT_EQ(fixture::index_count(after["DATA/NEXT.SUB"]), 1);
    before.erase(fixture::body_file(1, "NEXT", bases[1].msgs[0].serial));
    before["DATA/NEXT.SUB"] = after["DATA/NEXT.SUB"];
    EXPECT_EQ(after, before) << c.status;
  }
}

TEST(PackRun, ADamagedIndexIsLeftAndNothingOfItReachesTheNextBase) {
  TempTree tree;
  std::vector<Base> bases = {{sub("BIG", 0), messages(20, 0, 10)},
                             {sub("BROKEN", 0), messages(3, 0, 10)},
                             {sub("SMALL", 0, 0), messages(1, 0, 10)}};
  packtest::write_board(tree, bases);
  Bytes broken = tree.read("DATA/BROKEN.SUB");
  broken[85] = 30;  // more messages than records
  tree.write("DATA/BROKEN.SUB", broken);
  FileOpSpy spy;
  ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
  EXPECT_TRUE(spy.saw_status("Base skipped: damaged index"));
  EXPECT_EQ(tree.read("DATA/BROKEN.SUB"), broken);
  Bytes small = tree.read("DATA/SMALL.SUB");
  EXPECT_EQ(fixture::index_count(small), 0);
  EXPECT_EQ(fixture::read_post(small, 1).serial, bases[2].msgs[0].serial);  // stale, in place
  EXPECT_FALSE(tree.exists(fixture::body_file(0, "", bases[2].msgs[0].serial)));
}

TEST(PackRun, MessagesItCannotMoveSafelyStayWhereTheyAre) {
  TempTree tree;
  // Message 2 would be written as file 1, which message 1 (already a file) still needs: it stays
  // in the old data file, which is therefore kept as it is. Message 3's chain runs past the end
  // of the data file: it moves, with what the file holds of it (nothing).
  std::vector<Base> bases = {{sub("GENERAL", 0),
                              {{.text = "in its own file", .type = 0, .serial = 1},
                               {.text = "in blocks", .type = 2, .serial = 1},
                               {.text = "cut off", .type = 2, .serial = 3, .blocks = {30}},
                               {.text = "moves out", .type = 2, .serial = 4}}}};
  packtest::write_board(tree, bases);
  Bytes data = tree.read("MSGS/GENERAL.DAT");
  data.resize(4096 + 512 * 3);  // block 30 is not there
  tree.write("MSGS/GENERAL.DAT", data);
  FileOpSpy spy;
  ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
  EXPECT_TRUE(spy.saw_status("Message 2 left: name in use"));
  EXPECT_TRUE(spy.saw_status("Message 3 repaired: 0 bytes kept"));
  EXPECT_EQ(tree.read("MSGS/GENERAL.DAT"), data);
  EXPECT_FALSE(tree.exists("MSGS/GENERAL.D01")) << "the old data file stays: nothing to keep";
  Bytes index = tree.read("DATA/GENERAL.SUB");
  EXPECT_EQ(fixture::read_post(index, 2).type, 2);
  EXPECT_EQ(fixture::read_post(index, 3).type, 0);
  EXPECT_EQ(tree.read("MSGS/3"), Bytes{});
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/1")), "in its own file");
  EXPECT_EQ(fixture::read_post(index, 4).type, 0);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/4")), "moves out");
}

// A base of one message whose chain loops (block 9 leads back to 7); its data file's bytes.
Bytes write_looping_board(const TempTree& tree, std::vector<Base>& bases) {
  bases = {{sub("GENERAL", 2), {{.text = text_of_length(1100, 'a'), .type = 2,
                                 .blocks = {7, 3, 9}}}}};
  packtest::write_board(tree, bases);
  Bytes data = tree.read("MSGS/GENERAL.DAT");
  fixture::put16(data, 2 * 9, 7);
  tree.write("MSGS/GENERAL.DAT", data);
  return data;
}

TEST(PackRun, ALoopingChainEndsWhereItComesBack) {
  TempTree tree;
  std::vector<Base> bases;
  const Bytes data = write_looping_board(tree, bases);
  ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
  expect_kept(tree, bases[0], bases[0].msgs, 2);
  EXPECT_EQ(tree.read("MSGS/GENERAL.D01"), data) << "the damaged data file, kept";
}

// A base given up after its damaged data file was kept under a second name: the undo deletes that
// name, and where it cannot (here a directory has taken it), the name is left and told, beside the
// line that says why the base was skipped.
const TempTree* changed_tree = nullptr;
TEST(PackRun, ADamagedDataFilesCopyThatTheUndoCannotDeleteIsTold) {
  TempTree tree;
  std::vector<Base> bases;
  const Bytes data = write_looping_board(tree, bases);
  changed_tree = &tree;
  packer::set_pack_point_hook([](packer::PackPoint point, size_t) {
    if (point != packer::PackPoint::built) return;
    // The index written under the pack, and the kept copy's name taken by a directory.
    Bytes now = changed_tree->read("DATA/GENERAL.SUB");
    now.push_back(0);
    changed_tree->write("DATA/GENERAL.SUB", now);
    std::filesystem::remove(changed_tree->path("MSGS/GENERAL.D01"));
    changed_tree->write("MSGS/GENERAL.D01/held", "x");
  });
  ::testing::internal::CaptureStderr();
  const int status = packtest::pack_in_process(tree);
  std::string err = ::testing::internal::GetCapturedStderr();
  packer::set_pack_point_hook(nullptr);
  EXPECT_EQ(status, packer::kStatusLeftAsItWas);
  EXPECT_EQ(tree.read("MSGS/GENERAL.DAT"), data) << "the base as it was";
  EXPECT_NE(err.find("base 1 (Base GENERAL, GENERAL): Base skipped: changed during the pack"),
            std::string::npos) << err;
  EXPECT_NE(err.find("base 1 (Base GENERAL, GENERAL): the damaged data file's copy is left: "
                     "MSGS\\GENERAL.D01 (MSGS/GENERAL.D01): Is a directory"),
            std::string::npos) << err;
}

TEST(PackRun, AnOldDataFileNoKeptMessageUses) {
  struct Case {
    uint16_t target;
    bool data_file_after;
    const char* totals;
  } cases[] = {
      // Replaced by the new data file in one step, and counted.
      {2, true, "Old K:    10   New K:     5   Msgs:     1"},
      // Deleted, and counted: no kept message is left in it, and a pack frees its blocks.
      {0, false, "Old K:    10   New K:     0   Msgs:     1"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    std::vector<Base> bases = {{sub("GENERAL", c.target, 1),
                                {{.text = "gone", .type = 2}, {.text = "kept", .type = 0}}}};
    bases[0].junk = {{{3, 4, 5, 6, 7, 8, 9, 10, 11}, "old"}};
    packtest::write_board(tree, bases);
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    ASSERT_EQ(tree.exists("MSGS/GENERAL.DAT"), c.data_file_after);
    expect_kept(tree, bases[0], {bases[0].msgs[1]}, c.target);
    EXPECT_EQ(packtest::screen_text(packer::kTotalsRow), c.totals);
  }
}

TEST(PackRun, ErrorStopsSayWhyAndExitOne) {
  {
    TempTree tree;
    std::vector<Base> bases = {{sub("FIRST", 1), messages(2, 0)},
                               {sub("MISSING", 1), {}},
                               {sub("LAST", 1), messages(2, 0)}};
    packtest::write_board(tree, bases);
    std::filesystem::remove(tree.path("DATA/MISSING.SUB"));
    auto before = packtest::snapshot(tree);
    EXPECT_EQ(packtest::pack_in_process(tree), 1);
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "Error in Opening Current Base data file");
    EXPECT_EQ(packtest::screen_text(packer::kActionRow), "Terminating Program");
    expect_kept(tree, bases[0], bases[0].msgs, 1);  // bases before it are complete
    EXPECT_EQ(tree.read("DATA/LAST.SUB"), before["DATA/LAST.SUB"]);
  }
  struct Case {
    const char* remove;
    const char* status;
  } cases[] = {{"CONFIG.DAT", "CONFIG.DAT NOT FOUND."},
               {"DATA/SUBS.DAT", "DATA\\SUBS.DAT NOT FOUND."}};
  for (const Case& c : cases) {
    TempTree tree;
    std::vector<Base> bases;
    packtest::write_board(tree, bases);
    std::filesystem::remove(tree.path(c.remove));
    EXPECT_EQ(packtest::pack_in_process(tree), 1);
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), c.status);
    EXPECT_EQ(packtest::screen_text(packer::kActionRow), "Terminating Program");
  }
  // A read that fails is no empty file: the run stops there, with the read's reason, and packs
  // nothing (a base that the empty table would have passed over is left as it is).
  struct Unread {
    int read;  // the read that fails: CONFIG.DAT's is the first, SUBS.DAT's the second
    const char* status;
    const char* line;
  } unread[] = {{1, "CONFIG.DAT NOT FOUND.", "CONFIG.DAT: Input/output error"},
                {2, "DATA\\SUBS.DAT NOT FOUND.",
                 "DATA\\SUBS.DAT (DATA/SUBS.DAT): Input/output error"}};
  for (const Unread& c : unread) {
    SCOPED_TRACE(c.line);
    TempTree tree;
    std::vector<Base> bases = {{sub("GENERAL", 0, 1), messages(3, 2)}};
    packtest::write_board(tree, bases);
    auto before = packtest::snapshot(tree);
    int status;
    ::testing::internal::CaptureStderr();
    {
      FileOpSpy spy(FileOp::read, c.read);
      status = packtest::pack_in_process(tree);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(platform::program_name()) + ": " + c.line + "\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), c.status);
    EXPECT_EQ(packtest::screen_text(packer::kActionRow), "Terminating Program");
    EXPECT_EQ(packtest::snapshot(tree), before);
  }
  {
    // A kept message in blocks whose data file is not there.
    TempTree tree;
    std::vector<Base> bases = {{sub("GENERAL", 0), messages(1, 2)}};
    packtest::write_board(tree, bases);
    std::filesystem::remove(tree.path("MSGS/GENERAL.DAT"));
    auto before = packtest::snapshot(tree);
    EXPECT_EQ(packtest::pack_in_process(tree), 1);
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "File not found as expected");
    EXPECT_EQ(packtest::screen_text(packer::kActionRow), "Terminating program");
    EXPECT_EQ(packtest::snapshot(tree), before);
  }
}

// Every stop says what it failed on: its own text on the status row, the file and the system's
// reason on the row below it (cut to fit) and in its line on standard error, for the stops of a
// base's pack and for those of a journal left by a cut-off pack, which say why the journal is not
// carried out.
TEST(PackRun, EveryStopSaysTheFileAndTheReasonItStoppedOn) {
  // A plan for GENERAL as the pack would write it for its files as they are now, or for other
  // files (`fits` false), or for another base.
  auto journal = [](const TempTree& tree, bool fits, const char* stem = "GENERAL") {
    fixture::ChangeDir in(tree.root());
    packer::JournalPlan plan{.target = 1, .stem = stem};
    if (fits) {
      Bytes index = tree.read("DATA/GENERAL.SUB");
      plan.old_index = index;
      plan.old_index_size = static_cast<uint32_t>(index.size());
    }
    size_t plan_bytes = 0;
    ASSERT_FALSE(packer::write_plan("DATA\\GENERAL.JNL", plan, plan_bytes));
  };
  auto data_file_a_directory = [](const TempTree& tree) {
    std::filesystem::remove(tree.path("MSGS/GENERAL.DAT"));
    tree.write("MSGS/GENERAL.DAT/IN", Bytes{1});
  };
  const std::string general = "base 1 (Base GENERAL, GENERAL): ";
  const std::string jnl = "journal DATA\\GENERAL.JNL (DATA/GENERAL.JNL)";
  struct Case {
    const char* what;
    uint8_t type;  // GENERAL's messages'
    std::function<void(const TempTree&)> damage;
    int fail_make_directory;  // the n-th made fails (0: none)
    std::string status, detail, line;
  } cases[] = {
      {"no index", 0, [](const TempTree& t) { std::filesystem::remove(t.path("DATA/GENERAL.SUB")); },
       0, "Error in Opening Current Base data file", "DATA\\GENERAL.SUB: No such file or directory",
       general + "Error in Opening Current Base data file: DATA\\GENERAL.SUB (DATA/GENERAL.SUB): "
                 "No such file or directory"},
      {"a data file that is a directory, bodies in files", 0, data_file_a_directory, 0,
       "File not found as expected", "MSGS\\GENERAL.DAT: Is a directory",
       general + "File not found as expected: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT): Is a directory"},
      {"a data file that is a directory, bodies in blocks", 2, data_file_a_directory, 0,
       "File not found as expected", "MSGS\\GENERAL.DAT: Is a directory",
       general + "File not found as expected: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT): Is a directory"},
      {"no data file, bodies in blocks", 2,
       [](const TempTree& t) { std::filesystem::remove(t.path("MSGS/GENERAL.DAT")); }, 0,
       "File not found as expected", "MSGS\\GENERAL.DAT: No such file or directory",
       general + "File not found as expected: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT): No such file "
                 "or directory"},
      {"the base's directory cannot be made", 2, nullptr, 1, "Error creating message directory",
       "MSGS\\GENERAL: Input/output error",
       general + "Error creating message directory: MSGS\\GENERAL (MSGS/GENERAL): Input/output error"},
      {"a journal that cannot be read", 0,
       [](const TempTree& t) { t.write("DATA/GENERAL.JNL/IN", Bytes{1}); }, 0,
       "Base 1: interrupted pack not finished", "DATA\\GENERAL.JNL: Is a directory",
       general + "interrupted pack not finished: " + jnl + " cannot be read: Is a directory"},
      {"a journal of another base", 0, [&](const TempTree& t) { journal(t, true, "OTHER"); }, 0,
       "Base 1: interrupted pack not finished",
       "DATA\\GENERAL.JNL was written for base file name...",
       general + "interrupted pack not finished: " + jnl +
           " was written for base file name OTHER"},
      {"a journal that cannot be checked", 0,
       [&](const TempTree& t) {
         journal(t, true);
         data_file_a_directory(t);
       },
       0, "Base 1: interrupted pack not finished", "MSGS\\GENERAL.DAT: Is a directory",
       general + "interrupted pack not finished: " + jnl +
           " cannot be checked against the base's files: MSGS\\GENERAL.DAT (MSGS/GENERAL.DAT): "
           "Is a directory"},
      {"a journal that does not match", 0, [&](const TempTree& t) { journal(t, false); }, 0,
       "Base 1: journal does not match, left alone",
       "DATA\\GENERAL.SUB (DATA/GENERAL.SUB) is not as t...",
       general + jnl + " does not match the base's files (DATA\\GENERAL.SUB (DATA/GENERAL.SUB) is "
                       "not as the pack found it); left alone, kept as DATA\\GENERAL.J01 "
                       "(DATA/GENERAL.J01)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    std::vector<Base> bases = {{sub("GENERAL", 1, 1), messages(2, c.type)},
                               {sub("LOCAL", 1), messages(1, 2)}};
    packtest::write_board(tree, bases);
    if (c.damage) c.damage(tree);
    ::testing::internal::CaptureStderr();
    int status = 0;
    {
      FileOpSpy spy(FileOp::make_directory, c.fail_make_directory);
      status = packtest::pack_in_process(tree);
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), c.status);
    EXPECT_EQ(packtest::screen_text(packer::kStatusDetailRow), c.detail);
    EXPECT_EQ(err, ": " + c.line + "\n");  // in-process, the program has no name
  }
}

}  // namespace

TEST(PackRun, ANewBodyFileNeverGoesOverAnotherBasesBody) {
  TempTree tree;
  // OTHER keeps its body as file 7 of the shared message directory; GENERAL's message with
  // serial 7 would be written there when it moves out of its data file.
  std::vector<Base> bases = {{sub("OTHER", 0), {{.text = "other base's body", .type = 0,
                                                 .serial = 7}}},
                             {sub("GENERAL", 0), {{.text = "from blocks", .type = 2, .serial = 7},
                                                  {.text = "moves", .type = 2, .serial = 8}}}};
  packtest::write_board(tree, bases);
  FileOpSpy spy;
  ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
  EXPECT_TRUE(spy.saw_status("Message 1 left: name in use"));
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/7")), "other base's body");
  Bytes index = tree.read("DATA/GENERAL.SUB");
  EXPECT_EQ(fixture::read_post(index, 1).type, 2);
  EXPECT_EQ(packtest::stored_text(tree, "GENERAL", fixture::read_post(index, 1)), "from blocks");
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/8")), "moves");
}

// A type 0 name that another base's index uses is that base's, even while its file is missing: a
// message moving into type 0 does not take it (the other message would get this one's text).
TEST(PackRun, ANewBodyFileNeverTakesANameAnotherBasesIndexUses) {
  TempTree tree;
  std::vector<Base> bases = {{sub("GENERAL", 0), {{.text = "from blocks", .type = 2, .serial = 7}}},
                             {sub("OTHER", 0), {{.text = "lost before", .type = 0, .serial = 7}}}};
  packtest::write_board(tree, bases);
  std::filesystem::remove(tree.path("MSGS/7"));
  // Both bases are built one after the other (one group), no file operation between them for the
  // status row to be seen at: the message's note says it.
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                "base 1 (Base GENERAL, GENERAL): Message 1 left: name in use: MSGS\\7"),
            std::string::npos);
  EXPECT_FALSE(tree.exists("MSGS/7"));
  Bytes index = tree.read("DATA/GENERAL.SUB");
  EXPECT_EQ(fixture::read_post(index, 1).type, 2);
  EXPECT_EQ(packtest::stored_text(tree, "GENERAL", fixture::read_post(index, 1)), "from blocks");
}

namespace {

std::vector<std::string> opened;  // each open, in order: its host path
void note_opens(const platform::FileEvent& e) {
  if (e.op == platform::FileOp::open) opened.emplace_back(e.path);
}

}  // namespace

// While another base's index cannot be read, nobody knows which type 0 body files it names: a base
// whose old body file of type 0 would go is skipped, with the index's file and the system's
// reason, and nothing of it is deleted; the next run, the index readable, packs it.
TEST(PackRun, ABaseWhoseBodyAnUnreadableIndexMayNameIsSkippedWithTheReason) {
  TempTree tree;
  std::vector<Base> bases = {{sub("GENERAL", 1), {{.text = "moves out of the shared directory",
                                                   .type = 0, .serial = 7}}},
                             {sub("OTHER", 0), {{.text = "stays", .type = 0, .serial = 9}}}};
  packtest::write_board(tree, bases);
  // Which open is the first of OTHER's index (the start's read of every base's names).
  opened.clear();
  platform::set_file_observer(note_opens);
  {
    FileOpSpy counting;
    TempTree copy;
    packtest::write_board(copy, bases);
    ASSERT_EQ(packtest::pack_in_process(copy), 0);
  }
  platform::set_file_observer(nullptr);
  int other_index = 0;
  for (size_t k = 0; k < opened.size() && other_index == 0; ++k)
    if (opened[k].ends_with("DATA/OTHER.SUB")) other_index = static_cast<int>(k) + 1;
  ASSERT_GT(other_index, 0);
  const auto before = packtest::snapshot(tree);
  ::testing::internal::CaptureStderr();
  int status;
  {
    FileOpSpy spy(platform::FileOp::open, other_index);
    status = packtest::pack_in_process(tree);
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, packer::kStatusLeftAsItWas);
  EXPECT_NE(err.find("base 1 (Base GENERAL, GENERAL): Base skipped: index of base 2 cannot be "
                     "read: DATA\\OTHER.SUB (DATA/OTHER.SUB): Input/output error; it may name "
                     "this base's message files"),
            std::string::npos)
      << err;
  auto after = packtest::snapshot(tree);
  EXPECT_EQ(after.count("MSGS/7"), 1u) << "the shared directory's file was deleted";
  EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
  EXPECT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
  EXPECT_FALSE(tree.exists("MSGS/7"));
}
