// Many removals or links at once: names resolved without regard to case, files that are not there
// counted as deleted, a removal or link that fails reported with its reason while the others go;
// the listings kept up, trusted or not; and under the test seam the same batch: every operation
// asked of the hook, in order, before any is made (one refused stays undone, with EIO; the process
// ended at any of them leaves the whole batch undone), then each told to the observer in order.
// Removals made aside: the caller goes on, and the wait gives what failed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// What the seam saw of a batch: each operation told ("path" or "path>to", "!" after a failed one),
// and the order of asks ('a') and tellings ('t').
std::vector<std::string> removed;
std::vector<std::string> told;
std::string order;
void record(const platform::FileEvent& e) {
  const std::string what = std::string(e.path) + (e.to.empty() ? "" : ">" + std::string(e.to));
  if (e.op == FileOp::remove) removed.push_back(what + (e.ok ? "" : "!"));
  told.push_back(what + (e.ok ? "" : "!"));
  order += 't';
}

// The hook: refuses the refuse_at'th operation, ends the process before the end_at'th, and notes
// whether the batch's files were all as they were at every ask (`untouched`, when set).
int asked = 0;
int refuse_at = 0;
int end_at = 0;
constexpr int kEnded = 86;
bool (*untouched)() = nullptr;
bool untouched_at_every_ask = true;
bool hook(FileOp) {
  ++asked;
  order += 'a';
  if (untouched != nullptr && !untouched()) untouched_at_every_ask = false;
  if (asked == end_at) _exit(kEnded);
  return asked != refuse_at;
}

void watch(int refuse, int end, bool (*check)()) {
  removed.clear();
  told.clear();
  order.clear();
  asked = 0;
  refuse_at = refuse;
  end_at = end;
  untouched = check;
  untouched_at_every_ask = true;
  platform::set_file_op_hook(hook);
  platform::set_file_observer(record);
}

// True when no ask came after a telling: every operation asked before any was told.
bool asked_before_told() { return order.find("ta") == std::string::npos; }

// Runs `batch` in a child process, which the hook ends before operation `at`; the child's status.
template <typename Batch>
int ended_at(int at, Batch batch) {
  const pid_t pid = fork();
  if (pid == 0) {
    watch(0, at, nullptr);
    batch();
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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
    EXPECT_FALSE(platform::delete_files(board.dos, removal));
    EXPECT_EQ(board.tree.files(), std::vector<std::string>{"CONFIG.DAT"});
    for (const std::string& d : board.dos) EXPECT_FALSE(platform::file_exists(d)) << d;
    // A name made again after its removal is there.
    { platform::File f = platform::open_file("MSGS\\B0", platform::Access::create_exclusive); }
    EXPECT_TRUE(platform::file_exists("msgs\\b0"));
    EXPECT_FALSE(platform::delete_files(std::vector<std::string>{}, removal));
  }
}

TEST(DeleteFiles, AFileThatCannotBeRemovedIsReportedAndTheOthersGo) {
  Board board;
  board.tree.mkdir("MSGS/DIR/INSIDE");  // a directory is not unlinked
  board.dos.insert(board.dos.begin() + 7, "MSGS\\DIR");
  platform::Failed failed = platform::delete_files(board.dos, Removal::last_names);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, EISDIR);
  EXPECT_EQ(failed->file, "MSGS\\DIR");
  EXPECT_TRUE(platform::file_exists("MSGS\\DIR\\INSIDE"));
  for (const std::string& h : board.host) EXPECT_FALSE(board.tree.exists(h)) << h;
}

const Board* watched = nullptr;
bool every_file_there() {
  for (const std::string& h : watched->host)
    if (!watched->tree.exists(h)) return false;
  return true;
}

