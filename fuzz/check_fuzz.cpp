// Fuzz target: what ornival --check looks at (packer/check/board_check.h), in-process, on a small board
// built from the input as the pack target builds it (fuzz_board.h), patches and all. Properties:
// the check changes no file; on an unpatched board whose bases share no body file and have stems
// of their own, a base is told exactly its unknown storage type (3) and its junk chains (one line,
// with their blocks), each with what a pack does with it, and the message directory nothing; once
// the board is packed, a base that the pack takes is ok (a base moving out of blocks has no data
// file left), and the others are told what they were told before.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_board.h"
#include "hostdata/hostdata.h"
#include "packer/check/board_check.h"
#include "platform/diagnostics.h"
#include "platform/format.h"

namespace {

using Problems = std::vector<std::string>;

// Every base's problems and the message directory's, the tree as the current directory.
std::vector<Problems> check_board(const fixture::TempTree& tree, Problems& directory) {
  fixture::ChangeDir in(tree.root());
  hostdata::HostConfig syscfg;
  hostdata::Table subboards;
  platform::Failure failed;
  fuzzing::require(hostdata::load_config(syscfg, failed, hostdata::Opening::read_only) &&
                       hostdata::load_subboards(syscfg, subboards, failed, hostdata::kEveryRecord,
                                                hostdata::Opening::read_only),
                   "the board's CONFIG.DAT and SUBS.DAT are there");
  packer::BoardCheck check;
  packer::start_check(check, syscfg, subboards);
  std::vector<Problems> bases;
  for (size_t b = 0; b < subboards.count; ++b) bases.push_back(packer::check_base(check, b));
  directory = packer::check_message_directory(check);
  return bases;
}

// A board of bases that the builder wrote whole: no patch, no stem another base has in other
// case, no body file that two bases name.
bool plain(const fuzzing::FuzzBoard& board) {
  if (!board.patches.empty()) return false;
  std::set<std::string> stems;
  std::map<uint32_t, size_t> type0;  // a type 0 body file and the base that names it
  for (size_t b = 0; b < board.bases.size(); ++b) {
    const packtest::Base& base = board.bases[b];
    std::string stem = base.sub.filename;
    for (char& c : stem) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (!stems.insert(stem).second) return false;
    for (const packtest::Msg& m : base.msgs)
      if (m.type == 0 && !type0.emplace(m.serial, b).second && type0[m.serial] != b) return false;
  }
  return true;
}

// What a check tells of a base the builder wrote whole: its storage type when the packer does not
// take it, and the blocks of its junk chains.
Problems expected(const fixture::TempTree& tree, const packtest::Base& base) {
  Problems problems;
  const bool skipped = base.sub.storage_type > 2;
  if (skipped)
    problems.push_back(platform::format("bad storage type %u (a pack skips this base)",
                                        base.sub.storage_type));
  size_t junk = 0;
  for (const auto& chain : base.junk) junk += chain.first.size();
  if (junk > 0) {
    fixture::ChangeDir in(tree.root());
    problems.push_back(platform::format("%zu %s of ", junk, junk == 1 ? "block" : "blocks") +
                       platform::describe_path("MSGS\\" + base.sub.filename + ".DAT") +
                       platform::format(" in use that no message reaches (%zu KB)",
                                        (junk * 512 + 512) / 1024) +
                       (skipped ? " (a pack skips this base)" : " (a pack frees them)"));
  }
  return problems;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzBoard board = fuzzing::decode_board(fuzzing::read_sections({data, size}));
  fixture::TempTree tree;
  fuzzing::write_fuzz_board(tree, board);
  auto before = packtest::snapshot(tree);
  Problems directory;
  std::vector<Problems> found = check_board(tree, directory);
  fuzzing::require(packtest::snapshot(tree) == before, "a check changes no file");
  if (!plain(board)) return 0;
  for (size_t b = 0; b < board.bases.size(); ++b)
    fuzzing::require(found[b] == expected(tree, board.bases[b]),
                     "a base written whole is told its storage type and junk alone");
  fuzzing::require(directory.empty(), "a board written whole leaves no file in the message "
                                      "directory that no base names");
  packtest::pack_in_process(tree);
  found = check_board(tree, directory);
  for (size_t b = 0; b < board.bases.size(); ++b) {
    const packtest::Base& base = board.bases[b];
    fuzzing::require(found[b] == (base.sub.storage_type > 2 ? expected(tree, base) : Problems{}),
                     "a packed base is ok; one the pack leaves is told as before");
  }
  fuzzing::require(directory.empty(), "a packed board leaves no file that no base names");
  return 0;
}
