// File opens with the access modes the programs use, and the directory operations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>

#include "platform/dos_file.h"
#include "tests/fixture/board.h"

using fixture::Bytes;
using fixture::ChangeDir;
using fixture::TempTree;
using platform::Access;

namespace {

TEST(DosFile, AccessModes) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("HOST.DAT", "0123456789");

  platform::File rw = platform::open_file("host.dat", Access::read_write);
  ASSERT_TRUE(rw.is_open());
  EXPECT_EQ(rw.length(), 10);
  uint8_t buf[4];
  EXPECT_EQ(rw.read_at(8, buf), 2);
  EXPECT_FALSE(rw.close());

  EXPECT_FALSE(platform::open_file("MISSING.DAT", Access::read_write).is_open());
  EXPECT_FALSE(platform::open_file("MISSING.DAT", Access::read_only).is_open());
  EXPECT_FALSE(platform::file_exists("MISSING.DAT"));

  // A directory under the name is not a host file.
  tree.mkdir("SUBDIR");
  EXPECT_FALSE(platform::open_file("SUBDIR", Access::read_write).is_open());
  EXPECT_TRUE(platform::is_directory("subdir"));

  // create_exclusive never reuses a name; create_truncate empties the file it finds.
  EXPECT_FALSE(platform::open_file("HOST.DAT", Access::create_exclusive).is_open());
  {
    platform::File t = platform::open_file("Host.Dat", Access::create_truncate);
    ASSERT_TRUE(t.is_open());
    EXPECT_EQ(t.length(), 0);
  }
  EXPECT_EQ(tree.files(), std::vector<std::string>{"HOST.DAT"});  // no twin created
  platform::File x = platform::open_file("NEW.$$$", Access::create_exclusive);
  EXPECT_TRUE(x.is_open());
}

TEST(DosFile, ReadOnlyHostFileCountsAsMissing) {
  if (geteuid() == 0) GTEST_SKIP() << "root may write any file";
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("CONFIG.DAT", "x");
  chmod(tree.path("CONFIG.DAT").c_str(), 0444);
  EXPECT_FALSE(platform::open_file("CONFIG.DAT", Access::read_write).is_open());
  EXPECT_TRUE(platform::open_file("CONFIG.DAT", Access::read_only).is_open());
}

