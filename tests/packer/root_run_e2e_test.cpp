// ornival as built, run as root on a board that belongs to another user: it packs, dry-runs and
// checks with that user's rights. Links the BBS's user planted in the board (a base's directory,
// a body file or an index that names a file or folder of root's outside the board) then reach
// nothing that user could not: every file outside the board keeps its bytes, owner and mode, no
// byte of a file that user cannot read comes into the board, and each refusal is told, with the
// base or message it left. What the run creates is the owner's, with its source's mode. A board
// whose main directory is root's is packed as root, as before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/packer/ornival_e2e.h"

using fixture::TempTree;
using packtest::Base;
using packtest::sub;

namespace fs = std::filesystem;

namespace {

constexpr const char* kNeedsRoot = "needs root, to run ornival as root on a board of another user's";

// The board's owner: a user the system knows (nobody, nogroup) or one it does not know by name.
struct Owner {
  uint32_t user;
  uint32_t group;
};
constexpr Owner kNobody{65534, 65534};

// Every entry of the tree given to `owner` (links themselves, not what they name), and, when
// asked, the modes given too: `file_mode` for files, `directory_mode` for directories.
void give_tree(const TempTree& tree, Owner owner, mode_t file_mode = 0, mode_t directory_mode = 0) {
  std::vector<fs::path> all = {tree.root()};
  for (const auto& entry : fs::recursive_directory_iterator(tree.root())) all.push_back(entry.path());
  for (const fs::path& path : all) {
    ASSERT_EQ(::lchown(path.c_str(), owner.user, owner.group), 0) << path;
    const fs::file_status status = fs::symlink_status(path);
    const mode_t mode = fs::is_directory(status) ? directory_mode
                        : fs::is_regular_file(status) ? file_mode
                                                      : 0;
    if (mode != 0) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
  }
}

// What a look at a tree outside the board finds of each entry (itself, not what a link names): its
// kind, owner, group, mode, length and modification time, and a file's bytes.
std::map<std::string, std::string> look_outside(const TempTree& tree) {
  std::map<std::string, std::string> out;
  auto look = [&](const fs::path& path, const std::string& rel) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return;
    std::string& line = out[rel];
    line = std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " mode " +
           std::to_string(st.st_mode) + " size " + std::to_string(st.st_size) + " mtime " +
           std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISREG(st.st_mode)) line += " " + fixture::text_of(tree.read(rel));
  };
  look(tree.root(), ".");
  for (const auto& entry : fs::recursive_directory_iterator(tree.root()))
    look(entry.path(), fs::relative(entry.path(), tree.root()).string());
  return out;
}

// The board's own files (not what its links name) that hold `text`.
std::vector<std::string> files_holding(const TempTree& board, const std::string& text) {
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(board.root())) {
    if (!fs::is_regular_file(fs::symlink_status(entry.path()))) continue;
    const std::string rel = fs::relative(entry.path(), board.root()).string();
    if (fixture::text_of(board.read(rel)).find(text) != std::string::npos) found.push_back(rel);
  }
  return found;
}

const std::string kSecret = "root's own text, for no one else\r\n";

// A file of root's outside the board, for root alone to read (or `mode`).
void write_roots(const TempTree& outside, const std::string& name, const std::string& text,
                 mode_t mode = 0600) {
  outside.write(name, text);
  ASSERT_EQ(::chmod(outside.path(name).c_str(), mode), 0);
}

// MSGS\LNK made a link to the folder outside, the files the base had there moved into it, root's.
void link_base_directory(const TempTree& board, const TempTree& outside) {
  board.mkdir("MSGS/LNK");
  for (const auto& entry : fs::directory_iterator(board.path("MSGS/LNK")))
    write_roots(outside, entry.path().filename().string(),
                fixture::text_of(board.read("MSGS/LNK/" + entry.path().filename().string())));
  fs::remove_all(board.path("MSGS/LNK"));
  fs::create_directory_symlink(outside.root(), board.path("MSGS/LNK"));
}

