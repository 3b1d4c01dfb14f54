// Files and directories created for the owner, group and mode of another file: what they get
// whatever the umask, what they are while they are made, a symbolic link under the name, and an
// owner the system refuses (a process that is not root).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "platform/dos_file.h"
#include "platform/file_owner.h"
#include "platform/file_stamp.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;
using platform::Access;
using platform::FileOwner;
using platform::OwnerFailure;

namespace {

// The process's umask, set for the object's lifetime.
class Umask {
 public:
  // umask() returns the mask it replaces, which is kept for the destructor. The mask belongs to
  // the whole process, so it must be put back even when an ASSERT leaves the test early.
  explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
  ~Umask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

// Looks by lstat, apart from the code under test, so a symbolic link under the name would show as
// itself and not as its target. A failed look gives the empty FileOwner that the tests also pass
// for "no reference".
FileOwner looked_at(const std::string& host) {
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return FileOwner{};
  return platform::owner_of(st);
}

FileOwner like(uint32_t user, uint32_t group, uint32_t mode) {
  return {.present = true, .user = user, .group = group, .mode = mode};
}

// Effective ids, because a new file in an ordinary directory gets those from the system.
FileOwner mine(uint32_t mode) { return like(geteuid(), getegid(), mode); }

TEST(FileOwner, EveryLookGivesTheOwnerGroupAndMode) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("MSGS/GENERAL.DAT", "data");
  ::chmod("MSGS/GENERAL.DAT", 02640);
  // The set-group-ID bit in 02640 shows that every look keeps the bits above 0777.
  const FileOwner expected = mine(02640);
  EXPECT_EQ(platform::file_owner("MSGS\\general.dat"), expected);
  FileOwner stamped;
  EXPECT_TRUE(platform::file_stamp("MSGS\\GENERAL.DAT", &stamped).present);
  EXPECT_EQ(stamped, expected);
  EXPECT_EQ(platform::open_file("MSGS\\GENERAL.DAT", Access::read_write).opened_owner(), expected);
  EXPECT_EQ(platform::open_file("MSGS\\GENERAL.DAT", Access::read_only).opened_owner(), expected);
  EXPECT_FALSE(platform::file_owner("MSGS\\MISSING.DAT").present);
  // stamped still holds GENERAL.DAT's owner from the call above, so this also shows that a missing
  // file clears it.
  EXPECT_FALSE(platform::file_stamp("MSGS\\MISSING.DAT", &stamped).present);
  EXPECT_FALSE(stamped.present);
  // The file exists by now, but this open made it, so there was no earlier owner to tell.
  EXPECT_FALSE(platform::open_file("MSGS\\NEW.DAT", Access::create_exclusive).opened_owner().present);
}

TEST(FileOwner, ACreatedFileTakesItsReferencesOwnerAndModeWhateverTheUmask) {
  const bool root = geteuid() == 0;
  const struct {
    const char* what;
    FileOwner like;
    bool needs_root;
  } cases[] = {
      {"group-writable", mine(0664), false},
      {"private", mine(0600), false},
      {"open to all", mine(0666), false},
      {"read-only: its handle still writes", mine(0444), false},
      {"another user's", like(1234, 1235, 0660), true},
      {"another user's, in root's group", like(1234, getegid(), 0640), true},
  };
  // Under this mask a plain create could give no more than 0600, so a case such as 0664 passes
  // only if the mode is given apart from the create.
  Umask mask(077);
  for (Access access : {Access::create_exclusive, Access::create_truncate}) {
    for (const auto& c : cases) {
      // Giving a file to another user takes root, so those cases are left out otherwise.
      if (c.needs_root && !root) continue;
      SCOPED_TRACE(std::string(c.what) +
                   (access == Access::create_exclusive ? ", exclusive" : ", truncating"));
      // A new tree for each case: the exclusive create needs the name free, and the truncating one
      // must make the file, not reuse the last case's.
      TempTree tree;
      ChangeDir in(tree.root());
      platform::Owned owned;
      platform::File file = platform::create_file_like("NEW.$$$", access, c.like, owned);
      ASSERT_TRUE(file.is_open());
      EXPECT_TRUE(owned.ok()) << owned.error;
      // Permissions are checked at open, so the handle writes even when the file has become 0444.
      EXPECT_FALSE(file.write(fixture::bytes_of("text")));
      EXPECT_FALSE(file.close());
      EXPECT_EQ(looked_at("NEW.$$$"), c.like);
      EXPECT_EQ(tree.read("NEW.$$$"), fixture::bytes_of("text"));
    }
  }
}

// The mode a created file has when its open is told to the observer: before it is given its own.
mode_t mode_at_open = 0;
// Looks through the descriptor while the create is still under way, before the caller has the file
// back. The mask 07777 drops the file type and keeps the permission and set-ID bits. A failed open
// leaves the earlier value standing.
void note_mode_at_open(const platform::FileEvent& event) {
  struct stat st {};
  if (event.op == platform::FileOp::open && event.ok && ::fstat(event.descriptor, &st) == 0)
    mode_at_open = st.st_mode & 07777;
}

TEST(FileOwner, ACreatedFileIsNeverMoreOpenThanItsReferenceWhileItIsMade) {
  Umask mask(0);  // nothing would narrow a create's mode
  TempTree tree;
  ChangeDir in(tree.root());
  platform::set_file_observer(note_mode_at_open);
  platform::Owned owned;
  platform::File file =
      platform::create_file_like("G.JNL", Access::create_truncate, mine(0640), owned);
  // Taken off before the ASSERT, which could return and leave the observer set for later tests.
  platform::set_file_observer(nullptr);
  ASSERT_TRUE(file.is_open());
  EXPECT_EQ(mode_at_open, 0600u) << "made for its owner alone";
  EXPECT_EQ(looked_at("G.JNL").mode, 0640u);
}

TEST(FileOwner, WithNoReferenceACreateIsAnOpenFilesCreate) {
  Umask mask(022);
  TempTree tree;
  ChangeDir in(tree.root());
  platform::Owned owned;
  platform::File file =
      platform::create_file_like("NEW.$$$", Access::create_exclusive, FileOwner{}, owned);
  ASSERT_TRUE(file.is_open());
  EXPECT_TRUE(owned.ok());
  // 0644 is what a umask of 022 leaves of 0666.
  EXPECT_EQ(looked_at("NEW.$$$"), mine(0644));
  // The name is taken now, so the exclusive create fails, and the reason is read from the file's
  // own failure, not from owned.
  platform::File again =
      platform::create_file_like("NEW.$$$", Access::create_exclusive, mine(0600), owned);
  EXPECT_FALSE(again.is_open());
  EXPECT_EQ(again.failure().error, EEXIST);
}

TEST(FileOwner, ACreateNeverFollowsASymbolicLinkUnderTheName) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("ELSEWHERE", "someone else's file");
  ::chmod("ELSEWHERE", 0600);
  ASSERT_EQ(::symlink("ELSEWHERE", "G.JNL"), 0);
  // Each way of going through the link would leave a trace in ELSEWHERE: a truncation would empty
  // it, and giving the mode would turn its 0600 into 0666.
  for (Access access : {Access::create_truncate, Access::create_exclusive}) {
    platform::Owned owned;
    EXPECT_FALSE(platform::create_file_like("G.JNL", access, mine(0666), owned).is_open());
    EXPECT_EQ(tree.read("ELSEWHERE"), fixture::bytes_of("someone else's file"));
    EXPECT_EQ(looked_at("ELSEWHERE").mode, 0600u);
  }
}

