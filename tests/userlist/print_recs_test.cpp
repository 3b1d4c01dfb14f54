// The printout in-process: a user list that the system hands out as descriptor 0 is as good as any.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/fixture/board.h"
#include "userlist/print_recs.h"

namespace {

TEST(PrintRecs, UserListOpenedAsDescriptorZeroIsPrinted) {
  fixture::TempTree tree;
  tree.write("USER.LST", fixture::user_lst({{.handle = "ONLY USER"}}));
  int saved_stdin = dup(0);
  ASSERT_GE(saved_stdin, 0);
  close(0);  // the next open gets descriptor 0
  testing::internal::CaptureStdout();
  int status = userlist::print_recs(tree.path("USER.LST").string(), tree.path("OUT.TXT").string());
  std::string console = testing::internal::GetCapturedStdout();
  dup2(saved_stdin, 0);
  close(saved_stdin);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(console, "\rPrinting user #1 of 1");
  EXPECT_NE(fixture::text_of(tree.read("OUT.TXT")).find("Handle : ONLY USER"), std::string::npos);
}

}  // namespace