struct Outcome {
  int status;
  std::string err;
};

// The three ways the BBS's user may link the board to root's files, each packed, dry-run and
// checked as root: what the run refuses, it tells.
TEST(RootRun, LinksInTheBoardReachNothingItsOwnerCouldNot) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string lnk = "base 1 (Base LNK, LNK): ";
  const std::string gen = "base 1 (Base GEN, GEN): ";
  struct Case {
    const char* what;
    std::vector<Base> bases;
    void (*plant)(const TempTree& board, const TempTree& outside);
    mode_t outside_mode;  // the folder outside the board
    Outcome pack, dry_run, check;
    bool packed;  // the pack went through: every base holds what it keeps
  } cases[] = {
      {"a base's directory linked to root's folder: its trimmed message's file",
       {{sub("LNK", 1, 1),
         {{.text = "trimmed", .type = 1, .serial = 0xabc}, {.text = "kept", .type = 1, .serial = 0xabd}}}},
       link_base_directory, 0700,
       // The trimmed message's file cannot be deleted: the base is packed, its journal kept for
       // the next run to delete the file once it can (a finish is never tried again in a run),
       // and the run stops, naming the file. A dry run deletes nothing: it cannot know that the
       // deletion would be refused.
       {1, "ornival: " + lnk + "Error deleting old message file: MSGS\\LNK\\abc (MSGS/LNK/abc): "
               "Permission denied\n"},
       {0, ""},
       {4, "ornival: " + lnk + "Message 1: body file unreadable: MSGS\\LNK\\abc (MSGS/LNK/abc): "
               "Permission denied (a pack leaves it where it is)\n"
               "ornival: " + lnk + "Message 2: body file unreadable: MSGS\\LNK\\abd (MSGS/LNK/abd): "
               "Permission denied (a pack leaves it where it is)\n"
               "ornival: " + lnk + "directory unreadable: MSGS\\LNK\\ (MSGS/LNK): Permission denied "
               "(see to it by hand: no pack does)\n"},
       true},
      {"a base's directory linked to root's folder: a body moved into it",
       {{sub("LNK", 1), {{.text = "in blocks", .type = 2, .serial = 0x77}}}},
       link_base_directory, 0755,
       {1, "ornival: " + lnk + "Error writing message file: MSGS\\LNK\\77 (MSGS/LNK/77): "
               "Permission denied\n"},
       // A dry run writes nothing: it cannot know that the write would be refused.
       {0, ""},
       {0, ""},
       false},
      {"a type-0 base's directory linked to root's folder: a body moved out of it",
       {{sub("LNK", 0), {{.text = kSecret, .type = 1, .serial = 0x1f}}}},
       link_base_directory, 0700,
       {4, "ornival: " + lnk + "Message 1 left: unreadable: MSGS\\LNK\\1f (MSGS/LNK/1f): "
               "Permission denied\n"},
       {4, "ornival: " + lnk + "Message 1 left: unreadable: MSGS\\LNK\\1f (MSGS/LNK/1f): "
               "Permission denied\n"},
       {4, "ornival: " + lnk + "Message 1: body file unreadable: MSGS\\LNK\\1f (MSGS/LNK/1f): "
               "Permission denied (a pack leaves it where it is)\n"
               "ornival: " + lnk + "directory unreadable: MSGS\\LNK\\ (MSGS/LNK): Permission denied "
               "(see to it by hand: no pack does)\n"},
       false},
      {"a body file linked to a file of root's alone, moved into blocks",
       {{sub("GEN", 2), {{.text = "planted", .type = 0, .serial = 5}, {.text = "its own", .type = 2}}}},
       [](const TempTree& board, const TempTree& outside) {
         write_roots(outside, "secret", kSecret);
         fs::remove(board.path("MSGS/5"));
         fs::create_symlink(outside.path("secret"), board.path("MSGS/5"));
       },
       0755,
       {4, "ornival: " + gen + "Message 1 left: unreadable: MSGS\\5 (MSGS/5): Permission denied\n"},
       {4, "ornival: " + gen + "Message 1 left: unreadable: MSGS\\5 (MSGS/5): Permission denied\n"},
       {4, "ornival: " + gen + "Message 1: body file unreadable: MSGS\\5 (MSGS/5): "
               "Permission denied (a pack leaves it where it is)\n"},
       false},
      {"an index linked to root's file, which all may read: trimmed",
       {{sub("GEN", 2, 1), {{.text = "trimmed", .type = 2}, {.text = "kept", .type = 2}}}},
       [](const TempTree& board, const TempTree& outside) {
         write_roots(outside, "GEN.SUB", fixture::text_of(board.read("DATA/GEN.SUB")), 0644);
         fs::remove(board.path("DATA/GEN.SUB"));
         fs::create_symlink(outside.path("GEN.SUB"), board.path("DATA/GEN.SUB"));
       },
       0755,
       {1, "ornival: " + gen + "Error in Opening Current Base data file: DATA\\GEN.SUB "
               "(DATA/GEN.SUB): Permission denied\n"},
       {1, "ornival: " + gen + "Error in Opening Current Base data file: DATA\\GEN.SUB "
               "(DATA/GEN.SUB): Permission denied\n"},
       // Reading it is the BBS's user's right.
       {0, ""},
       false},
  };
  for (Case& c : cases) {
    const struct {
      const char* mode;
      std::vector<std::string> args;
      const Outcome& expected;
    } runs[] = {{"pack", {"--verbose"}, c.pack},
                {"dry run", {"--dry-run"}, c.dry_run},
                {"check", {"--check"}, c.check}};
    for (const auto& run : runs) {
      SCOPED_TRACE(std::string(c.what) + ", " + run.mode);
      TempTree board, outside;
      std::vector<Base> bases = c.bases;
      packtest::write_board(board, bases);
      c.plant(board, outside);
      ASSERT_EQ(::chmod(outside.root().c_str(), c.outside_mode), 0);
      give_tree(board, kNobody);
      if (HasFatalFailure()) return;
      const auto before = look_outside(outside);
      const auto board_before = packtest::snapshot(board);

      fixture::RunResult r = packtest::run_ornival(board, run.args);
      EXPECT_EQ(r.status, run.expected.status) << r.out;
      EXPECT_EQ(r.err, run.expected.err);
      EXPECT_EQ(look_outside(outside), before);
      EXPECT_EQ(files_holding(board, kSecret), std::vector<std::string>{});
      if (run.args[0] == "--verbose" && c.packed) {
        for (const Base& base : bases)
          EXPECT_EQ(packtest::holds_kept(board, base), "") << base.sub.filename;
      } else if (run.args[0] != "--verbose" || run.expected.status == 1) {
        // A dry run, a check, and a pack stopped at the base leave the board as it was.
        EXPECT_EQ(packtest::snapshot(board), board_before);
      }
      if (HasFailure()) return;
    }
  }
}

