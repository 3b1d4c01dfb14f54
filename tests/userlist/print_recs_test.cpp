// The printout in-process: a user list that the system hands out as descriptor 0 is as good as any.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/diagnostics.h"
#include "platform/dos_file.h"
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

// A read of the user list that fails stops the printout there: the sheets before it stay
// printed, none after it is, its line on standard error names the list and the reason, and the
// status is 1. None is passed over in silence.
TEST(PrintRecs, AFailedReadStopsThePrintoutWithItsLine) {
  static int reads = 0;
  static int failing = 0;
  const struct {
    int failing_read;     // the read that fails (1 = user 1's record)
    std::string numbers;  // the sheets printed
  } cases[] = {{1, ""}, {2, "1"}, {3, "12"}};
  platform::set_program_name("drosti");
  for (const auto& c : cases) {
    SCOPED_TRACE("failing read " + std::to_string(c.failing_read));
    fixture::TempTree tree;
    tree.write("USER.LST", fixture::user_lst({{.handle = "A"}, {.handle = "B"}, {.handle = "C"}}));
    const std::string list = tree.path("USER.LST").string();
    reads = 0;
    failing = c.failing_read;
    platform::set_file_op_hook([](platform::FileOp op) {
      return op != platform::FileOp::read || ++reads != failing;
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = userlist::print_recs(list, tree.path("OUT.TXT").string());
    const std::string err = testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    platform::set_file_op_hook(nullptr);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "drosti: " + list + ": Input/output error\n");
    std::string expected;
    for (char n : c.numbers) {
      if (!expected.empty()) expected += std::string(userlist::kSeparator);
      expected += "#    " + std::string(1, n) + "\n";
    }
    // The printout without the sheets' other lines.
    std::string printout = fixture::text_of(tree.read("OUT.TXT")), shape;
    for (size_t from = 0, at; (at = printout.find("\r\n", from)) != std::string::npos; from = at + 2) {
      std::string line = printout.substr(from, at - from);
      if (line[0] == '#' || line[0] == '-') shape += line + "\n";
    }
    EXPECT_EQ(shape, expected);
  }
}

}  // namespace
