// Many removals or links at once: names resolved without regard to case, files that are not there
// counted as deleted, a removal or link that fails reported with its reason while the others go;
// the listings kept up, trusted or not; and with a test seam set, one after another in order.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_stamp.h"
#include "platform/file_batch.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;
using platform::FileOp;
using platform::Removal;

namespace {

struct Board {
  TempTree tree;
  ChangeDir in{tree.root()};
  std::vector<std::string> dos;  // what delete_files is given
  std::vector<std::string> host;  // the files those name
  Board() {
    tree.write("CONFIG.DAT", "x");
    // Enough files for every thread, in two directories, named in another case than asked for.
    for (int k = 0; k < 40; ++k) {
      const std::string name = "b" + std::to_string(k);
      host.push_back((k % 2 == 0 ? "MSGS/" : "MSGS/Gen/") + name);
      dos.push_back((k % 2 == 0 ? "msgs\\" : "MSGS\\GEN\\") + std::string("B") + std::to_string(k));
      tree.write(host.back(), "text");
    }
    dos.push_back("MSGS\\NEVER");  // not there: deleted already
  }
  ~Board() {
    platform::set_file_op_hook(nullptr);
    platform::set_file_observer(nullptr);
  }
};

std::vector<std::string> removed;
void record(const platform::FileEvent& e) {
  if (e.op == FileOp::remove) removed.push_back(std::string(e.path) + (e.ok ? "" : "!"));
}
int removals_asked = 0;
bool fail_third_removal(FileOp op) { return op != FileOp::remove || ++removals_asked != 3; }

TEST(DeleteFiles, AllGoTrustedOrNotAndTheListingsFollow) {
  for (auto [trusted, removal] : {std::pair{false, Removal::last_names},
                                  std::pair{true, Removal::last_names},
                                  std::pair{true, Removal::second_names}}) {
    SCOPED_TRACE(trusted ? "listings trusted" : "listings checked");
    SCOPED_TRACE(removal == Removal::last_names ? "last names" : "second names");
    Board board;
    std::optional<platform::TrustedListings> trust;
    if (trusted) trust.emplace();
    // Looked at before, so that a listing of each directory is kept.
    for (const std::string& d : board.dos) platform::file_exists(d);
    EXPECT_TRUE(platform::delete_files(board.dos, removal));
    EXPECT_EQ(board.tree.files(), std::vector<std::string>{"CONFIG.DAT"});
    for (const std::string& d : board.dos) EXPECT_FALSE(platform::file_exists(d)) << d;
    // A name made again after its removal is there.
    { platform::File f = platform::open_file("MSGS\\B0", platform::Access::create_exclusive); }
    EXPECT_TRUE(platform::file_exists("msgs\\b0"));
    EXPECT_TRUE(platform::delete_files(std::vector<std::string>{}, removal));
  }
}

TEST(DeleteFiles, AFileThatCannotBeRemovedIsReportedAndTheOthersGo) {
  Board board;
  board.tree.mkdir("MSGS/DIR/INSIDE");  // a directory is not unlinked
  board.dos.insert(board.dos.begin() + 7, "MSGS\\DIR");
  errno = 0;
  EXPECT_FALSE(platform::delete_files(board.dos, Removal::last_names));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(platform::file_exists("MSGS\\DIR\\INSIDE"));
  for (const std::string& h : board.host) EXPECT_FALSE(board.tree.exists(h)) << h;
}

// Under a test seam the hook is asked for each removal in order and the observer told of each;
// the one the hook fails stays, with EIO.
TEST(DeleteFiles, UnderTheTestSeamOneByOneInOrder) {
  Board board;
  removed.clear();
  removals_asked = 0;
  platform::set_file_observer(record);
  platform::set_file_op_hook(fail_third_removal);
  errno = 0;
  EXPECT_FALSE(platform::delete_files(board.dos, Removal::last_names));
  EXPECT_EQ(errno, EIO);
  std::vector<std::string> expected;
  for (size_t k = 0; k < board.host.size(); ++k)
    if (k != 2) expected.push_back(board.host[k]);
  EXPECT_EQ(removed, expected);
  EXPECT_TRUE(board.tree.exists(board.host[2]));
  EXPECT_EQ(board.tree.files().size(), 2u);  // CONFIG.DAT and the one kept
}

// Links into several directories, given mixed: each made or refused with its reason, each made
// one stamped as the old file, and the listings knowing the new names.
TEST(LinkFiles, EachLinkMadeOrRefusedWithItsReason) {
  for (auto [seam, trusted] : {std::pair{false, false}, std::pair{false, true},
                               std::pair{true, true}}) {
    SCOPED_TRACE(seam ? "under the test seam" : "side by side");
    SCOPED_TRACE(trusted ? "listings trusted" : "listings checked");
    Board board;
    board.tree.mkdir("MSGS/ONE");
    board.tree.mkdir("MSGS/TWO");
    board.tree.write("MSGS/TWO/B3", "taken");
    std::optional<platform::TrustedListings> trust;
    if (trusted) trust.emplace();
    // Each directory looked at before, so that its listing is kept (and trusted).
    EXPECT_FALSE(platform::file_exists("MSGS\\ONE\\B0"));
    EXPECT_FALSE(platform::file_exists("MSGS\\TWO\\B1"));
    removed.clear();
    if (seam) platform::set_file_observer(record);
    std::vector<platform::LinkRequest> links;
    for (int k = 0; k < 20; ++k)
      links.push_back({board.dos[static_cast<size_t>(k)],
                       (k % 2 == 0 ? "MSGS\\one\\B" : "MSGS\\two\\B") + std::to_string(k)});
    links.push_back({"MSGS\\NEVER", "MSGS\\ONE\\NEVER"});
    std::vector<platform::LinkOutcome> made = platform::link_files(links);
    ASSERT_EQ(made.size(), links.size());
    for (size_t k = 0; k < links.size(); ++k) {
      SCOPED_TRACE(links[k].to);
      const int reason = k == 3 ? EEXIST : k == 20 ? ENOENT : 0;
      EXPECT_EQ(made[k].made, reason == 0);
      EXPECT_EQ(made[k].reason, reason);
      EXPECT_EQ(platform::file_exists(links[k].to), k != 20);
      if (reason != 0) continue;
      EXPECT_TRUE(made[k].stamp.regular);
      EXPECT_EQ(made[k].stamp.size, 4);
      EXPECT_EQ(made[k].stamp, platform::name_stamp(links[k].to));
    }
    EXPECT_EQ(board.tree.read("MSGS/TWO/B3"), fixture::Bytes({'t', 'a', 'k', 'e', 'n'}));
  }
}

}  // namespace
