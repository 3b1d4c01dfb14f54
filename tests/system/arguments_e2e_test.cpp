// The four programs' command lines, as built: --help and --version print on standard output with
// status 0 (1 when that cannot be written), the reports take their destination, and anything a
// program does not take is named on standard error, with a line pointing at --help, status 2. On a board that each would work on, with input that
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

// Each case: the arguments, and what the first line says of the first one that cannot be taken.
struct Refused {
  std::vector<std::string> args;
  std::string says;
};

TEST(Arguments, AnythingElseIsOneLineNamingItAndOnePointingAtTheHelpWithStatusTwo) {
  const std::vector<Refused> for_all = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"-x"}, "unrecognized option '-x'"},
      {{"-"}, "unrecognized option '-'"},
      {{"--"}, "unrecognized option '--'"},
      {{"--\x1b[2J"}, "unrecognized option '--\\x1b[2J'"},
      {{"--help", "x"}, "option '--help' must be given alone"},
      {{"--version", "--help"}, "option '--version' must be given alone"},
      {{"-h", "-h"}, "option '-h' must be given alone"},
      {{"--bogus", "--help"}, "unrecognized option '--bogus'"},
  };
  for (const Program& p : kPrograms) {
    std::vector<Refused> cases = for_all;
    if (p.takes_file) {
      cases.push_back({{"OUT.TXT", "OTHER.TXT"}, "extra operand 'OTHER.TXT'"});
      cases.push_back({{"OUT.TXT", "--bogus"}, "unrecognized option '--bogus'"});
    } else {
      cases.push_back({{"OUT.TXT"}, "extra operand 'OUT.TXT'"});
      cases.push_back({{""}, "extra operand ''"});
    }
    if (p.options) {
      cases.push_back({{"-nv"}, "unrecognized option '-nv'"});
      cases.push_back({{"--verbose", "x"}, "extra operand 'x'"});
      cases.push_back({{"--check", "-v"}, "option '--check' must be given alone"});
      cases.push_back({{"-n", "--check"}, "option '--check' must be given alone"});
      cases.push_back({{"--check", "--check"}, "option '--check' must be given alone"});
    }
    for (const Refused& c : cases) {
      std::string args;
      for (const std::string& a : c.args) args += " " + a;
      SCOPED_TRACE(p.name + args);
      TempTree tree;
      board(tree);
      auto before = snapshot(tree);
      auto r = run(p, tree, c.args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, p.name + ": " + c.says + "\nTry '" + p.name + " --help'.\n");
      EXPECT_EQ(snapshot(tree), before);
    }
  }
}

// --help and --version that cannot be written (a full disk) say so and end with status 1.
TEST(Arguments, HelpOrVersionThatCannotBeWrittenIsStatusOne) {
  for (const Program& p : kPrograms) {
    for (const char* arg : {"--help", "-h", "--version"}) {
      SCOPED_TRACE(p.name + " " + arg);
      TempTree tree;
      auto r = fixture::run_program(p.bin, {.cwd = tree.root(), .args = {arg}, .output = "/dev/full"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, p.name + ": standard output: No space left on device\n");
    }
  }
}

}  // namespace
