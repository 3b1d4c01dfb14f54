// The file-operation observer (what each operation did, to which file, with which descriptor) and
// the answer to whether a directory sync flushes the whole file system, with its test override.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "platform/file_system.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;
using platform::Access;
using platform::DirectorySync;
using platform::FileOp;

namespace {

// An event kept for comparison after the call that told it has returned, so its texts are copied
// into strings. Only whether there was a descriptor is kept here: its number can differ from run
// to run and could not stand in a table.
struct Seen {
  FileOp op;
  bool ok;
  bool has_descriptor;
  std::string path;
  std::string to;
  bool whole_file_system;
};
std::vector<Seen> seen;
// Runs parallel to seen: record() appends to both, so descriptors[i] belongs to seen[i] and the
// two must be cleared together.
std::vector<int> descriptors;

void record(const platform::FileEvent& e) {
  seen.push_back({e.op, e.ok, e.descriptor >= 0, std::string(e.path), std::string(e.to),
                  e.whole_file_system});
  descriptors.push_back(e.descriptor);
}

// A hook answers true to let the operation through and false to fail it, so this one fails removes
// alone.
bool fail_removes(FileOp op) { return op != FileOp::remove; }
bool fail_syncs(FileOp op) { return op != FileOp::sync; }

TEST(FileObserver, TellsEachOperationWithItsFileAndDescriptor) {
  TempTree tree;
  ChangeDir in(tree.root());
  seen.clear();
  descriptors.clear();
  platform::set_directory_sync(DirectorySync::entries_only);
  platform::set_file_observer(record);
  int fd;
  {
    platform::File f = platform::open_file("A.TMP", Access::create_exclusive);
    // Taken while the file is open, for the check at the end that the open, write, sync and close
    // were told with this number.
    fd = f.descriptor();
    const uint8_t b[] = {1, 2, 3};
    EXPECT_FALSE(f.write(b));
    EXPECT_FALSE(f.sync());
    EXPECT_FALSE(f.close());
  }
  EXPECT_FALSE(platform::rename_file("A.TMP", "B.DAT"));
  EXPECT_FALSE(platform::make_directory("SUB"));
  EXPECT_FALSE(platform::link_file("B.DAT", "SUB\\C.DAT"));
  EXPECT_FALSE(platform::sync_directory(""));
  // From here the same call is told with whole_file_system set: sync_directory("") above gives "."
  // and false, sync_directory("SUB\\") below gives "SUB" and true.
  platform::set_directory_sync(DirectorySync::flushes_files);
  EXPECT_FALSE(platform::sync_directory("SUB\\"));
  EXPECT_TRUE(platform::delete_file("NONE"));  // let through, and failed
  platform::set_file_op_hook(fail_removes);
  EXPECT_TRUE(platform::delete_file("B.DAT"));  // failed by the hook: never made, not told
  // A sync the hook fails is told, as failed: what it was to flush may be lost.
  platform::set_file_op_hook(fail_syncs);
  EXPECT_TRUE(platform::sync_directory("SUB\\"));
  platform::set_file_op_hook(nullptr);
  // Observer, hook and directory sync setting outlive the test, so they are put back before the
  // ASSERT below, which can return early.
  platform::set_file_observer(nullptr);
  platform::set_directory_sync(DirectorySync::ask_file_system);

  // One row for each event, in order. Write, sync and close carry no path and are tied to their
  // file by the descriptor alone. The delete of B.DAT has no row, which is how the test shows that
  // it was not told.
  std::vector<Seen> expected = {
      {FileOp::open, true, true, "A.TMP", "", false},
      {FileOp::write, true, true, "", "", false},
      {FileOp::sync, true, true, "", "", false},
      {FileOp::close, true, true, "", "", false},
      {FileOp::rename, true, false, "A.TMP", "B.DAT", false},
      {FileOp::make_directory, true, false, "SUB", "", false},
      {FileOp::link, true, false, "B.DAT", "SUB/C.DAT", false},
      {FileOp::sync, true, false, ".", "", false},
      {FileOp::sync, true, false, "SUB", "", true},
      {FileOp::remove, false, false, "NONE", "", false},
      {FileOp::sync, false, false, "SUB", "", true},
  };
  // Must hold before the loops, which index seen and descriptors by the expected count.
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("event " + std::to_string(i));
    EXPECT_EQ(seen[i].op, expected[i].op);
    EXPECT_EQ(seen[i].ok, expected[i].ok);
    EXPECT_EQ(seen[i].has_descriptor, expected[i].has_descriptor);
    EXPECT_EQ(seen[i].path, expected[i].path);
    EXPECT_EQ(seen[i].to, expected[i].to);
    EXPECT_EQ(seen[i].whole_file_system, expected[i].whole_file_system);
  }
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(descriptors[i], fd);
}

TEST(FileSystemAnswer, TheTestOverrideHoldsAndAMissingDirectoryIsNotOneThatFlushes) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.mkdir("MSGS");
  platform::set_directory_sync(DirectorySync::flushes_files);
  EXPECT_TRUE(platform::directory_sync_flushes_files("MSGS\\"));
  // The override answers without regard to the directory: even a missing one gives true. Under
  // ask_file_system below, the same name gives false.
  EXPECT_TRUE(platform::directory_sync_flushes_files("NOWHERE\\"));
  platform::set_directory_sync(DirectorySync::entries_only);
  EXPECT_FALSE(platform::directory_sync_flushes_files("MSGS\\"));
  platform::set_directory_sync(DirectorySync::ask_file_system);
  EXPECT_FALSE(platform::directory_sync_flushes_files("NOWHERE\\"));
  EXPECT_FALSE(platform::host_directory_sync_flushes_files(tree.path("NOWHERE").string()));
  // A directory of memory (tmpfs) is not one whose sync flushes the files.
  if (platform::host_directory_sync_flushes_files("/dev/shm")) ADD_FAILURE() << "/dev/shm";
}

}  // namespace
