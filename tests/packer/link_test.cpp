// Bodies moving between storage types 0 and 1, in-process on real files: the old file given its
// new name by a hard link where the file system allows it (the old name gone at the clean-up),
// a copy where links are refused, and a copy whenever the old file stays (named by another base,
// or by two messages) or a link would not name the same file (a relative symbolic link). Every
// way leaves the same bytes; a linked body is never opened, a copied one is read.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "packer/pack_points.h"
#include "packer/run_notes.h"
#include "platform/dos_file.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;
using packtest::sub;

namespace {

// What the old and the new name of a moving body were once every message was in place.
struct Names {
  std::string from, to;  // relative to the tree
  bool one_file = false;  // one inode under both names
  nlink_t links = 0;     // the new name's link count
};
const TempTree* looked_in = nullptr;
std::vector<Names> looked_at;

void look_when_built(packer::PackPoint point, size_t) {
  if (point != packer::PackPoint::built) return;
  for (Names& n : looked_at) {
    struct stat from {}, to {};
    bool both = ::stat(looked_in->path(n.from).c_str(), &from) == 0 &&
                ::stat(looked_in->path(n.to).c_str(), &to) == 0;
    n.one_file = both && from.st_ino == to.st_ino && from.st_dev == to.st_dev;
    n.links = both ? to.st_nlink : 0;
  }
}

bool refuse_links(platform::FileOp op) { return op != platform::FileOp::link; }

// The host paths of the files the pack opened.
std::vector<std::string> opened;
void note_open(const platform::FileEvent& event) {
  if (event.op == platform::FileOp::open && event.ok) opened.emplace_back(event.path);
}

nlink_t links_of(const TempTree& tree, const std::string& rel) {
  struct stat st {};
  return ::stat(tree.path(rel).c_str(), &st) == 0 ? st.st_nlink : 0;
}

// Packs base 0 of `bases`, looking at the names of its message k's body (moving from `from_type`
// into the base's type) when it is built; `refused`: every link fails as on FAT.
struct Packed {
  Names names;
  Bytes old_bytes;
  std::map<std::string, Bytes> after;
  bool old_opened = false;  // the old file was opened (its bytes read)
};
Packed pack_one(std::vector<Base> bases, uint8_t from_type, bool refused,
                void (*prepare)(const TempTree&) = nullptr, size_t k = 0) {
  TempTree tree;
  packtest::write_board(tree, bases);
  if (prepare) prepare(tree);
  const Base& base = bases[0];
  Packed p;
  p.names.from = fixture::body_file(from_type, base.sub.filename, base.msgs[k].serial);
  opened.clear();
  platform::set_file_observer(note_open);
  p.names.to = fixture::body_file(static_cast<uint8_t>(base.sub.storage_type), base.sub.filename,
                                  base.msgs[k].serial);
  p.old_bytes = tree.read(p.names.from);
  looked_in = &tree;
  looked_at = {p.names};
  packer::set_pack_point_hook(look_when_built);
  if (refused) platform::set_file_op_hook(refuse_links);
  int status = packtest::pack_in_process(tree);
  platform::set_file_observer(nullptr);
  p.old_opened = std::count(opened.begin(), opened.end(), p.names.from) > 0;
  platform::set_file_op_hook(nullptr);
  packer::set_pack_point_hook(nullptr);
  EXPECT_TRUE(status == 0 || status == packer::kStatusLeftAsItWas) << status;
  p.names = looked_at[0];
  p.after = packtest::snapshot(tree);
  EXPECT_EQ(tree.read(p.names.to), p.old_bytes) << "not the old file's bytes";
  EXPECT_EQ(links_of(tree, p.names.to), 1u);
  return p;
}

// A body with a 0x1A in it and text after (an ANSI picture's trailer), and a plain one.
const std::string kPicture = std::string("ESC[1mART\r\n\x1A", 11) + "SAUCE00 trailer";

TEST(BodyLinks, ABodyMovingBetweenTypesZeroAndOneIsLinkedOrWhereRefusedCopiedToTheSameBytes) {
  for (uint8_t from : {0, 1}) {
    for (const std::string& text : {kPicture, std::string("plain text\r\n"), std::string()}) {
      SCOPED_TRACE("from type " + std::to_string(from) + ", " + std::to_string(text.size()) +
                   " bytes");
      std::vector<Base> bases = {{sub("GENERAL", from == 0 ? 1 : 0), {{.text = text, .type = from}}}};
      Packed linked = pack_one(bases, from, false);
      EXPECT_TRUE(linked.names.one_file) << "linked: one file under both names";
      EXPECT_FALSE(linked.old_opened) << "a linked body is not read";
      EXPECT_EQ(linked.names.links, 2u);
      EXPECT_EQ(linked.after.count(linked.names.from), 0u) << "the old name goes at the clean-up";
      Packed copied = pack_one(bases, from, true);
      EXPECT_FALSE(copied.names.one_file) << "refused: a copy";
      EXPECT_TRUE(copied.old_opened) << "a copied body is read";
      EXPECT_EQ(copied.names.links, 1u);
      EXPECT_EQ(linked.after, copied.after) << "the same files either way";
    }
  }
}

// A trimmed message whose record names the same file as a kept one: the link still goes (the
// file goes with both), and the base is not taken for changed by the link's new change time.
TEST(BodyLinks, AFileATrimmedMessageNamesTooIsStillLinked) {
  std::vector<Base> bases = {{sub("GENERAL", 1),
                              {{.text = "trimmed", .type = 0, .serial = 5},
                               {.text = kPicture, .type = 0, .serial = 6}}}};
  bases[0].sub.max_msgs = 1;
  auto point_both_at_6 = [](const TempTree& tree) {
    Bytes index = tree.read("DATA/GENERAL.SUB");
    index[100 * 1 + 95 + 1] = 6;  // record 1's stored-as number, low byte
    tree.write("DATA/GENERAL.SUB", index);
    std::filesystem::remove(tree.path("MSGS/5"));
  };
  Packed p = pack_one(bases, 0, false, point_both_at_6, 1);
  EXPECT_TRUE(p.names.one_file);
  EXPECT_EQ(p.after.count("MSGS/6"), 0u);
  EXPECT_EQ(fixture::index_count(p.after.at("DATA/GENERAL.SUB")), 1);
}

// Made before the pack, after the board is written.
void relative_symlink(const TempTree& tree) {
  // MSGS/1 becomes a symbolic link to a file beside it: from MSGS/GENERAL/ it names nothing.
  std::filesystem::rename(tree.path("MSGS/1"), tree.path("MSGS/real1"));
  std::filesystem::create_symlink("real1", tree.path("MSGS/1"));
}

TEST(BodyLinks, AnOldFileThatStaysOrALinkThatWouldNameAnotherFileGetsACopy) {
  {
    SCOPED_TRACE("a type 0 file another base's index names too");
    std::vector<Base> bases = {{sub("GENERAL", 1), {{.text = kPicture, .type = 0, .serial = 7}}},
                               {sub("OTHER", 0), {{.text = kPicture, .type = 0, .serial = 7}}}};
    Packed p = pack_one(bases, 0, false);
    EXPECT_FALSE(p.names.one_file);
    EXPECT_EQ(p.after.at("MSGS/7"), p.old_bytes) << "the shared file stays";
  }
  {
    SCOPED_TRACE("a file two kept messages name");
    std::vector<Base> bases = {
        {sub("GENERAL", 1),
         {{.text = kPicture, .type = 0, .serial = 5}, {.text = kPicture, .type = 0, .serial = 6}}}};
    // Message 2's record names message 1's file.
    auto point_both_at_5 = [](const TempTree& tree) {
      Bytes index = tree.read("DATA/GENERAL.SUB");
      index[100 * 2 + 95 + 1] = 5;  // record 2's stored-as number, low byte
      tree.write("DATA/GENERAL.SUB", index);
      std::filesystem::remove(tree.path("MSGS/6"));
    };
    Packed p = pack_one(bases, 0, false, point_both_at_5);
    EXPECT_FALSE(p.names.one_file);
    EXPECT_EQ(p.after.at("MSGS/GENERAL/6"), p.old_bytes);
    EXPECT_EQ(p.after.count("MSGS/5"), 0u);
  }
  {
    SCOPED_TRACE("a relative symbolic link");
    std::vector<Base> bases = {{sub("GENERAL", 1), {{.text = kPicture, .type = 0, .serial = 1}}}};
    Packed p = pack_one(bases, 0, false, relative_symlink);
    EXPECT_FALSE(p.names.one_file);
    EXPECT_EQ(p.after.at("MSGS/real1"), p.old_bytes) << "not the pack's";
  }
}

}  // namespace
