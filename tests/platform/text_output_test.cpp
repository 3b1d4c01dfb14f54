// Text outputs: CR LF line ends in files, and the printer through the spooler `lp`.
#include <gtest/gtest.h>

#include "platform/text_output.h"
#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

using fixture::ChangeDir;
using fixture::ScopedEnv;
using fixture::TempTree;

namespace {

TEST(TextOutput, FilesGetCrLfLineEnds) {
  TempTree tree;
  ChangeDir in(tree.root());
  platform::TextOutput out;
  ASSERT_TRUE(platform::open_text_output(out, "REPORT.TXT"));
  platform::put_text(out, "a\nb\n\nc");
  platform::put_text(out, "\f");
  EXPECT_EQ(platform::close_text_output(out), 0);
  EXPECT_EQ(fixture::text_of(tree.read("REPORT.TXT")), "a\r\nb\r\n\r\nc\f");

  EXPECT_FALSE(platform::open_text_output(out, "NODIR\\REPORT.TXT"));
}

TEST(TextOutput, PrinterNamesGoToTheSpooler) {
  for (const char* name : {"prn", "PRN", "Lpt1", "LPT3"}) EXPECT_TRUE(platform::is_printer_name(name));
  for (const char* name : {"prn.txt", "lpt4", " prn", ""}) EXPECT_FALSE(platform::is_printer_name(name));

  TempTree tree;
  ScopedEnv path("PATH", fixture::install_fake_lp(tree.path("bin"), tree.path("printed")).c_str());
  platform::TextOutput out;
  ASSERT_TRUE(platform::open_text_output(out, "PRN"));
  platform::put_text(out, "line\n");
  EXPECT_EQ(platform::close_text_output(out), 0);
  EXPECT_EQ(fixture::text_of(tree.read("printed")), "line\r\n");
}

TEST(TextOutput, SpoolerFailureFailsTheCloseAndAMissingSpoolerTheOpen) {
  TempTree tree;
  {
    ScopedEnv path("PATH",
                   fixture::install_fake_lp(tree.path("bin"), tree.path("printed"), 1).c_str());
    platform::TextOutput out;
    ASSERT_TRUE(platform::open_text_output(out, "prn"));
    platform::put_text(out, "x\n");
    EXPECT_EQ(platform::close_text_output(out), -1);
  }
  ScopedEnv path("PATH", tree.path("empty").c_str());
  platform::TextOutput out;
  EXPECT_FALSE(platform::open_text_output(out, "prn"));
}

}  // namespace
