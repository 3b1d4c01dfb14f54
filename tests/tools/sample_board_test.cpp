// make-sample-board run as built: it writes the same board every time and only into a new or
// empty directory, and every program of the suite runs on that board from start to end, the
// packer keeping the text of every message it keeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

using fixture::RunOptions;
using fixture::RunResult;
using fixture::TempTree;

namespace {

// Writes the board into the tree's root.
RunResult make_board(const TempTree& tree) {
  return fixture::run_program(MAKE_SAMPLE_BOARD_BIN,
                              {.cwd = tree.root().parent_path(), .args = {tree.root().string()}});
}

RunResult run_in(const TempTree& tree, const char* program, std::string input = "") {
  return fixture::run_program(program, {.cwd = tree.root(), .input = std::move(input)});
}

using Snapshot = std::map<std::string, fixture::Bytes>;

// Every regular file below `dir` (relative path) with its bytes.
Snapshot snapshot(const std::filesystem::path& dir) {
  Snapshot out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    out[std::filesystem::relative(e.path(), dir).string()] =
        fixture::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

std::vector<std::string> names(const Snapshot& s) {
  std::vector<std::string> out;
  for (const auto& e : s) out.push_back(e.first);
  return out;
}

void expect_same(const Snapshot& a, const Snapshot& b) {
  ASSERT_EQ(names(a), names(b));
  for (const auto& [name, bytes] : a) EXPECT_TRUE(bytes == b.at(name)) << name << " differs";
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The stems of the bases that have an index file in DATA.
std::vector<std::string> stems(const TempTree& tree) {
  std::vector<std::string> out;
  for (const std::string& f : tree.files())
    if (f.starts_with("DATA/") && f.ends_with(".SUB")) out.push_back(f.substr(5, f.size() - 9));
  return out;
}

// The body of message k of a base as its files hold it.
std::optional<std::string> body_text(const TempTree& tree, const std::string& stem,
                                     const fixture::Post& post) {
  if (post.type == 2) {
    if (!tree.exists("MSGS/" + stem + ".DAT")) return std::nullopt;
    return fixture::chain_text(tree.read("MSGS/" + stem + ".DAT"),
                               static_cast<uint16_t>(post.stored_as));
  }
  std::string path = fixture::body_file(post.type, stem, post.stored_as);
  if (!tree.exists(path)) return std::nullopt;
  return fixture::text_of(tree.read(path));
}

// Every message of every base has its body: a sender line, then CR LF lines. Returns the number
// of messages.
int expect_every_body_present(const TempTree& tree) {
  int messages = 0;
  for (const std::string& stem : stems(tree)) {
    fixture::Bytes index = tree.read("DATA/" + stem + ".SUB");
    for (int k = 1; k <= fixture::index_count(index); ++k, ++messages) {
      fixture::Post post = fixture::read_post(index, k);
      std::optional<std::string> body = body_text(tree, stem, post);
      EXPECT_TRUE(body) << stem << " message " << k;
      if (!body) continue;
      EXPECT_NE(body->find(" #"), std::string::npos) << stem << " message " << k;
      EXPECT_TRUE(body->ends_with("\r\n")) << stem << " message " << k;
      EXPECT_EQ(count_of(*body, "\n"), count_of(*body, "\r\n")) << stem << " message " << k;
    }
  }
  return messages;
}

class SampleBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult made = make_board(tree);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  TempTree tree;
};

TEST_F(SampleBoard, IsTheSameOnEveryRun) {
  TempTree again;
  std::filesystem::path dir = again.path("new/board");  // made with its parents
  RunResult made = fixture::run_program(MAKE_SAMPLE_BOARD_BIN,
                                        {.cwd = again.root(), .args = {"new/board"}});
  ASSERT_EQ(made.status, 0) << made.err;
  Snapshot first = snapshot(tree.root());
  expect_same(first, snapshot(dir));
  // What the board is for: the configuration, the user list, bodies in the message directory,
  // in a base's own directory and in data files.
  for (const char* f : {"CONFIG.DAT", "DATA/SUBS.DAT", "DATA/USER.LST", "MSGS/GENERAL.DAT",
                        "MSGS/LOCAL"})
    EXPECT_TRUE(std::any_of(first.begin(), first.end(),
                            [&](const auto& e) { return e.first.starts_with(f); }))
        << f;
}

TEST_F(SampleBoard, IsWrittenOnlyIntoANewOrEmptyDirectory) {
  tree.write("CONFIG.DAT", "the sysop's own");
  Snapshot before = snapshot(tree.root());
  RunResult r = make_board(tree);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("will not write over"), std::string::npos) << r.err;
  expect_same(snapshot(tree.root()), before);

  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--help"}, {"a", "b"}})
    EXPECT_EQ(fixture::run_program(MAKE_SAMPLE_BOARD_BIN, {.cwd = tree.root(), .args = args})
                  .status,
              2);
}

TEST_F(SampleBoard, EveryProgramRunsOnIt) {
  const TempTree& board = tree;
  const int generated = expect_every_body_present(board);
  EXPECT_GT(generated, 100);

  RunResult packed = run_in(board, ORNIVAL_BIN);
  ASSERT_EQ(packed.status, 0) << packed.out;
  EXPECT_EQ(count_of(packed.out, "\n"), 25u);
  EXPECT_NE(packed.out.find(" DONE "), std::string::npos) << packed.out;
  EXPECT_EQ(packed.out.find("skipped"), std::string::npos) << packed.out;
  EXPECT_EQ(packed.out.find(" left: "), std::string::npos) << packed.out;
  const int kept = expect_every_body_present(board);
  EXPECT_LT(kept, generated);  // bases over their maximum were trimmed
  EXPECT_GT(kept, 0);
  EXPECT_FALSE(board.exists("MSGS/FORSALE.DAT"));  // its bodies moved into files of their own

  RunResult halmeck = run_in(board, HALMECK_BIN, "bases.txt\n");
  ASSERT_EQ(halmeck.status, 0) << halmeck.out;
  std::string bases = fixture::text_of(board.read("bases.txt"));
  EXPECT_EQ(count_of(bases, "\r\n"), 3u + stems(board).size());
  EXPECT_NE(bases.find("General Discussion"), std::string::npos);
  EXPECT_TRUE(bases.ends_with("\r\n\f"));

  RunResult tesmik = run_in(board, TESMIK_BIN, "ar.txt\n");
  ASSERT_EQ(tesmik.status, 0) << tesmik.out;
  std::string ar = fixture::text_of(board.read("ar.txt"));
  EXPECT_EQ(count_of(ar, "Listing for AR: "), 17u);
  // 17 groups of four sections: the board's areas fill at least 20 of them.
  EXPECT_LE(count_of(ar, "\r\nnone\r\n"), 17u * 4 - 20);

  RunResult drosti = run_in(board, DROSTI_BIN, "\nF\nusers.txt\n");
  ASSERT_EQ(drosti.status, 0) << drosti.out;
  std::string users = fixture::text_of(board.read("users.txt"));
  const size_t records = board.read("DATA/USER.LST").size() / 936;
  EXPECT_GE(records, 5u);
  EXPECT_EQ(count_of(users, "Handle : "), records - 1);  // record 0 is not a user
}

}  // namespace