// Created in a run as root with the owner's rights: the two journals, GENERAL's new data file,
// LOCAL's directory and its two bodies, each the owner's with its source's mode, whatever the
// umask. A body file of root's alone in the board is not read: its message is left, as for the
// BBS's user. An owner of the board's files that the BBS's user may not give (an index of another
// user's) is told in today's line.
TEST(RootRun, WhatItCreatesIsTheOwnersWithItsSourcesMode) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  const std::string kRootsLeft =
      "ornival: base 3 (Base ROOTS, ROOTS): Message 1 left: unreadable: MSGS\\99 (MSGS/99): "
      "Permission denied\n";
  struct Case {
    const char* what;
    Owner owner;
    bool foreign_index;  // LOCAL's index belongs to user 1234, open to all
    Outcome pack;
  } cases[] = {
      {"a user the system knows", kNobody, false, {4, kRootsLeft}},
      // Its group is the main directory's.
      {"a user the system does not know by name", {54321, 54322}, false, {4, kRootsLeft}},
      {"an index of another user's", kNobody, true,
       {4, kRootsLeft + "ornival: DATA\\LOCAL.JNL (DATA/LOCAL.JNL): could not be given the owner of the "
           "board's files (user 1234, group 1234): Operation not permitted\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.owner.user != kNobody.user && ::getpwuid(c.owner.user) != nullptr) {
      std::cerr << "skipped: user " << c.owner.user << " has a name on this system\n";
      continue;
    }
    TempTree board;
    std::vector<Base> bases = {
        {sub("GENERAL", 2), {{.text = "in blocks", .type = 2}, {.text = "a file", .type = 0}}},
        {sub("LOCAL", 1), {{.text = "out of blocks", .type = 2}, {.text = "more", .type = 2}}},
        {sub("ROOTS", 2), {{.text = kSecret, .type = 0, .serial = 0x99}}},
    };
    packtest::write_board(board, bases);
    give_tree(board, c.owner, 0640, 0750);
    ASSERT_EQ(::chown(board.path("MSGS/99").c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(board.path("MSGS/99").c_str(), 0600), 0);
    if (c.foreign_index) {
      ASSERT_EQ(::chown(board.path("DATA/LOCAL.SUB").c_str(), 1234, 1234), 0);
      ASSERT_EQ(::chmod(board.path("DATA/LOCAL.SUB").c_str(), 0666), 0);
    }
    if (HasFatalFailure()) return;

    const mode_t saved = ::umask(077);
    fixture::RunResult r = packtest::run_ornival(board, {"--verbose"});
    ::umask(saved);

    EXPECT_EQ(r.status, c.pack.status) << r.out;
    EXPECT_EQ(r.err, c.pack.err);
    for (const Base& base : bases)
      EXPECT_EQ(packtest::holds_kept(board, base), "") << base.sub.filename;
    EXPECT_EQ(packtest::leftovers(board, bases), std::vector<std::string>{});
    EXPECT_EQ(files_holding(board, kSecret), std::vector<std::string>{"MSGS/99"});
    const struct {
      std::string rel;
      mode_t mode;
    } created[] = {
        {"MSGS/GENERAL.DAT", 0640},
        {"MSGS/LOCAL", 0750},
        {fixture::body_file(1, "LOCAL", bases[1].msgs[0].serial), 0640},
        {fixture::body_file(1, "LOCAL", bases[1].msgs[1].serial), 0640},
    };
    for (const auto& file : created) {
      struct stat st {};
      ASSERT_EQ(::stat(board.path(file.rel).c_str(), &st), 0) << file.rel;
      EXPECT_EQ(st.st_mode & 07777, file.mode) << file.rel;
      EXPECT_EQ(st.st_uid, c.owner.user) << file.rel;
      EXPECT_EQ(st.st_gid, c.owner.group) << file.rel;
    }
    if (HasFailure()) return;
  }
}

// The main directory decides: root's, with every file in it another user's but one body file of
// root's alone, the board is checked, dry-run and packed as root, which reads that file.
// A base stored in files whose one message that would move is in a body file its owner may not
// read (root's, for root alone): the run as root, with the owner's rights, leaves it and says so,
// as a pack that writes nothing: no byte, time or inode of the board changes, directories
// included (no journal made and removed).
TEST(RootRun, ABaseWhoseOnlyMoveIsABodyItsOwnerCannotReadHasNothingToDo) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  TempTree board;
  std::vector<Base> bases = {
      {sub("LOCAL", 1), {{.text = "root's body", .type = 0, .serial = 0x99}}},
  };
  packtest::write_board(board, bases);
  give_tree(board, kNobody, 0640, 0750);
  ASSERT_EQ(::chown(board.path("MSGS/99").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(board.path("MSGS/99").c_str(), 0600), 0);
  const auto stamps = board.stamps();
  const auto files = packtest::snapshot(board);
  fixture::RunResult r = packtest::run_ornival(board, {});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("LOCAL): Message 1 left: unreadable"), std::string::npos) << r.err;
  EXPECT_EQ(packtest::snapshot(board), files);
  EXPECT_EQ(board.stamps(), stamps);
}

