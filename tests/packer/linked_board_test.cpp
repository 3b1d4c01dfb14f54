// Boards whose body files are several names of one file: deduplicated with hardlink(1) or rdfind,
// or copied with `cp -al`. The pack's own links and its deletions of old names move such a file's
// change time under its other names, and the bases that name them are packed on the first run all
// the same: every message kept reads back, no name is left over, and a body file's name in another
// tree keeps the bytes it had (the pack never writes into a body file that is there), while a write
// to such a file under the pack is still found. Each board is packed twice over: as the packer
// runs, its links and removals side by side, and with a pause before each of them, so that each
// lands on a later tick of the clock that stamps the files even where that clock's step is coarse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "packer/pack_group.h"
#include "packer/pack_points.h"
#include "packer/status_screen.h"
#include "platform/dos_file.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;
using packtest::sub;

namespace {

// The file-operation hook of these tests: a pause before each link and removal, the first
// directory the pack makes refused, a write refused once a pack point asks for it. Without a hook
// the links and removals go side by side, as in the packer.
struct Hook {
  bool installed = false;  // even while it asks for nothing
  bool paused = false;
  int directories_refused = 0;
  bool refuse_next_write = false;
} hook;

bool test_hook(platform::FileOp op) {
  if (hook.paused && (op == platform::FileOp::link || op == platform::FileOp::remove))
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
  if (op == platform::FileOp::make_directory && hook.directories_refused > 0) {
    --hook.directories_refused;
    return false;
  }
  if (op == platform::FileOp::write && hook.refuse_next_write) {
    hook.refuse_next_write = false;
    return false;
  }
  return true;
}

// Packs the tree in this process with `how` for the hook (none when it asks for nothing);
// `err`: what the pack wrote on standard error.
int pack(const TempTree& tree, Hook how, std::string& err) {
  hook = how;
  if (how.installed || how.paused || how.directories_refused > 0)
    platform::set_file_op_hook(test_hook);
  ::testing::internal::CaptureStderr();
  int status = packtest::pack_in_process(tree);
  err = ::testing::internal::GetCapturedStderr();
  platform::set_file_op_hook(nullptr);
  packer::set_pack_point_hook(nullptr);
  return status;
}
int pack(const TempTree& tree, bool paused, std::string& err) {
  return pack(tree, Hook{.paused = paused}, err);
}

// `to` (relative) made another name of the file `from` names.
void link_name(const TempTree& tree, const std::string& from, const std::string& to) {
  std::filesystem::remove(tree.path(to));
  std::filesystem::create_hard_link(tree.path(from), tree.path(to));
}

std::string body(const Base& base, const Msg& m) {
  return fixture::body_file(m.type, base.sub.filename, m.serial);
}

// Where message k of the base is stored now, as its index says.
std::string stored_at(const TempTree& tree, const Base& base, int k) {
  fixture::Post post = fixture::read_post(tree.read("DATA/" + base.sub.filename + ".SUB"), k);
  return post.type <= 1 ? fixture::body_file(post.type, base.sub.filename, post.stored_as) : "";
}

struct stat stat_of(const TempTree& tree, const std::string& rel) {
  struct stat st {};
  ::stat(tree.path(rel).c_str(), &st);
  return st;
}

bool one_file(const TempTree& tree, const std::string& a, const std::string& b) {
  struct stat x = stat_of(tree, a), y = stat_of(tree, b);
  return x.st_ino != 0 && x.st_ino == y.st_ino && x.st_dev == y.st_dev;
}

// The checks of a board packed on its first run: status 0, no base skipped, every base holding
// what it keeps, nothing left over.
void expect_packed(const TempTree& tree, const std::vector<Base>& bases, int status,
                   const std::string& err) {
  EXPECT_EQ(status, 0) << packtest::screen_text(packer::kStatusRow);
  EXPECT_EQ(err.find("changed during the pack"), std::string::npos) << err;
  for (const Base& base : bases)
    EXPECT_EQ(packtest::holds_kept(tree, base), "") << base.sub.filename;
  EXPECT_EQ(packtest::leftovers(tree, bases), std::vector<std::string>{});
}

const std::string kShared = "one text under several names\r\n";

TEST(LinkedBoard, MessagesOfABaseWhoseFilesAreOneFilePackOnTheFirstRun) {
  struct Case {
    const char* what;
    uint16_t target;
    uint8_t from;       // the storage type of every message
    uint16_t max_msgs;  // 3: the first message is trimmed
  } cases[] = {
      {"into type 1", 1, 0, 50},
      {"one trimmed, into type 1", 1, 0, 3},
      {"from type 1 into type 0", 0, 1, 50},
      {"one trimmed, into blocks", 2, 0, 3},
  };
  const struct {
    const char* what;
    Hook hook;
  } hows[] = {{"side by side", {}},
              {"paused", {.paused = true}},
              // Its links are then made by its build, one by one.
              {"its directory made by its build", {.paused = true, .directories_refused = 1}}};
  for (const Case& c : cases) {
    for (const auto& how : hows) {
      if (how.hook.directories_refused > 0 && c.target != 1) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + how.what);
      // Three messages whose files are one, and one with a file of its own.
      std::vector<Base> bases = {{sub("GENERAL", c.target, c.max_msgs),
                                  {{.text = kShared, .type = c.from},
                                   {.text = kShared, .type = c.from},
                                   {.text = "its own\r\n", .type = c.from},
                                   {.text = kShared, .type = c.from}}}};
      TempTree tree;
      packtest::write_board(tree, bases);
      const Base& base = bases[0];
      for (size_t k : {1u, 3u}) link_name(tree, body(base, base.msgs[0]), body(base, base.msgs[k]));
      std::string err;
      int status = pack(tree, how.hook, err);
      expect_packed(tree, bases, status, err);
      if (c.target == 2) continue;
      // Moved by links: the kept messages' new names are still one file.
      int kept = fixture::index_count(tree.read("DATA/GENERAL.SUB"));
      EXPECT_TRUE(one_file(tree, stored_at(tree, base, 1), stored_at(tree, base, kept)));
      EXPECT_FALSE(one_file(tree, stored_at(tree, base, 1), stored_at(tree, base, kept - 1)));
      if (HasFailure()) return;
    }
  }
}

