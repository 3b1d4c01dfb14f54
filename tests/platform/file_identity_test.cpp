// Telling whether two DOS paths name one host file: through case matching, "..", links, and for
// names that are not there yet.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/file_identity.h"
#include "tests/fixture/board.h"

using fixture::ChangeDir;
using fixture::TempTree;
using platform::file_identity;

namespace {

TEST(FileIdentity, NamesOfOneFileAreOneAndOthersAreNot) {
  TempTree tree;
  ChangeDir in(tree.root());
  tree.write("DATA/SUBS.DAT", "subs");
  tree.write("DATA/Other.DAT", "other");
  tree.write("DATA/twin.sub", "lower");
  tree.write("DATA/TWIN.SUB", "upper");
  tree.mkdir("MSGS");
  std::filesystem::create_hard_link(tree.path("DATA/SUBS.DAT"), tree.path("MSGS/HARD.DAT"));
  std::filesystem::create_symlink("../DATA", tree.path("MSGS/LINKED"));
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"DATA\\SUBS.DAT", "data\\subs.dat", true},         // case matching
      {"DATA\\SUBS.DAT", "MSGS\\..\\DATA\\SUBS.DAT", true},
      {"DATA\\SUBS.DAT", "MSGS\\HARD.DAT", true},          // a hard link
      {"DATA\\SUBS.DAT", "MSGS\\LINKED\\SUBS.DAT", true},  // through a symbolic link
      {"DATA\\SUBS.DAT", "DATA\\OTHER.DAT", false},
      {"DATA\\twin.sub", "DATA\\TWIN.SUB", false},         // two files that differ only in case
      {"DATA\\NEW.JNL", "data\\new.jnl", true},            // not there yet: one file once made
      {"DATA\\NEW.JNL", "MSGS\\LINKED\\New.Jnl", true},
      {"DATA\\NEW.JNL", "MSGS\\NEW.JNL", false},
      {"NOWHERE\\X.DAT", "nowhere\\x.dat", true},          // nor its directory
      {"NOWHERE\\X.DAT", "NOWHERE\\Y.DAT", false},
  };
  for (const Case& c : cases) {
    auto a = file_identity(c.a), b = file_identity(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(*a == *b, c.same) << c.a << " " << c.b;
  }
  EXPECT_FALSE(file_identity(std::string(81, 'X')));  // too long to name a file
}

}  // namespace