TEST(RootRun, ABoardWhoseMainDirectoryIsRootsIsPackedAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  TempTree board;
  std::vector<Base> bases = {
      {sub("GEN", 2), {{.text = kSecret, .type = 0, .serial = 5}, {.text = "its own", .type = 2}}}};
  packtest::write_board(board, bases);
  give_tree(board, kNobody);
  ASSERT_EQ(::chown(board.root().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(board.root().c_str(), 0755), 0);
  ASSERT_EQ(::chown(board.path("MSGS/5").c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(board.path("MSGS/5").c_str(), 0600), 0);
  for (const char* mode : {"--check", "--dry-run", "--verbose"}) {
    SCOPED_TRACE(mode);
    fixture::RunResult r = packtest::run_ornival(board, {mode});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(packtest::holds_kept(board, bases[0]), "");
  EXPECT_EQ(packtest::leftovers(board, bases), std::vector<std::string>{});
  struct stat st {};
  ASSERT_EQ(::stat(board.path("MSGS/GEN.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody.user);
}

// Where the owner's rights cannot be taken (here: root without the right to change its groups),
// every mode stops before it opens anything of the board, with a line and status 1.
TEST(RootRun, ARunThatCannotTakeTheOwnersRightsStopsFirst) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  TempTree board;
  std::vector<Base> bases = {{sub("GEN", 1), {{.text = "in blocks", .type = 2}}}};
  packtest::write_board(board, bases);
  give_tree(board, kNobody);
  const auto before = board.stamps();
  for (const char* mode : {"--verbose", "--dry-run", "--check"}) {
    SCOPED_TRACE(mode);
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(err[0]);
      ::dup2(err[1], STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDOUT_FILENO);
      if (::prctl(PR_CAPBSET_DROP, CAP_SETGID, 0, 0, 0) != 0) _exit(125);
      fixture::exec_program(ORNIVAL_BIN, {.cwd = board.root(), .args = {mode}});
    }
    ::close(err[1]);
    std::string said;
    char buf[512];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, static_cast<size_t>(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 125) GTEST_SKIP() << "this system does not let root give up a right";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(said, "ornival: " + fs::canonical(board.root()).string() +
                        ": cannot take the rights of the board's owner (user 65534, group 65534): "
                        "Operation not permitted\n");
  }
  EXPECT_EQ(board.stamps(), before);
}

}  // namespace

namespace {

// A data file the board's owner may not read, in a base stored in files with nothing else to do:
// its pack deletes it and sums it first, so the pack stops there; the dry run stops as the pack
// does, and the check says that a pack stops.
TEST(RootRun, ADataFileItsOwnerCannotReadStopsThePackAsTheCheckAndDryRunSay) {
  if (geteuid() != 0) GTEST_SKIP() << kNeedsRoot;
  TempTree board;
  std::vector<packtest::Base> bases = {{packtest::sub("LOCAL", 1), {{.text = "stays", .type = 1}}}};
  packtest::write_board(board, bases);
  board.write("MSGS/LOCAL.DAT", fixture::data_file_bytes({}));
  give_tree(board, kNobody);
  ASSERT_EQ(::chmod(board.path("MSGS/LOCAL.DAT").c_str(), 0), 0);
  const std::string line = "MSGS\\LOCAL.DAT (MSGS/LOCAL.DAT): Permission denied";
  fixture::RunResult checked = packtest::run_ornival(board, {"--check"});
  EXPECT_EQ(checked.status, 4);
  EXPECT_NE(checked.err.find(line + " (a pack stops at this base)"), std::string::npos)
      << checked.err;
  fixture::RunResult dry = packtest::run_ornival(board, {"-n"});
  fixture::RunResult packed = packtest::run_ornival(board, {});
  EXPECT_EQ(packed.status, 1);
  EXPECT_NE(packed.err.find(line), std::string::npos) << packed.err;
  EXPECT_EQ(dry.status, packed.status);
  EXPECT_EQ(dry.err, packed.err);
}

}  // namespace