// Two bases of one group whose files are one: A's message 5 and B's message 7 (different names in
// the shared message directory), each base with a message of its own too (B's in blocks, when
// asked).
std::vector<Base> two_bases(uint16_t a_target, uint16_t b_target, uint16_t a_max, uint16_t b_max,
                            uint8_t b_own_type = 0) {
  return {{sub("A", a_target, a_max),
           {{.text = kShared, .type = 0, .serial = 5}, {.text = "A's own", .type = 0, .serial = 6}}},
          {sub("B", b_target, b_max),
           {{.text = kShared, .type = 0, .serial = 7},
            {.text = "B's own", .type = b_own_type, .serial = 8}}}};
}
void write_two_bases(const TempTree& tree, std::vector<Base>& bases) {
  packtest::write_board(tree, bases);
  link_name(tree, "MSGS/5", "MSGS/7");
}

// Base `base` with every message it had, none trimmed, each with its text.
std::string holds_all(const TempTree& tree, Base base) {
  base.sub.max_msgs = 50;
  return packtest::holds_kept(tree, base);
}

TEST(LinkedBoard, BasesOfOneGroupWhoseFilesAreOneFilePackOnTheFirstRun) {
  struct Case {
    const char* what;
    uint16_t a_target, b_target;
    uint16_t a_max, b_max;  // 1: the shared message (the base's first) is trimmed
  } cases[] = {
      {"both into type 1", 1, 1, 50, 50},
      {"into blocks and into type 1", 2, 1, 50, 50},
      {"into type 1 and into blocks", 1, 2, 50, 50},
      {"into type 1, the other staying in type 0 and trimming it", 1, 0, 50, 1},
      {"into blocks, the other staying in type 0 and trimming it", 2, 0, 50, 1},
      {"trimming it in type 0, the other moving into type 1", 0, 1, 1, 50},
      {"into type 1, the other keeping it in type 0", 1, 0, 50, 50},
      {"both trimming it, into type 1 and into blocks", 1, 2, 1, 1},
  };
  // A batch each: B is planned and linked beside A's commit and finish.
  struct Batches {
    ~Batches() { packer::set_most_bases_in_a_batch(0); }
  } reset;
  for (const Case& c : cases) {
    for (size_t batch : {size_t{0}, size_t{1}}) {
      packer::set_most_bases_in_a_batch(batch);
      for (bool paused : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (paused ? ", paused" : "") +
                     (batch == 1 ? ", a batch each" : ""));
        std::vector<Base> bases = two_bases(c.a_target, c.b_target, c.a_max, c.b_max);
        TempTree tree;
        write_two_bases(tree, bases);
        std::string err;
        int status = pack(tree, paused, err);
        expect_packed(tree, bases, status, err);
        // A name the new index of B still uses keeps the text, whatever A did with its own name.
        if (c.b_target == 0 && c.b_max == 50) {
          EXPECT_EQ(fixture::text_of(tree.read("MSGS/7")), kShared);
        }
        if (HasFailure()) return;
      }
    }
  }
}

