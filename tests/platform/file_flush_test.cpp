// Flushing a list of files and directories: one sync of the whole file system where a directory
// sync flushes the files, each file and directory by itself elsewhere; the files synced from a few
// threads yet told to the test seam one by one, in order, with a failed sync reported.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/file_flush.h"
#include "platform/file_system.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;
using platform::DirectorySync;
using platform::FileOp;

namespace {

struct Seen {
  FileOp op;
  bool ok;
  int descriptor;
  std::string path;
  bool whole_file_system;
};
std::vector<Seen> seen;

void record(const platform::FileEvent& e) {
  seen.push_back({e.op, e.ok, e.descriptor, std::string(e.path), e.whole_file_system});
}

// The syncs told, as "path" (a directory; "*" after it when the whole file system) or "#" (a file
// by its descriptor), and "!" after a failed one.
std::string syncs() {
  std::string out;
  for (const Seen& s : seen) {
    if (s.op != FileOp::sync) continue;
    out += s.descriptor >= 0 ? "#" : s.path + (s.whole_file_system ? "*" : "");
    out += s.ok ? " " : "! ";
  }
  return out;
}

int syncs_asked = 0;
bool fail_second_sync(FileOp op) { return op != FileOp::sync || ++syncs_asked != 2; }

struct Board {
  TempTree tree;
  ChangeDir in{tree.root()};
  Board() {
    tree.mkdir("DATA");
    tree.mkdir("MSGS/GEN");
    for (const char* f : {"DATA/A.SUB", "MSGS/1", "MSGS/2", "MSGS/GEN/3", "MSGS/GEN/4", "MSGS/5"})
      tree.write(f, fixture::Bytes{1, 2, 3});
    seen.clear();
    platform::set_file_observer(record);
  }
  ~Board() {
    platform::set_file_observer(nullptr);
    platform::set_file_op_hook(nullptr);
    platform::set_directory_sync(DirectorySync::ask_file_system);
  }
};

TEST(Flush, OneSyncOfTheFileSystemTakesEveryDirectoryAndFileOnIt) {
  Board board;
  platform::set_directory_sync(DirectorySync::flushes_files);
  EXPECT_FALSE(platform::flush({{"MSGS\\", "MSGS\\GEN\\", "DATA\\"}, {"DATA\\A.SUB", "MSGS\\1"}}));
  EXPECT_EQ(syncs(), "MSGS* ");
  // Files alone are synced by themselves: no directory was asked for.
  seen.clear();
  EXPECT_FALSE(platform::flush({{}, {"DATA\\A.SUB"}}));
  EXPECT_EQ(syncs(), "# ");
}

TEST(Flush, ElsewhereEachFileAndThenEachDirectoryIsSyncedByItself) {
  Board board;
  platform::set_directory_sync(DirectorySync::entries_only);
  EXPECT_FALSE(platform::flush({{"MSGS\\", "MSGS\\GEN\\"}, {"MSGS\\GEN\\3", "MSGS\\1"}}));
  EXPECT_EQ(syncs(), "# # MSGS MSGS/GEN ");
  // Each file's sync is told with the descriptor its open was told with, in the list's order.
  std::vector<int> opened;
  for (const Seen& s : seen)
    if (s.op == FileOp::open) opened.push_back(s.descriptor);
  std::vector<int> synced;
  for (const Seen& s : seen)
    if (s.op == FileOp::sync && s.descriptor >= 0) synced.push_back(s.descriptor);
  EXPECT_EQ(synced, opened);
  ASSERT_EQ(seen.front().op, FileOp::open);
  EXPECT_EQ(seen.front().path, "MSGS/GEN/3");
}

// The first sync that fails ends the flush, as its failure: nothing is synced after it (a sync
// of the same file system again would succeed and prove nothing).
bool fail_syncs(FileOp op) { return op != FileOp::sync; }

TEST(Flush, TheFirstFailedSyncEndsItAndIsItsFailure) {
  Board board;
  platform::set_file_op_hook(fail_syncs);
  platform::set_directory_sync(DirectorySync::flushes_files);
  platform::Failed failed = platform::flush({{"MSGS\\", "MSGS\\GEN\\"}, {"MSGS\\1"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->file, "MSGS\\");
  EXPECT_EQ(failed->host, "MSGS");
  EXPECT_EQ(failed->error, EIO);
  EXPECT_EQ(syncs(), "MSGS*! ");
  seen.clear();
  platform::set_directory_sync(DirectorySync::entries_only);
  failed = platform::flush({{"MSGS\\", "MSGS\\GEN\\"}, {"MSGS\\GEN\\3", "MSGS\\1"}});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->file, "MSGS\\GEN\\3");  // the files' syncs, made at once, come first
  EXPECT_EQ(syncs(), "#! #! ");
}

TEST(SyncFiles, ManyFilesAreSyncedAndAFailedOneIsReported) {
  Board board;
  std::vector<std::string> files = {"MSGS\\1", "MSGS\\2", "MSGS\\GEN\\3", "MSGS\\GEN\\4",
                                    "MSGS\\5", "DATA\\A.SUB"};
  EXPECT_FALSE(platform::sync_files(files));
  EXPECT_EQ(syncs(), "# # # # # # ");
  seen.clear();
  syncs_asked = 0;
  platform::set_file_op_hook(fail_second_sync);
  platform::Failed failed = platform::sync_files(files);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, EIO);
  EXPECT_EQ(failed->file, "MSGS\\2");  // the second one's
  // The failed one is told as failed, in its place; the others as done.
  EXPECT_EQ(syncs(), "# #! # # # # ");
  platform::set_file_op_hook(nullptr);
  seen.clear();
  failed = platform::sync_files(std::vector<std::string>{"MSGS\\1", "MSGS\\NONE"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->error, ENOENT);
  EXPECT_EQ(failed->file, "MSGS\\NONE");
  EXPECT_EQ(syncs(), "# ");
}

}  // namespace
