// ornival as built, run by a user that may write the board but is not its owner (the files of
// another user, open to all): the system refuses the board's owner to every file the pack creates.
// The run says so in one line on standard error, naming the first such file and how many more,
// ends with status 4, and each file has the mode of its source all the same, whatever the umask.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/fixture/run.h"

using fixture::TempTree;
using packtest::Base;
using packtest::sub;

namespace {

constexpr uint32_t kBoardUser = 1234, kBoardGroup = 1234;  // the board's owner
constexpr uint32_t kRunUser = 2345, kRunGroup = 2345;      // who runs the pack

TEST(CreatedFileOwners, AnOwnerTheSystemRefusesIsToldOnceAndTheRunEndsWithStatusFour) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give the board to one user, run as another";
  TempTree tree;
  std::vector<Base> bases = {
      {sub("GENERAL", 2), {{.text = "in blocks", .type = 2}, {.text = "a file", .type = 0}}},
      {sub("LOCAL", 1), {{.text = "out of blocks", .type = 2}, {.text = "more", .type = 2}}},
  };
  packtest::write_board(tree, bases);
  // The program too, where the other user can run it.
  const std::string program = tree.path("BIN/ornival").string();
  std::filesystem::create_directories(tree.path("BIN"));
  std::filesystem::copy_file(ORNIVAL_BIN, program);
  std::vector<std::string> all = {""};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.root()))
    all.push_back(std::filesystem::relative(entry.path(), tree.root()).string());
  for (const std::string& rel : all) {
    const std::string host = tree.path(rel).string();
    const bool directory = std::filesystem::is_directory(host);
    ASSERT_EQ(::chown(host.c_str(), kBoardUser, kBoardGroup), 0) << rel;
    ASSERT_EQ(::chmod(host.c_str(), directory || rel == "BIN/ornival" ? 0777 : 0666), 0) << rel;
  }

  const mode_t saved = ::umask(077);
  fixture::RunResult r = fixture::run_program(
      program, {.cwd = tree.root(), .as = fixture::RunOptions::User{kRunUser, kRunGroup}});
  ::umask(saved);

  // Created: the two journals, GENERAL's new data file, LOCAL's directory and its two bodies.
  EXPECT_EQ(r.err,
            "ornival: DATA\\GENERAL.JNL (DATA/GENERAL.JNL): could not be given the owner of the "
            "board's files (user 1234, group 1234): Operation not permitted; nor could 5 more "
            "files\n");
  EXPECT_EQ(r.status, 4);
  for (const Base& base : bases) EXPECT_EQ(packtest::holds_kept(tree, base), "") << base.sub.filename;
  EXPECT_EQ(packtest::leftovers(tree, bases), std::vector<std::string>{});
  const struct {
    std::string rel;
    mode_t mode;
  } created[] = {
      {"MSGS/GENERAL.DAT", 0666},
      {"MSGS/LOCAL", 0777},
      {fixture::body_file(1, "LOCAL", bases[1].msgs[0].serial), 0666},
      {fixture::body_file(1, "LOCAL", bases[1].msgs[1].serial), 0666},
  };
  for (const auto& file : created) {
    struct stat st {};
    ASSERT_EQ(::stat(tree.path(file.rel).c_str(), &st), 0) << file.rel;
    EXPECT_EQ(st.st_mode & 07777, file.mode) << file.rel;
    EXPECT_EQ(st.st_uid, kRunUser) << file.rel;
  }
}

}  // namespace
