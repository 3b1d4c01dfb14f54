// The owners of the files a pack creates, in-process as root on a board whose files belong to
// other users (each base's index, data file, body files and directory to users of their own),
// under a umask that would leave new files private: a rebuilt data file takes the old one's owner,
// group and mode, a body written out of blocks the data file's, a body moved from a file (by a
// copy, or a link) that file's, a body with no file and a data file with none before it the
// index's, a base's new directory the message directory's, and the journal the index's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "packer/pack_points.h"
#include "packer/run_notes.h"
#include "platform/dos_file.h"
#include "platform/file_owner.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"

using fixture::TempTree;
using packtest::Base;
using packtest::sub;
using platform::FileOwner;

namespace {

FileOwner owned_by(uint32_t user, uint32_t group, uint32_t mode) {
  return {.present = true, .user = user, .group = group, .mode = mode};
}

// Whose each kind of file of base b is before the pack: another user and group for every kind
// and base.
enum class Kind { index, data_file, body, directory };
FileOwner owner_of(size_t b, Kind kind) {
  static constexpr uint32_t kModes[] = {0664, 0660, 0640, 02750};
  const auto k = static_cast<uint32_t>(kind);
  const auto first = static_cast<uint32_t>(3000 + 10 * b + 2 * k);
  return owned_by(first, first + 1, kModes[k]);
}
const FileOwner kMessageDirectory = owned_by(1302, 1303, 02775);
const FileOwner kBoardFile = owned_by(1300, 1301, 0664);
const FileOwner kBoardDirectory = owned_by(1300, 1301, 0755);

FileOwner looked_at(const TempTree& tree, const std::string& rel) {
  struct stat st {};
  if (::lstat(tree.path(rel).c_str(), &st) != 0) return FileOwner{};
  return platform::owner_of(st);
}

void give(const TempTree& tree, const std::string& rel, const FileOwner& owner) {
  const std::string host = tree.path(rel).string();
  ASSERT_EQ(::lchown(host.c_str(), owner.user, owner.group), 0) << rel;
  ASSERT_EQ(::chmod(host.c_str(), owner.mode), 0) << rel;  // after the owner, which may clear bits
}

// Every file and directory below the root, relative paths.
std::vector<std::string> entries(const TempTree& tree) {
  std::vector<std::string> all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
    all.push_back(std::filesystem::relative(entry.path(), tree.root()).string());
  return all;
}

// The process's umask, set for the object's lifetime.
class Umask {
 public:
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// The journal of each base as it is once the base is built, against its index's owner.
const TempTree* board = nullptr;
const std::vector<Base>* board_bases = nullptr;
std::vector<std::string> journals_seen;
void look_at_journal(packer::PackPoint point, size_t b) {
  if (point != packer::PackPoint::built) return;
  const std::string rel = "DATA/" + (*board_bases)[b].sub.filename + ".JNL";
  const bool same = looked_at(*board, rel) == owner_of(b, Kind::index);
  journals_seen.push_back(rel + (same ? "" : ": not the index's owner"));
}

bool refuse_links(platform::FileOp op) { return op != platform::FileOp::link; }

TEST(CreatedFileOwners, EveryFileThePackCreatesTakesTheOwnerAndModeOfItsSource) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the board's files to other users";
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "bodies linked between types 0 and 1" : "links refused: bodies copied");
    std::vector<Base> bases = {
        {sub("REBUILT", 2), {{.text = "in blocks", .type = 2}, {.text = "a file", .type = 0},
                             {.text = "in its directory", .type = 1}}},
        {sub("UNBLOCK", 0), {{.text = "out of blocks", .type = 2}, {.text = "to type 0", .type = 1}}},
        {sub("NEWDIR", 1), {{.text = "to type 1", .type = 0}, {.text = "out of blocks", .type = 2},
                            {.text = "", .type = 0}}},  // its file removed: a body with no file
        {sub("NODATA", 2), {{.text = "into a first data file", .type = 0}, {.text = "x", .type = 0}}},
    };
    TempTree tree;
    packtest::write_board(tree, bases);
    const std::string missing = fixture::body_file(0, "NEWDIR", bases[2].msgs[2].serial);
    std::filesystem::remove(tree.path(missing));