// Under the test seam: every removal asked of the hook in order before any is made, then each
// told in order, with its outcome; the one the hook refuses stays, with EIO, and the others go.
TEST(DeleteFiles, UnderTheTestSeamAllAreAskedFirstThenToldInOrder) {
  struct Case {
    Removal removal;
    int refused;          // the removal the hook refuses (1-based; 0: none)
    bool with_directory;  // a directory among the files, its removal failed (EISDIR)
  };
  for (const Case& c : {Case{Removal::last_names, 0, false}, Case{Removal::last_names, 3, false},
                        Case{Removal::second_names, 1, false}, Case{Removal::last_names, 40, false},
                        Case{Removal::last_names, 0, true}}) {
    SCOPED_TRACE(c.removal == Removal::last_names ? "last names" : "second names");
    SCOPED_TRACE("refused: " + std::to_string(c.refused) +
                 (c.with_directory ? ", with a directory" : ""));
    Board board;
    if (c.with_directory) {
      board.tree.mkdir("MSGS/DIR/INSIDE");
      board.dos.insert(board.dos.begin() + 7, "MSGS\\DIR");
    }
    watched = &board;
    watch(c.refused, 0, every_file_there);
    const platform::Failed failed = platform::delete_files(board.dos, c.removal);
    platform::set_file_op_hook(nullptr);
    platform::set_file_observer(nullptr);
    EXPECT_EQ(!failed, c.refused == 0 && !c.with_directory);
    if (failed) {
      EXPECT_EQ(failed->error, c.with_directory ? EISDIR : EIO);
    }
    // Each file there was asked for (MSGS\NEVER is not: nothing to ask), none gone before all were.
    EXPECT_EQ(asked, static_cast<int>(board.host.size()) + (c.with_directory ? 1 : 0));
    EXPECT_TRUE(untouched_at_every_ask);
    EXPECT_TRUE(asked_before_told()) << order;
    std::vector<std::string> expected;
    for (size_t k = 0; k < board.host.size(); ++k) {
      if (c.with_directory && k == 7) expected.push_back("MSGS/DIR!");
      if (static_cast<int>(k) + 1 != c.refused) expected.push_back(board.host[k]);
    }
    EXPECT_EQ(removed, expected);
    for (size_t k = 0; k < board.host.size(); ++k)
      EXPECT_EQ(board.tree.exists(board.host[k]), static_cast<int>(k) + 1 == c.refused)
          << board.host[k];
    EXPECT_EQ(board.tree.exists("MSGS/DIR/INSIDE"), c.with_directory);
  }
}

// Removals made aside: the calling thread goes on (here: a file created and names looked up in the
// same directories) while they are made; wait() gives the first failure, in their order, and the
// listings follow; the destructor waits too. Under the test seam they are asked, made and told
// before start() returns, as delete_files makes them, and wait() gives what the hook refused.
TEST(RemovalsAside, TheCallerGoesOnAndWaitGivesTheFirstFailure) {
  for (bool seam : {false, true}) {
    SCOPED_TRACE(seam ? "under the test seam" : "no seam");
    Board board;
    std::optional<platform::TrustedListings> trust;
    trust.emplace();
    board.tree.mkdir("MSGS/DIR/INSIDE");
    board.dos.insert(board.dos.begin() + 7, "MSGS\\DIR");
    if (seam) {
      watched = &board;
      watch(3, 0, every_file_there);
    }
    platform::RemovalsAside aside;
    aside.start(board.dos, Removal::second_names);
    if (seam) {
      std::vector<std::string> expected;
      for (size_t k = 0; k < board.host.size(); ++k) {
        if (k == 7) expected.push_back("MSGS/DIR!");
        if (k != 2) expected.push_back(board.host[k]);
      }
      EXPECT_EQ(removed, expected) << "told before start() returned";
      EXPECT_TRUE(untouched_at_every_ask);
      EXPECT_TRUE(asked_before_told()) << order;
      platform::set_file_op_hook(nullptr);
      platform::set_file_observer(nullptr);
    }
    { platform::File f = platform::open_file("MSGS\\NEW", platform::Access::create_exclusive); }
    EXPECT_TRUE(platform::file_exists("msgs\\new"));
    const platform::Failed failed = aside.wait();
    ASSERT_TRUE(failed);
    // The refused one (EIO) comes before the directory in their order.
    EXPECT_EQ(failed->error, seam ? EIO : EISDIR);
    EXPECT_EQ(failed->file, seam ? board.dos[2] : "MSGS\\DIR");
    for (size_t k = 0; k < board.dos.size(); ++k) {
      const bool stays = board.dos[k] == "MSGS\\DIR" || (seam && k == 2);
      EXPECT_EQ(platform::file_exists(board.dos[k]), stays) << board.dos[k];
    }
    EXPECT_TRUE(platform::file_exists("MSGS\\NEW"));
  }
  Board board;
  {
    platform::RemovalsAside aside;
    aside.start(board.dos, Removal::last_names);
  }
  EXPECT_EQ(board.tree.files(), std::vector<std::string>{"CONFIG.DAT"}) << "the destructor waits";
}