TEST(FileOwner, ADirectoryTakesItsReferencesOwnerAndMode) {
  Umask mask(077);
  TempTree tree;
  ChangeDir in(tree.root());
  tree.mkdir("MSGS");
  // Root can ask for another owner as well; any other user can only have the mode tested. Under
  // the umask of 077 a plain mkdir could not give 02775.
  const FileOwner wanted = geteuid() == 0 ? like(1234, 1235, 02775) : mine(02775);
  platform::Owned owned;
  ASSERT_FALSE(platform::make_directory_like("MSGS\\GENERAL", wanted, owned));
  EXPECT_TRUE(owned.ok()) << owned.error;
  EXPECT_EQ(looked_at("MSGS/GENERAL"), wanted);
  // Found by case matching as MSGS/GENERAL, so the make fails.
  EXPECT_TRUE(platform::make_directory_like("msgs\\general", wanted, owned));  // there already
  // Without a reference, as make_directory.
  ASSERT_FALSE(platform::make_directory_like("MSGS\\LOCAL", FileOwner{}, owned));
  // 0777 less the umask of 077.
  EXPECT_EQ(looked_at("MSGS/LOCAL").mode, 0700u);
}

// What a process that is not root gets for each reference, told back through a pipe: the failure,
// its reason, and the file's owner, group and mode.
TEST(FileOwner, AnOwnerTheSystemRefusesLeavesTheModeAndTheGroupWhereAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a child as another user";
  constexpr uid_t kUser = 2345;
  // The child is given kGroup as its own group and kOtherGroup as a supplementary one; it is not
  // in kForeignGroup. An owner may give a file only to a group it is in.
  constexpr gid_t kGroup = 2345, kOtherGroup = 1234, kForeignGroup = 1240;
  // like is what is asked for and got is what the file ends up with. With user 1234 and group
  // kOtherGroup asked for, the user is refused and stays 2345, yet the group and the mode 0664 are
  // still given. The last case asks for the parent's own ids: a child relying on the parent's
  // answer would take the file as already right and report no failure.
  const struct {
    const char* what;
    FileOwner like;
    OwnerFailure failure;
    int error;
    FileOwner got;
  } cases[] = {
      {"its own", like(kUser, kGroup, 0664), OwnerFailure::none, 0, like(kUser, kGroup, 0664)},
      {"its own, a group it is in", like(kUser, kOtherGroup, 0640), OwnerFailure::none, 0,
       like(kUser, kOtherGroup, 0640)},
      {"its own, a group it is not in", like(kUser, kForeignGroup, 0640), OwnerFailure::owner,
       EPERM, like(kUser, kGroup, 0640)},
      {"another user's, a group it is in", like(1234, kOtherGroup, 0664), OwnerFailure::owner,
       EPERM, like(kUser, kOtherGroup, 0664)},
      {"another user's", like(1234, kForeignGroup, 0666), OwnerFailure::owner, EPERM,
       like(kUser, kGroup, 0666)},
      {"root's, as the parent was", like(0, 0, 0644), OwnerFailure::owner, EPERM,
       like(kUser, kGroup, 0644)},
  };
  Umask mask(077);
  // The tree is made by root, so it is opened to all for the child to create files in it.
  TempTree tree;
  ::chmod(tree.root().c_str(), 0777);
  ChangeDir in(tree.root());
  {
    // The parent has asked who it is: the child must ask again.
    platform::Owned owned;
    ASSERT_TRUE(platform::create_file_like("PARENT", Access::create_exclusive, mine(0644), owned)
                    .is_open());
  }
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const gid_t groups[] = {kOtherGroup};
    // The user id goes last: once it is given up, the process may no longer set its groups. _exit
    // ends the child without running the parent's destructors, which must not happen twice.
    if (::setgroups(1, groups) != 0 || ::setgid(kGroup) != 0 || ::setuid(kUser) != 0) _exit(2);
    // An assertion failing in the child would not count in the parent, so results go back as text,
    // one line per case, for the parent to compare.
    std::string told;
    for (size_t k = 0; k < std::size(cases); ++k) {
      const std::string name = "F" + std::to_string(k);
      platform::Owned owned;
      platform::File file =
          platform::create_file_like(name, Access::create_exclusive, cases[k].like, owned);
      const FileOwner got = looked_at(name);
      told += std::to_string(file.is_open()) + " " + std::to_string(int(owned.failure)) + " " +
              std::to_string(owned.error) + " " + std::to_string(got.user) + " " +
              std::to_string(got.group) + " " + std::to_string(got.mode) + "\n";
    }
    ssize_t n = ::write(pipe_fds[1], told.data(), told.size());
    _exit(n == static_cast<ssize_t>(told.size()) ? 0 : 3);
  }
  ::close(pipe_fds[1]);
  std::string told;
  char buf[4096];
  // The read ends only when no write end is left open, which is why the parent closes its own
  // first. Reading before waitpid keeps the child from blocking on a full pipe while the parent
  // waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) told.append(buf, size_t(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The leading "1" says the file is open in every case: a refused owner does not fail the create.
  // Modes are told in decimal, so 0640 reads 416.
  std::string expected;
  for (const auto& c : cases)
    expected += "1 " + std::to_string(int(c.failure)) + " " + std::to_string(c.error) + " " +
                std::to_string(c.got.user) + " " + std::to_string(c.got.group) + " " +
                std::to_string(c.got.mode) + "\n";
  EXPECT_EQ(told, expected);
}

}  // namespace