// A change made under the pack at a point of a base's pack (pack_points.h).
struct Edit {
  packer::PackPoint point;
  size_t base;
  void (*apply)(const TempTree&);
  const TempTree* tree;
  bool done;
} edit;
void edit_hook(packer::PackPoint point, size_t base) {
  if (edit.done || point != edit.point || base != edit.base) return;
  edit.done = true;
  edit.apply(*edit.tree);
}

const std::string kEdited = "edited under the pack\r\n";
void write_shared_file(const TempTree& tree) {
  std::ofstream out(tree.path("MSGS/7"), std::ios::binary | std::ios::app);
  out << kEdited;
}

// The shared file written in place under the pack (through B's name, the same file as A's): each
// base that looked at it before the write is given up as the write left it, the others packed
// with the text as written, and the next run packs them all. The pack's own links and deletions
// of the file's names between the look and the check do not hide the write.
TEST(LinkedBoard, AFileOfTwoBasesWrittenUnderThePackGivesUpEachBaseThatLookedAtIt) {
  using packer::PackPoint;
  struct Case {
    const char* what;
    uint16_t a_target, b_target, b_max;
    PackPoint point;
    size_t base;
    bool a_given_up, b_given_up;
  } cases[] = {
      {"B's trimmed message's file, before A links it", 1, 0, 1, PackPoint::journaled, 0, false,
       true},
      {"once both have linked it", 1, 1, 50, PackPoint::built, 0, true, true},
      {"once both are committed", 1, 1, 50, PackPoint::committed, 1, true, true},
      {"once A has read it and B linked it, both committed", 2, 1, 50, PackPoint::committed, 1,
       true, true},
  };
  for (const Case& c : cases) {
    for (bool paused : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (paused ? ", paused" : ""));
      std::vector<Base> bases = two_bases(c.a_target, c.b_target, 50, c.b_max);
      TempTree tree;
      write_two_bases(tree, bases);
      bases[0].msgs[0].text = bases[1].msgs[0].text = kShared + kEdited;
      edit = {c.point, c.base, write_shared_file, &tree, false};
      packer::set_pack_point_hook(edit_hook);
      std::string err;
      int status = pack(tree, paused, err);
      ASSERT_TRUE(edit.done);
      EXPECT_EQ(status, 4);
      EXPECT_EQ(err.find("(Base A, A): Base skipped: changed during the pack") != std::string::npos,
                c.a_given_up) << err;
      EXPECT_EQ(err.find("(Base B, B): Base skipped: changed during the pack") != std::string::npos,
                c.b_given_up) << err;
      for (size_t b : {0u, 1u}) {
        bool given_up = b == 0 ? c.a_given_up : c.b_given_up;
        EXPECT_EQ(given_up ? holds_all(tree, bases[b]) : packtest::holds_kept(tree, bases[b]), "")
            << bases[b].sub.filename;
      }
      EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
      status = pack(tree, false, err);
      expect_packed(tree, bases, status, err);
      if (HasFailure()) return;
    }
  }
}