// A process ended at any removal or link of a batch leaves every file of the batch as it was: it
// ends before the batch, not part way through it.
TEST(FileBatches, AProcessEndedAtAnyOperationOfABatchEndsBeforeTheBatch) {
  for (int at : {1, 2, 17, 40}) {
    SCOPED_TRACE("ended at operation " + std::to_string(at));
    {
      Board board;
      EXPECT_EQ(ended_at(at, [&] { platform::delete_files(board.dos, Removal::last_names); }),
                kEnded);
      for (const std::string& h : board.host) EXPECT_TRUE(board.tree.exists(h)) << h;
    }
    {
      Board board;
      board.tree.mkdir("MSGS/ONE");
      std::vector<platform::LinkRequest> links;
      for (size_t k = 0; k < board.host.size(); ++k)
        links.push_back({board.dos[k], "MSGS\\ONE\\L" + std::to_string(k)});
      EXPECT_EQ(ended_at(at, [&] { platform::link_files(links); }), kEnded);
      EXPECT_EQ(board.tree.files().size(), board.host.size() + 1) << "a link was made";
    }
  }
  // Ended after the last operation: the whole batch done.
  Board board;
  const int n = static_cast<int>(board.host.size());
  EXPECT_EQ(ended_at(n + 1, [&] { platform::delete_files(board.dos, Removal::last_names); }), 0);
  EXPECT_EQ(board.tree.files(), std::vector<std::string>{"CONFIG.DAT"});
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
      EXPECT_EQ(made[k].failure ? made[k].failure->error : 0, reason);
      // A name taken is the new name's failure, a file not there the old name's.
      if (reason != 0) {
        EXPECT_EQ(made[k].failure->file, reason == EEXIST ? links[k].to : links[k].from);
      }
      EXPECT_EQ(platform::file_exists(links[k].to), k != 20);
      if (reason != 0) continue;
      EXPECT_TRUE(made[k].stamp.regular);
      EXPECT_EQ(made[k].stamp.size, 4);
      EXPECT_EQ(made[k].stamp, platform::name_stamp(links[k].to));
    }
    EXPECT_EQ(board.tree.read("MSGS/TWO/B3"), fixture::Bytes({'t', 'a', 'k', 'e', 'n'}));
  }
}

const Board* linking = nullptr;
bool no_link_made() {
  for (int k = 0; k < 20; ++k)
    if (k != 3 &&
        linking->tree.exists((k % 2 == 0 ? "MSGS/ONE/B" : "MSGS/TWO/B") + std::to_string(k)))
      return false;
  return true;
}

// Under the test seam: every link asked of the hook in order before any is made, then each told
// in order with its old and new names and whether it was made; the one the hook refuses is not
// made (EIO) and the others are, or fail with their own reasons.
TEST(LinkFiles, UnderTheTestSeamAllAreAskedFirstThenToldInOrder) {
  for (int refused : {0, 1, 6, 21}) {
    SCOPED_TRACE("refused: " + std::to_string(refused));
    Board board;
    board.tree.mkdir("MSGS/ONE");
    board.tree.mkdir("MSGS/TWO");
    board.tree.write("MSGS/TWO/B3", "taken");
    std::vector<platform::LinkRequest> links;
    std::vector<std::string> new_hosts;
    for (int k = 0; k < 20; ++k) {
      links.push_back({board.dos[static_cast<size_t>(k)],
                       (k % 2 == 0 ? "MSGS\\one\\B" : "MSGS\\two\\B") + std::to_string(k)});
      new_hosts.push_back((k % 2 == 0 ? "MSGS/ONE/B" : "MSGS/TWO/B") + std::to_string(k));
    }
    links.push_back({"MSGS\\NEVER", "MSGS\\ONE\\NEVER"});
    new_hosts.push_back("MSGS/ONE/NEVER");
    linking = &board;
    watch(refused, 0, no_link_made);
    std::vector<platform::LinkOutcome> made = platform::link_files(links);
    platform::set_file_op_hook(nullptr);
    platform::set_file_observer(nullptr);
    ASSERT_EQ(made.size(), links.size());
    EXPECT_EQ(asked, 21);
    EXPECT_TRUE(untouched_at_every_ask);
    EXPECT_TRUE(asked_before_told()) << order;
    std::vector<std::string> expected;
    for (size_t k = 0; k < links.size(); ++k) {
      SCOPED_TRACE(links[k].to);
      const bool refusing = static_cast<int>(k) + 1 == refused;
      const int reason = refusing ? EIO : k == 3 ? EEXIST : k == 20 ? ENOENT : 0;
      EXPECT_EQ(made[k].made, reason == 0);
      EXPECT_EQ(made[k].failure ? made[k].failure->error : 0, reason);
      // A name taken is the new name's failure, a file not there the old name's.
      if (reason != 0) {
        EXPECT_EQ(made[k].failure->file, reason == EEXIST ? links[k].to : links[k].from);
      }
      EXPECT_EQ(board.tree.exists(new_hosts[k]), reason == 0 || k == 3);
      if (reason == 0) {
        EXPECT_EQ(made[k].stamp, platform::name_stamp(links[k].to));
      }
      const std::string from = k == 20 ? "MSGS/NEVER" : board.host[k];
      if (!refusing) expected.push_back(from + ">" + new_hosts[k] + (reason == 0 ? "" : "!"));
    }
    EXPECT_EQ(told, expected);
  }
}

}  // namespace
