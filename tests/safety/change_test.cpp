// A base written to while it is packed, as a node of the BBS still up would: a message posted the
// BBS's way (its body, then its record, then the count), or the data file rewritten (a message's
// text edited in its blocks), at each point of the base's pack. The pack gives that base up as it
// was ("Base skipped: changed during the pack", exit status 4), no message of the old or the new
// state is lost, and the next run packs it. And what the data file's sum sees where its stamp
// cannot: a table changed, a block in use written within the clock's step.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cctype>
#include <filesystem>

#include "packer/base_snapshot.h"
#include "packer/pack_points.h"
#include "platform/file_stamp.h"
#include "tests/safety/mixed_board.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;
using packer::PackPoint;

namespace {

// Packs the tree in this process; `saw_skip`: the status row said a base changed during the pack.
int pack_seeing_skip(const TempTree& tree, bool& saw_skip) {
  packtest::FileOpSpy spy;
  int status = packtest::pack_in_process(tree);
  saw_skip = spy.saw_status("Base skipped: changed during the pack");
  return status;
}

std::string text(size_t n, char seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(seed + i % 21);
  return s;
}

// A new message, posted into the base's own storage type: body first, then its record, then the
// index's count.
void post(const TempTree& tree, Base& base) {
  const std::string& stem = base.sub.filename;
  packtest::Msg m{.text = text(800, 'P'), .type = static_cast<uint8_t>(base.sub.storage_type),
                  .serial = 900};
  fixture::Post record{.title = "Re: " + m.text.substr(0, 20), .serial = m.serial, .type = m.type,
                       .stored_as = m.serial};
  if (m.type == 2) {
    std::string rel = "MSGS/" + stem + ".DAT";
    Bytes data = packtest::read_file(tree, rel);
    if (data.size() < 4096) data.resize(4096, 0);
    for (uint16_t n = 1; m.blocks.size() < m.text.size() / 512 + 1; ++n)
      if (fixture::table_entry(data, n) == 0) m.blocks.push_back(n);
    for (size_t k = 0; k < m.blocks.size(); ++k) {
      size_t at = 4096 + 512 * size_t{m.blocks[k]};
      if (data.size() < at + 512) data.resize(at + 512, 0);
      std::string part = m.text.substr(512 * k, 512);
      std::copy(part.begin(), part.end(), data.begin() + static_cast<long>(at));
      if (part.size() < 512) data[at + part.size()] = 0x1A;
      fixture::put16(data, 2 * m.blocks[k], k + 1 < m.blocks.size() ? m.blocks[k + 1] : 0xFFFF);
    }
    record.stored_as = m.blocks[0];
    tree.write(rel, data);
  } else {
    fixture::write_body_file(tree, m.type, stem, m.serial, m.text);
  }
  std::string rel = "DATA/" + stem + ".SUB";
  Bytes index = tree.read(rel);
  int n = fixture::index_count(index);
  Bytes rec = fixture::post_record(record);
  if (index.size() < 100 * size_t(n + 2)) index.resize(100 * size_t(n + 2));
  std::copy(rec.begin(), rec.end(), index.begin() + 100 * (n + 1));
  fixture::put16(index, 85, static_cast<uint16_t>(n + 1));
  tree.write(rel, index);
  base.msgs.push_back(m);
}

// The text of the base's first message in blocks edited in place, the data file written anew.
void edit_in_blocks(const TempTree& tree, Base& base) {
  std::string rel = "MSGS/" + base.sub.filename + ".DAT";
  Bytes data = tree.read(rel);
  for (packtest::Msg& m : base.msgs) {
    if (m.type != 2) continue;
    // Past the first 20 characters, which the record's title repeats.
    for (size_t i = 20; i < m.text.size(); ++i) {
      char c = m.text[i];
      m.text[i] = static_cast<char>(std::islower(c) ? std::toupper(c) : std::tolower(c));
    }
    for (size_t k = 0; k < m.blocks.size(); ++k) {
      std::string part = m.text.substr(512 * k, 512);
      std::copy(part.begin(), part.end(), data.begin() + 4096 + 512 * long{m.blocks[k]});
    }
    break;
  }
  tree.write(rel, data);
}

struct Change {
  const char* what;
  void (*apply)(const TempTree&, Base&);
};
const Change kChanges[] = {{"a message posted", post}, {"the data file rewritten", edit_in_blocks}};

// The change to make, and when.
struct Plan {
  PackPoint point;
  size_t base;
  const Change* change;
  const TempTree* tree;
  Base* changed;
  bool done;
} plan;

void change_hook(PackPoint point, size_t base) {
  if (plan.done || point != plan.point || base != plan.base) return;
  plan.done = true;
  plan.change->apply(*plan.tree, *plan.changed);
}

struct Point {
  const char* name;
  PackPoint point;
};
const Point kPoints[] = {{"planned", PackPoint::planned},     {"journaled", PackPoint::journaled},
                         {"building", PackPoint::building},   {"built", PackPoint::built},
                         {"committed", PackPoint::committed}};

TEST(ChangedUnderThePack, TheBaseIsLeftAsTheChangeLeftItAndPackedByTheNextRun) {
  auto in_memory = safetytest::trees_in_memory();
  int cases = 0;
  // Into blocks (its data file rebuilt), into files (its data file dropped), and a base already in
  // place, whose index alone is written back.
  for (size_t b : {size_t{0}, size_t{1}, size_t{3}}) {
    for (const Change& change : kChanges) {
      for (const Point& at : kPoints) {
        std::vector<Base> bases = safetytest::mixed_board();
        bool in_place = bases[b].sub.filename == "INPLACE";
        if (in_place && (at.point == PackPoint::committed || change.apply == edit_in_blocks))
          continue;  // no commit record, no data file
        SCOPED_TRACE(bases[b].sub.filename + ": " + change.what + " when " + at.name);
        TempTree tree;
        safetytest::write_mixed_board(tree);
        plan = {at.point, b, &change, &tree, &bases[b], false};
        packer::set_pack_point_hook(change_hook);
        bool saw_skip = false;
        int status = pack_seeing_skip(tree, saw_skip);
        packer::set_pack_point_hook(nullptr);
        ASSERT_TRUE(plan.done);
        EXPECT_EQ(status, 4);
        EXPECT_TRUE(saw_skip);
        EXPECT_EQ(safetytest::side_files(tree), std::vector<std::string>{});
        // Every base whole, the changed one with every message it had and the new state.
        EXPECT_EQ(safetytest::whole_bases(tree, bases), "");
        Bytes index = tree.read("DATA/" + bases[b].sub.filename + ".SUB");
        EXPECT_EQ(fixture::index_count(index), static_cast<int>(bases[b].msgs.size()));
        ASSERT_EQ(packtest::pack_in_process(tree), 0) << packtest::screen_text(17);
        EXPECT_EQ(safetytest::whole_bases(tree, bases), "");
        index = tree.read("DATA/" + bases[b].sub.filename + ".SUB");
        EXPECT_EQ(fixture::index_count(index),
                  static_cast<int>(safetytest::kept_messages(bases[b]).size()));
        ++cases;
        if (HasFailure()) return;
      }
    }
  }
  std::printf("[ changes ] %d bases changed under their pack, none lost a message\n", cases);
}

// A body file changed while its base is packed: one the pack moves by a copy (its bytes read) or
// by a link (its old name deleted at the clean-up), or one of a trimmed message (deleted), gives
// the base up as the change left it; one that stays where it is (the new index names it as it is)
// is not the pack's to look at: the base is packed, the change kept.
TEST(ChangedUnderThePack, ABodyFileThePackReadsLinksOrDeletesIsChecked) {
  auto in_memory = safetytest::trees_in_memory();
  auto base_of = [](const char* stem, uint16_t target, uint16_t max_msgs) {
    return Base{.sub = {.name = stem, .filename = stem, .max_msgs = max_msgs,
                        .storage_type = target}};
  };
  struct Case {
    const char* what;
    Base base;
    uint32_t changed;  // the serial (and stored-as number) of the body file changed
    bool given_up;
  } cases[] = {
      {"copied into blocks", base_of("COPIED", 2, 10), 2, true},
      {"linked into the base's directory", base_of("LINKED", 1, 10), 2, true},
      {"of a trimmed message", base_of("TRIMMED", 0, 2), 1, true},
      {"staying where it is", base_of("STAYING", 0, 2), 2, false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t serial : {1u, 2u, 3u})
      c.base.msgs.push_back({.text = text(300 + serial, 'a'), .type = 0, .serial = serial});
    // A base after it, whose pack shows what the screen said of the first (at its first file).
    Base after = base_of("AFTER", 1, 10);
    after.msgs.push_back({.text = "after", .type = 0, .serial = 9});
    std::vector<Base> bases = {c.base, after};
    TempTree tree;
    packtest::write_board(tree, bases);
    static const TempTree* changed_tree;
    static std::string changed_file;
    changed_tree = &tree;
    changed_file = fixture::body_file(0, c.base.sub.filename, c.changed);
    tree.write(changed_file + ".kept", "edited while the base was packed");
    // Replaced under its name, as an editor saving a file does.
    packer::set_pack_point_hook([](PackPoint point, size_t) {
      if (point != PackPoint::built) return;
      changed_tree->write(changed_file + ".new", "edited while the base was packed");
      std::filesystem::rename(changed_tree->path(changed_file + ".new"),
                              changed_tree->path(changed_file));
    });
    bool saw_skip = false;
    int status = pack_seeing_skip(tree, saw_skip);
    packer::set_pack_point_hook(nullptr);
    EXPECT_EQ(saw_skip, c.given_up);
    EXPECT_EQ(status, c.given_up ? 4 : 0);
    EXPECT_EQ(tree.read(changed_file), tree.read(changed_file + ".kept"));
    EXPECT_EQ(safetytest::side_files(tree), std::vector<std::string>{});
    Bytes index = tree.read("DATA/" + c.base.sub.filename + ".SUB");
    EXPECT_EQ(fixture::index_count(index), c.given_up ? 3 : 2);
  }
}

}  // namespace

