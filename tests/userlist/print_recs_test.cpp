// The printout in-process: a user list that the system hands out as descriptor 0 is as good as any.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/text_output.h"
#include "tests/fixture/board.h"
#include "userlist/print_recs.h"
#include "userlist/user_sheet.h"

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

// The separator goes between sheets: when user 1 cannot be read, the printout starts with user 2's
// sheet, not with a separator; a record lost in the middle leaves one separator, not two.
TEST(PrintRecs, SeparatorsGoBetweenTheSheetsPrinted) {
  static int reads = 0;
  static int failing = 0;
  const struct {
    int failing_read;     // the read that fails (1 = user 1's record)
    std::string numbers;  // the sheets printed
  } cases[] = {{1, "23"}, {2, "13"}, {3, "12"}};
  for (const auto& c : cases) {
    fixture::TempTree tree;
    tree.write("USER.LST", fixture::user_lst({{.handle = "A"}, {.handle = "B"}, {.handle = "C"}}));
    platform::File list = platform::open_host_file(tree.path("USER.LST").string(),
                                                   platform::Access::read_write);
    platform::TextOutput out = platform::open_text_output(tree.path("OUT.TXT").string());
    ASSERT_TRUE(out.is_open());
    reads = 0;
    failing = c.failing_read;
    platform::set_file_op_hook([](platform::FileOp op) {
      return op != platform::FileOp::read || ++reads != failing;
    });
    userlist::print_users(list, out, [](std::string_view) {});
    platform::set_file_op_hook(nullptr);
    ASSERT_TRUE(out.close());
    std::string expected;
    for (char n : c.numbers) {
      if (!expected.empty()) expected += std::string(userlist::kSeparator);
      expected += "#    " + std::string(1, n) + "\n";
    }
    expected += std::string(userlist::kSeparator);
    // The printout without the sheets' other lines.
    std::string printout = fixture::text_of(tree.read("OUT.TXT")), shape;
    for (size_t from = 0, at; (at = printout.find("\r\n", from)) != std::string::npos; from = at + 2) {
      std::string line = printout.substr(from, at - from);
      if (line[0] == '#' || line[0] == '-') shape += line + "\n";
    }
    EXPECT_EQ(shape, expected) << "failing read " << c.failing_read;
  }
}

}  // namespace