// Reading a file leaves its access time as it was; a file of another owner, which the system
// will not open so (EPERM), is opened all the same, and so is every file after it.
TEST(DosFile, ReadsLeaveTheAccessTimeAndAnotherOwnersFileStillOpens) {
  TempTree tree;
  ::chmod(tree.root().c_str(), 0755);
  ChangeDir in(tree.root());
  tree.write("MINE.DAT", "0123456789");
  tree.write("OTHER.DAT", "abc");
  // Read before its last change: a read would move it (relatime does).
  const struct timespec times[2] = {{1000000, 0}, {2000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.path("MINE.DAT").c_str(), times, 0), 0);
  for (Access access : {Access::read_only, Access::read_write}) {
    platform::File file = platform::open_file("MINE.DAT", access);
    ASSERT_TRUE(file.is_open());
    uint8_t buf[10];
    EXPECT_EQ(file.read_at(0, buf), 10);
  }
  struct stat st {};
  ASSERT_EQ(::stat(tree.path("MINE.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000);

  // Another owner's file, from a child that is another user: the tree's files are root's.
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to be another user in a child";
  ::chmod(tree.path("MINE.DAT").c_str(), 0644);
  ::chmod(tree.path("OTHER.DAT").c_str(), 0644);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(2);
    platform::File other = platform::open_file("OTHER.DAT", Access::read_only);
    platform::File after = other.is_open() ? platform::open_file("MINE.DAT", Access::read_only)
                                           : platform::File();
    _exit(!other.is_open() ? 4 : !after.is_open() ? 5 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A FIFO under a file's name: no open waits for a writer or a reader. The BBS's files are regular,
// so reading opens refuse it; a FIFO opened by a truncating create waits again in its reads and
// writes. (A regular file may keep O_NONBLOCK: it changes nothing for a disk file.)
TEST(DosFile, OpensNeverWaitAndOnlyRegularFilesAreRead) {
  TempTree tree;
  ChangeDir in(tree.root());
  ASSERT_EQ(mkfifo(tree.path("PIPE").c_str(), 0666), 0);
  for (Access access : {Access::read_only, Access::read_write}) {
    platform::File pipe = platform::open_file("pipe", access);
    EXPECT_FALSE(pipe.is_open());
    EXPECT_EQ(pipe.failure().error, EINVAL);
    EXPECT_EQ(pipe.failure().file, "pipe");
    EXPECT_EQ(pipe.failure().host, "PIPE");
  }
  platform::File created = platform::open_file("PIPE", Access::create_truncate);
  ASSERT_TRUE(created.is_open());
  EXPECT_EQ(fcntl(created.descriptor(), F_GETFL) & O_NONBLOCK, 0);
  tree.write("PLAIN.DAT", "x");
  platform::File plain = platform::open_file("PLAIN.DAT", Access::read_only);
  ASSERT_TRUE(plain.is_open());
  uint8_t byte = 0;
  EXPECT_EQ(plain.read_at(0, std::span<uint8_t>(&byte, 1)), 1);
  EXPECT_EQ(byte, 'x');
}

TEST(DosFile, RenameReplacesInOneStepAndDirectoryOperations) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("MSGS/general.dat", "old");
  tree.write("MSGS/TMP1.$$$", "new");
  EXPECT_FALSE(platform::rename_file("MSGS\\TMP1.$$$", "MSGS\\GENERAL.DAT"));
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/general.dat")), "new");
  EXPECT_EQ(tree.files(), std::vector<std::string>{"MSGS/general.dat"});

  EXPECT_FALSE(platform::make_directory("MSGS\\GENERAL"));
  EXPECT_TRUE(platform::make_directory("msgs\\general"));  // exists already, in any case
  EXPECT_FALSE(platform::delete_file("MSGS\\GENERAL.DAT"));
  EXPECT_TRUE(platform::delete_file("MSGS\\GENERAL.DAT"));
}

// A path that resolves to nothing fails every operation with the reason an open would give it,
// about the path that does not resolve, not with what errno held before.
TEST(DosFile, APathThatResolvesToNothingFailsWithItsOwnReason) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("MSGS/GENERAL.DAT", "data");
  fixture::ScopedEnv unmapped("BBS_DRIVE_Q", nullptr);
  const std::string too_long(81, 'A');
  struct Case {
    const char* what;
    platform::Failed (*call)(std::string_view);
  } cases[] = {
      {"delete", [](std::string_view p) { return platform::delete_file(p); }},
      {"rename from", [](std::string_view p) { return platform::rename_file(p, "MSGS\\X.DAT"); }},
      {"rename to",
       [](std::string_view p) { return platform::rename_file("MSGS\\GENERAL.DAT", p); }},
      {"link to", [](std::string_view p) { return platform::link_file("MSGS\\GENERAL.DAT", p); }},
      {"make directory", [](std::string_view p) { return platform::make_directory(p); }},
      {"sync", [](std::string_view p) { return platform::sync_directory(p); }},
  };
  for (const Case& c : cases) {
    errno = EBUSY;
    platform::Failed unmapped_drive = c.call("Q:\\MSGS\\X.DAT");
    ASSERT_TRUE(unmapped_drive) << c.what;
    EXPECT_EQ(unmapped_drive->error, ENOENT) << c.what;
    EXPECT_EQ(unmapped_drive->file, "Q:\\MSGS\\X.DAT") << c.what;
    errno = EBUSY;
    platform::Failed long_name = c.call(too_long);
    ASSERT_TRUE(long_name) << c.what;
    EXPECT_EQ(long_name->error, ENAMETOOLONG) << c.what;
    EXPECT_EQ(long_name->file, too_long) << c.what;
  }
  EXPECT_EQ(tree.files(), std::vector<std::string>{"MSGS/GENERAL.DAT"});
}

TEST(DosFile, LinkGivesASecondNameAndNeverReplacesOne) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("MSGS/1f", "body");
  tree.mkdir("MSGS/GENERAL");
  tree.write("MSGS/GENERAL/20", "taken");
  ASSERT_FALSE(platform::link_file("MSGS\\1F", "MSGS\\GENERAL\\1f"));
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL/1f")), "body");
  struct stat st{};
  ASSERT_EQ(::stat((tree.root() / "MSGS/1f").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_FALSE(platform::delete_file("MSGS\\1f"));  // the other name keeps the bytes
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL/1f")), "body");

  // A taken name is the new name's failure; a missing file, the old name's.
  platform::Failed taken = platform::link_file("MSGS\\GENERAL\\1f", "MSGS\\GENERAL\\20");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->error, EEXIST);
  EXPECT_EQ(taken->file, "MSGS\\GENERAL\\20");
  EXPECT_EQ(taken->host, "MSGS/GENERAL/20");
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/GENERAL/20")), "taken");
  platform::Failed none = platform::link_file("MSGS\\NONE", "MSGS\\GENERAL\\21");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->error, ENOENT);
  EXPECT_EQ(none->file, "MSGS\\NONE");
}

TEST(DosFile, WritesAndPositions) {
  TempTree tree;
  ChangeDir in(tree.root());
  platform::File f = platform::open_file("OUT.BIN", Access::create_truncate);
  ASSERT_TRUE(f.is_open());
  const uint8_t head[] = {1, 2, 3};
  const uint8_t tail[] = {9};
  ASSERT_FALSE(f.write(head));
  ASSERT_FALSE(f.write_at(10, tail));
  // The positional calls leave the file position where the last plain write left it.
  ASSERT_FALSE(f.write(head));
  uint8_t got[2];
  EXPECT_EQ(f.read_at(1, got), 2);
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[1], 3);
  EXPECT_EQ(f.read_at(10, got), 1) << "a read at the end stops there";
  EXPECT_EQ(got[0], 9);
  EXPECT_EQ(f.length(), 11);
  EXPECT_EQ(f.read(got), 2) << "the plain read goes on from the plain writes' position";
  EXPECT_EQ(got[0], 0);
  EXPECT_EQ(got[1], 0);
  EXPECT_EQ(f.read_at(-1, got), -1);
  EXPECT_TRUE(f.write_at(-1, tail));
}

}  // namespace

namespace {

int writes_seen = 0;
bool fail_second_write(platform::FileOp op) {
  return op != platform::FileOp::write || ++writes_seen != 2;
}

TEST(DosFile, TestSeamFailsTheChosenOperation) {
  TempTree tree;
  ChangeDir in(tree.root());
  writes_seen = 0;
  platform::set_file_op_hook(fail_second_write);
  platform::File f = platform::open_file("OUT.BIN", Access::create_truncate);
  const uint8_t b[] = {1};
  EXPECT_FALSE(f.write(b));
  EXPECT_TRUE(f.write_at(5, b));
  EXPECT_FALSE(f.write(b));
  platform::set_file_op_hook(nullptr);
  EXPECT_EQ(f.length(), 2);
}

}  // namespace