// A body file moving into blocks is looked at by the plan (its length: a body too large for a
// section skips its base there) and read by the build without a look of its own: written between
// the two, whether it comes short of that look, longer, or the same length, the base is given up
// as the change left it, and the next run packs it.
TEST(ChangedUnderThePack, ABodyFileWrittenBetweenThePlanAndItsReadGivesTheBaseUp) {
  struct Case {
    const char* what;
    size_t length;  // of the body as written under the pack
  } cases[] = {{"shorter", 100}, {"longer", 700}, {"the same length", 302}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Base base{.sub = {.name = "INTO", .filename = "INTO", .max_msgs = 10, .storage_type = 2}};
    for (uint32_t serial : {1u, 2u, 3u})
      base.msgs.push_back({.text = text(300 + serial, 'a'), .type = 0, .serial = serial});
    std::vector<Base> bases = {base};
    TempTree tree;
    packtest::write_board(tree, bases);
    static const TempTree* changed_tree;
    static std::string changed_file;
    static size_t changed_length;
    changed_tree = &tree;
    changed_file = fixture::body_file(0, "INTO", 2);
    changed_length = c.length;
    packer::set_pack_point_hook([](PackPoint point, size_t) {
      if (point != PackPoint::journaled) return;
      changed_tree->write(changed_file, text(changed_length, 'z'));
    });
    bool saw_skip = false;
    int status = pack_seeing_skip(tree, saw_skip);
    packer::set_pack_point_hook(nullptr);
    EXPECT_TRUE(saw_skip);
    EXPECT_EQ(status, 4);
    EXPECT_EQ(tree.read(changed_file), fixture::bytes_of(text(c.length, 'z')));
    EXPECT_EQ(safetytest::side_files(tree), std::vector<std::string>{});
    EXPECT_EQ(fixture::index_count(tree.read("DATA/INTO.SUB")), 3);
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    Bytes index = tree.read("DATA/INTO.SUB");
    EXPECT_EQ(fixture::read_post(index, 2).type, 2) << "packed by the next run";
  }
}

