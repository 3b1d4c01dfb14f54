// The four programs' command lines, as built: --help and --version print on standard output with
// status 0, the reports take their destination, and anything a program does not take prints its
// usage on standard error with status 2. On a board that each would work on, with input that
// would choose a file, none of them reads or changes a file on the way.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

using fixture::TempTree;

namespace {

const struct Program {
  const char* bin;
  std::string name;
  bool prints;      // its usage names the printer's settings
  bool takes_file;  // the destination as an argument
  bool options;     // options of its own besides --help and --version
} kPrograms[] = {
    {ORNIVAL_BIN, "ornival", false, false, true},
    {HALMECK_BIN, "halmeck", true, true, false},
    {TESMIK_BIN, "tesmik", true, true, false},
    {DROSTI_BIN, "drosti", true, false, false},
};

// Answers for the reports and for drosti: each would write OUT.TXT.
const std::string kInput = "OUT.TXT\nF\nOUT.TXT\n";

void board(const TempTree& tree) {
  fixture::write_main_directory(tree, "Test BBS", {{.name = "General", .filename = "GENERAL"}});
  tree.write("DATA/DIRS.DAT", fixture::dirs_dat({}));
  tree.write("DATA/CHAINS.DAT", fixture::chains_dat({}));
  tree.write("DATA/GFILE.DAT", fixture::gfile_dat({}));
  tree.write("DATA/USER.LST", fixture::user_lst({{.handle = "ONE"}}));
  tree.write("DATA/GENERAL.SUB", fixture::index_file({{.title = "a", .serial = 1}}));
  tree.write("MSGS/GENERAL.DAT", fixture::data_file_bytes({}));
}

std::map<std::string, fixture::Bytes> snapshot(const TempTree& tree) {
  std::map<std::string, fixture::Bytes> files;
  for (const std::string& f : tree.files()) files[f] = tree.read(f);
  return files;
}

fixture::RunResult run(const Program& p, const TempTree& tree, std::vector<std::string> args) {
  return fixture::run_program(p.bin,
                              {.cwd = tree.root(), .input = kInput, .args = std::move(args)});
}

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(Arguments, HelpIsTheUsageOnStandardOutput) {
  for (const Program& p : kPrograms) {
    for (const char* help : {"--help", "-h"}) {
      SCOPED_TRACE(p.name + " " + help);
      TempTree tree;
      board(tree);
      auto before = snapshot(tree);
      auto r = run(p, tree, {help});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(r.out.starts_with("Usage: " + p.name + (p.options ? " [OPTION]..." : "") +
                                    (p.takes_file ? " [FILE]\n" : "\n")))
          << r.out;
      EXPECT_TRUE(holds(r.out, "\n  --help, -h ")) << r.out;
      EXPECT_TRUE(holds(r.out, "\n  --version ")) << r.out;
      EXPECT_EQ(holds(r.out, "\n  FILE "), p.takes_file) << r.out;
      EXPECT_EQ(holds(r.out, "[FILE]"), p.takes_file) << r.out;
      // The settings it uses: the printer's only where there is printing.
      EXPECT_TRUE(holds(r.out, "BBS_DRIVE_X")) << r.out;
      EXPECT_EQ(holds(r.out, "PRINTER"), p.prints) << r.out;
      EXPECT_EQ(holds(r.out, "LPDEST"), p.prints) << r.out;
      EXPECT_TRUE(r.out.ends_with("\nSee the manual page: man " + p.name + "\n")) << r.out;
      EXPECT_EQ(snapshot(tree), before);
    }
  }
}

TEST(Arguments, VersionIsTheNameAndTheVersion) {
  for (const Program& p : kPrograms) {
    TempTree tree;
    board(tree);
    auto before = snapshot(tree);
    auto r = run(p, tree, {"--version"});
    EXPECT_EQ(r.status, 0) << p.name;
    EXPECT_EQ(r.out, p.name + " " + SUITE_VERSION + "\n");
    EXPECT_EQ(r.err, "") << p.name;
    EXPECT_EQ(snapshot(tree), before) << p.name;
  }
}

TEST(Arguments, AnythingElseIsTheUsageOnStandardErrorWithStatusTwo) {
  const std::vector<std::vector<std::string>> for_all = {
      {"--bogus"}, {"-x"}, {"-"}, {"--"}, {"--help", "x"}, {"--version", "--help"},
      {"OUT.TXT", "OTHER.TXT"}, {"-h", "-h"}};
  for (const Program& p : kPrograms) {
    TempTree help_tree;
    const std::string usage = run(p, help_tree, {"--help"}).out;
    std::vector<std::vector<std::string>> cases = for_all;
    if (!p.takes_file) cases.push_back({"OUT.TXT"});
    for (const auto& args : cases) {
      SCOPED_TRACE(p.name + " " + args[0] + (args.size() > 1 ? " " + args[1] : ""));
      TempTree tree;
      board(tree);
      auto before = snapshot(tree);
      auto r = run(p, tree, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, usage);
      EXPECT_EQ(snapshot(tree), before);
    }
  }
}

}  // namespace