    // Who owns what before the pack.
    std::map<std::string, size_t> body_base;
    for (size_t b = 0; b < bases.size(); ++b)
      for (const packtest::Msg& m : bases[b].msgs)
        if (m.type <= 1) body_base[fixture::body_file(m.type, bases[b].sub.filename, m.serial)] = b;
    std::map<std::string, FileOwner> expected;
    for (const std::string& rel : entries(tree)) {
      FileOwner owner = std::filesystem::is_directory(tree.path(rel)) ? kBoardDirectory : kBoardFile;
      if (rel == "MSGS") owner = kMessageDirectory;
      if (body_base.count(rel)) owner = owner_of(body_base[rel], Kind::body);
      for (size_t b = 0; b < bases.size(); ++b) {
        const std::string& stem = bases[b].sub.filename;
        if (rel == "DATA/" + stem + ".SUB") owner = owner_of(b, Kind::index);
        if (rel == "MSGS/" + stem + ".DAT") owner = owner_of(b, Kind::data_file);
        if (rel == "MSGS/" + stem) owner = owner_of(b, Kind::directory);
      }
      give(tree, rel, owner);
      expected[rel] = owner;
    }
    ASSERT_FALSE(expected.count("MSGS/NODATA.DAT"));
    ASSERT_FALSE(expected.count("MSGS/NEWDIR"));

    // What the pack creates, and whose it is to be.
    for (size_t b = 0; b < bases.size(); ++b) {
      const std::string& stem = bases[b].sub.filename;
      const auto target = static_cast<uint8_t>(bases[b].sub.storage_type);
      const std::string data_file = "MSGS/" + stem + ".DAT";
      if (target == 2) {
        const bool had_one = expected.count(data_file) != 0;
        expected[data_file] = had_one ? owner_of(b, Kind::data_file) : owner_of(b, Kind::index);
        continue;
      }
      if (target == 1 && !expected.count("MSGS/" + stem)) expected["MSGS/" + stem] = kMessageDirectory;
      for (const packtest::Msg& m : bases[b].msgs) {
        if (m.type == target) continue;
        const std::string from = fixture::body_file(m.type, stem, m.serial);
        expected[fixture::body_file(target, stem, m.serial)] =
            m.type == 2        ? owner_of(b, Kind::data_file)
            : from == missing ? owner_of(b, Kind::index)
                              : owner_of(b, Kind::body);
      }
    }

    board = &tree;
    board_bases = &bases;
    journals_seen.clear();
    packer::set_pack_point_hook(look_at_journal);
    if (!links) platform::set_file_op_hook(refuse_links);
    int status;
    {
      Umask mask(077);
      status = packtest::pack_in_process(tree);
    }
    platform::set_file_op_hook(nullptr);
    packer::set_pack_point_hook(nullptr);
    EXPECT_EQ(status, packer::kStatusLeftAsItWas) << "the body with no file is told";
    for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "") << base.sub.filename;
    EXPECT_EQ(packtest::leftovers(tree, bases), std::vector<std::string>{});
    EXPECT_EQ(journals_seen, (std::vector<std::string>{"DATA/REBUILT.JNL", "DATA/UNBLOCK.JNL",
                                                        "DATA/NEWDIR.JNL", "DATA/NODATA.JNL"}));
    for (const std::string& rel : entries(tree)) {
      SCOPED_TRACE(rel);
      ASSERT_TRUE(expected.count(rel)) << "not a file of the board nor one the pack was to create";
      const FileOwner& want = expected[rel];
      const FileOwner got = looked_at(tree, rel);
      EXPECT_EQ(got.user, want.user);
      EXPECT_EQ(got.group, want.group);
      EXPECT_EQ(got.mode, want.mode) << std::oct << got.mode << " for " << want.mode;
    }
  }
}

}  // namespace