// B's index rewritten, as a node posting does, once B is built.
void write_index_of_b(const TempTree& tree) {
  Bytes index = tree.read("DATA/B.SUB");
  index[100 * 2] ^= 0x20;  // the case of its second message's title's first letter
  tree.write("DATA/B.SUB", index);
}
void refuse_next_write(const TempTree&) { hook.refuse_next_write = true; }

// B given up once its links are made, its undo deleting the names it gave the file it shares with
// A: A is still packed on that run.
TEST(LinkedBoard, ABaseGivenUpLeavesTheOtherBaseOfItsFileToBePacked) {
  using packer::PackPoint;
  struct Case {
    const char* what;
    PackPoint point;  // of B's pack
    void (*apply)(const TempTree&);
    int status;
  } cases[] = {
      {"changed under the pack", PackPoint::built, write_index_of_b, 4},
      // After its first message, the shared one, linked: its own message's write fails.
      {"stopped by a write that fails", PackPoint::building, refuse_next_write, 1},
  };
  for (const Case& c : cases) {
    for (bool paused : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (paused ? ", paused" : ""));
      std::vector<Base> bases = two_bases(1, 1, 50, 50, 2);
      TempTree tree;
      write_two_bases(tree, bases);
      edit = {c.point, 1, c.apply, &tree, false};
      packer::set_pack_point_hook(edit_hook);
      std::string err;
      int status = pack(tree, Hook{.installed = true, .paused = paused}, err);
      ASSERT_TRUE(edit.done);
      EXPECT_EQ(status, c.status);
      EXPECT_EQ(err.find("(Base A, A)"), std::string::npos) << err;
      EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
      EXPECT_EQ(holds_all(tree, bases[1]), "");
      EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
      status = pack(tree, false, err);
      expect_packed(tree, bases, status, err);
      if (HasFailure()) return;
    }
  }
}

// A board copied with links, as `cp -al` makes one: every body file of the copy is a name of the
// original's file (the indexes, which a pack writes in place, and the rest are the copy's own). The
// copy packs on the first run; every file of the original keeps its bytes.
TEST(LinkedBoard, ABoardCopiedWithLinksPacksAndTheOriginalKeepsItsBytes) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "side by side");
    std::vector<Base> bases = {
        {sub("ONE", 1, 2),
         {{.text = "trimmed", .type = 0}, {.text = "one", .type = 0}, {.text = "two", .type = 0}}},
        {sub("TWO", 0), {{.text = "three", .type = 1}, {.text = "four", .type = 1}}},
        {sub("THREE", 2, 1), {{.text = "five", .type = 0}, {.text = "six", .type = 1}}},
        {sub("FOUR", 1), {{.text = "seven", .type = 2}, {.text = "eight", .type = 0}}}};
    TempTree original, copy;
    packtest::write_board(original, bases);
    const auto before = packtest::snapshot(original);
    for (const auto& [rel, bytes] : before) {
      std::filesystem::create_directories(copy.path(rel).parent_path());
      bool body_file = rel.starts_with("MSGS/") && !rel.ends_with(".DAT");
      if (body_file)
        std::filesystem::create_hard_link(original.path(rel), copy.path(rel));
      else
        copy.write(rel, bytes);
    }
    std::string err;
    int status = pack(copy, paused, err);
    expect_packed(copy, bases, status, err);
    EXPECT_EQ(packtest::snapshot(original), before);
    if (HasFailure()) return;
  }
}

}  // namespace