// A file created exclusively for the process's own user and group gets its final mode from the
// create itself, when the umask learned leaves it whole: no mode to give afterwards. Where the
// umask would narrow it, it is made private first and given its mode, as a file for another
// owner always is.
TEST(FileOwner, ACreateForTheProcesssOwnUserIsMadeWithItsFinalModeWhereTheUmaskAllows) {
  // at_open is the mode seen when the open is told. 0644 under 022 loses nothing and is there at
  // once; 0666 would be cut to 0644, so the file is made 0600 first and given 0666 afterwards.
  struct Case {
    mode_t umask;
    mode_t mode;
    mode_t at_open;
  } cases[] = {{022, 0644, 0644}, {022, 0600, 0600}, {022, 0666, 0600}, {077, 0640, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Umask mask(c.umask);
    // Must come after the umask is set, so that what is learned is this case's mask.
    platform::learn_umask();
    TempTree tree;
    ChangeDir in(tree.root());
    platform::set_file_observer(note_mode_at_open);
    platform::Owned owned;
    platform::File file =
        platform::create_file_like("N.$$$", Access::create_exclusive, mine(c.mode), owned);
    platform::set_file_observer(nullptr);
    ASSERT_TRUE(file.is_open());
    EXPECT_TRUE(owned.ok());
    EXPECT_EQ(mode_at_open, c.at_open);
    EXPECT_EQ(looked_at("N.$$$"), mine(c.mode));
    // The next case may run under another umask, for which the learned one would be wrong.
    platform::forget_umask();
  }
}