namespace {

// A board of one base stored in blocks, BLK, of four messages, made the current directory, and the
// base's snapshot taken before its index is read.
struct BlocksBoard {
  TempTree tree;
  fixture::ChangeDir in{written(tree)};
  const packer::BaseFiles files = packer::base_files("DATA\\", "MSGS\\", "BLK");
  packer::BaseSnapshot snapshot;
  BlocksBoard() { packer::snapshot_before_reading(snapshot, files); }
  static std::filesystem::path written(const TempTree& tree) {
    std::vector<Base> bases = {{packtest::sub("BLK", 2), {}}};
    for (int m = 0; m < 4; ++m) bases[0].msgs.push_back({.text = text(300, 'a' + m)});
    packtest::write_board(tree, bases);
    return tree.root();
  }
  // One bit of a file of the board turned, as a write under the pack leaves it.
  void change(const std::string& file, size_t at) const {
    Bytes bytes = tree.read(file);
    bytes[at] ^= 0x01;
    tree.write(file, bytes);
  }
};

}  // namespace

// What the data file's sum sees where its stamp cannot (a write in the same step of a coarse
// clock, the stamp taken again as if it had not moved): a table changed after the plan, whether
// or not the data file was written recently; and a write into a block in use alone, of a data
// file written within the clock's step of the look (its blocks then summed at the last look).
TEST(ChangedUnderThePack, TheDataFileSumSeesATableChangeAndAWriteIntoABlockInUse) {
  struct Case {
    const char* what;
    size_t at;     // the byte changed
    bool recent;   // the data file written within the clock's step of the snapshot
  } cases[] = {
      {"a table entry", 2 * 3, false},
      {"a table entry, the file written recently", 2 * 3, true},
      {"a block in use, the file written recently", 4096 + 512 * 2 + 7, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlocksBoard board;
    const packer::BaseFiles& files = board.files;
    packer::BaseSnapshot& snapshot = board.snapshot;
    packer::snapshot_index(snapshot, files, board.tree.read("DATA/BLK.SUB"));
    ASSERT_TRUE(snapshot.data_sum_known);
    EXPECT_EQ(snapshot.data_recent, true) << "the board was written just now";
    snapshot.data_recent = c.recent;
    platform::Failure what;
    ASSERT_EQ(packer::check_base_unchanged(snapshot, files, packer::BaseLook::whole, what),
              packer::BaseCheck::unchanged);
    board.change("MSGS/BLK.DAT", c.at);
    snapshot.data_file = platform::file_stamp(files.data_file);  // as a coarse clock leaves it
    EXPECT_EQ(packer::check_base_unchanged(snapshot, files, packer::BaseLook::whole, what),
              packer::BaseCheck::changed);
    EXPECT_NE(what.file.find("BLK.DAT"), std::string::npos) << what.file;
  }
}

// Files last written well before the look, on a local disk: their stamps show every write, so a
// later look does not read their bytes again, and a write is still seen by the stamp it moves
// (the index's records, the data file's table). Files just written are summed and read again.
TEST(ChangedUnderThePack, AnOldStampOnALocalDiskIsProofAndAWriteMovesIt) {
  struct Case {
    const char* what;
    const char* file;  // the file written after the snapshot
    size_t at;         // the byte changed
  } cases[] = {
      {"the data file's table", "MSGS/BLK.DAT", 2 * 3},
      {"an index record", "DATA/BLK.SUB", 2 * 60 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlocksBoard board;
    const packer::BaseFiles& files = board.files;
    packer::BaseSnapshot& snapshot = board.snapshot;
    EXPECT_FALSE(snapshot.index_conclusive) << "just written";
    EXPECT_FALSE(snapshot.data_conclusive) << "just written";
    // A minute old, on whole nanoseconds (a fine clock's stamp).
    const int64_t then = platform::stamp_clock_ns() - int64_t{60} * 1000000000 + 123457;
    for (const char* name : {"MSGS/BLK.DAT", "DATA/BLK.SUB"}) {
      struct timespec when[2] = {{then / 1000000000, then % 1000000000},
                                 {then / 1000000000, then % 1000000000}};
      ASSERT_EQ(::utimensat(AT_FDCWD, board.tree.path(name).c_str(), when, 0), 0);
    }
    packer::snapshot_before_reading(snapshot, files);
    if (!snapshot.data_conclusive)
      GTEST_SKIP() << "the temporary directory is not on a local disk file system";
    EXPECT_TRUE(snapshot.index_conclusive);
    packer::snapshot_index(snapshot, files, board.tree.read("DATA/BLK.SUB"));
    EXPECT_FALSE(snapshot.data_recent);
    platform::Failure what;
    ASSERT_EQ(packer::check_base_unchanged(snapshot, files, packer::BaseLook::whole, what),
              packer::BaseCheck::unchanged);
    board.change(c.file, c.at);
    EXPECT_EQ(packer::check_base_unchanged(snapshot, files, packer::BaseLook::whole, what),
              packer::BaseCheck::changed);
    EXPECT_NE(what.file.find(c.file + 5), std::string::npos) << what.file;
  }
}

// Files last written 60 ms before the look, on a local disk, then written again in a way their
// stamps do not show (a clock held up: the stamps taken again as they are). A look before a
// commit's write reads them again and sees it; a look after which nothing is written trusts
// stamps older than three ticks of the kernel's clock (30 ms), and reads neither again. Files
// written 10 ms before the look are read again by both.
TEST(ChangedUnderThePack, ALookAfterWhichNothingIsWrittenTrustsAStampOlderThanTheClocksTicks) {
  struct Case {
    const char* what;
    const char* file;  // the file written after the snapshot
    size_t at;         // the byte changed
    int64_t age_ms;    // how long before the look it was written
    packer::BaseLook look;
    packer::BaseCheck found;
  } cases[] = {
      {"a table entry, 60 ms, then a commit", "MSGS/BLK.DAT", 2 * 3, 60, packer::BaseLook::whole,
       packer::BaseCheck::changed},
      {"a table entry, 60 ms, nothing written", "MSGS/BLK.DAT", 2 * 3, 60,
       packer::BaseLook::nothing_written, packer::BaseCheck::unchanged},
      {"a table entry, 10 ms, nothing written", "MSGS/BLK.DAT", 2 * 3, 10,
       packer::BaseLook::nothing_written, packer::BaseCheck::changed},
      {"an index record, 60 ms, then a commit", "DATA/BLK.SUB", 2 * 60 + 10, 60,
       packer::BaseLook::whole, packer::BaseCheck::changed},
      {"an index record, 60 ms, nothing written", "DATA/BLK.SUB", 2 * 60 + 10, 60,
       packer::BaseLook::nothing_written, packer::BaseCheck::unchanged},
      {"an index record, 10 ms, nothing written", "DATA/BLK.SUB", 2 * 60 + 10, 10,
       packer::BaseLook::nothing_written, packer::BaseCheck::changed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlocksBoard board;
    const packer::BaseFiles& files = board.files;
    packer::BaseSnapshot& snapshot = board.snapshot;
    const int64_t then = platform::stamp_clock_ns() - c.age_ms * 1000000 + 123457;
    auto stamp_then = [&](const char* name) {
      struct timespec when[2] = {{then / 1000000000, then % 1000000000},
                                 {then / 1000000000, then % 1000000000}};
      return ::utimensat(AT_FDCWD, board.tree.path(name).c_str(), when, 0) == 0;
    };
    for (const char* name : {"MSGS/BLK.DAT", "DATA/BLK.SUB"}) ASSERT_TRUE(stamp_then(name));
    packer::snapshot_before_reading(snapshot, files);
    if (!platform::stamp_shows_every_write(snapshot.index, platform::stamp_clock_ns() + 1000000000))
      GTEST_SKIP() << "the temporary directory is not on a local disk file system";
    if (snapshot.index_conclusive || snapshot.data_conclusive)
      GTEST_SKIP() << "the look came 100 ms after the stamps: the machine is too busy";
    packer::snapshot_index(snapshot, files, board.tree.read("DATA/BLK.SUB"));
    platform::Failure what;
    ASSERT_EQ(packer::check_base_unchanged(snapshot, files, c.look, what),
              packer::BaseCheck::unchanged);
    board.change(c.file, c.at);
    ASSERT_TRUE(stamp_then(c.file));
    // As a held-up clock leaves it: the write did not move the stamp.
    (c.file[0] == 'M' ? snapshot.data_file : snapshot.index) =
        platform::file_stamp(c.file[0] == 'M' ? files.data_file : files.index);
    EXPECT_EQ(packer::check_base_unchanged(snapshot, files, c.look, what), c.found);
  }
}
