// Fuzz target: a whole pack of a small board built from the input (fuzz_board.h), in a temporary
// directory made and removed for each input. Properties: no temporary data file or journal is
// left, and a second pack ends normally too; on an unpatched board every kept message reads back
// through the new index with its text, in the base's storage type (a body file that blocks would
// cut stays in its file), a base whose stem is another's in other case is left as it was, and the
// second pack changes no file. (A patched index may give two messages one body file name: a
// message whose new name is the body of one trimmed in the same pack stays where it is, and only
// the next pack moves it.)
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "packer/run_notes.h"
#include "platform/dos_path.h"

namespace {

// The text as blocks hold it: it ends at the first 0x1A of its last block.
bool blocks_would_cut(const std::string& text) {
  if (text.empty()) return false;
  size_t last = (text.size() - 1) / 512 * 512;
  return text.find('\x1A', last) != std::string::npos;
}

// A base whose stem another base has in other case shares its journal and directory with it.
bool clashes(const fuzzing::FuzzBoard& board, const packtest::Base& base) {
  for (const packtest::Base& other : board.bases)
    if (&other != &base && platform::equal_ignoring_case(other.sub.filename, base.sub.filename))
      return true;
  return false;
}

void check_kept(const fixture::TempTree& tree, const packtest::Base& base) {
  if (base.sub.storage_type > 2) return;  // left alone
  const std::string& stem = base.sub.filename;
  fixture::Bytes index = packtest::read_file(tree, "DATA/" + stem + ".SUB");
  std::vector<packtest::Msg> kept = packtest::kept_messages(base);
  fuzzing::require(fixture::index_count(index) == static_cast<int>(kept.size()),
                   "the index holds the kept messages");
  for (size_t k = 0; k < kept.size(); ++k) {
    fixture::Post post = fixture::read_post(index, static_cast<int>(k + 1));
    fuzzing::require(post.serial == kept[k].serial, "kept messages stay in order");
    bool stays = base.sub.storage_type == 2 && kept[k].type <= 1 && blocks_would_cut(kept[k].text);
    fuzzing::require(post.type == (stays ? kept[k].type : base.sub.storage_type),
                     "bodies move to the base's type, but for what blocks would cut");
    std::string text = kept[k].type > 2 ? std::string() : kept[k].text;
    fuzzing::require(packtest::stored_text(tree, stem, post) == text, "a kept text is intact");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzBoard board = fuzzing::decode_board(fuzzing::read_sections({data, size}));
  fixture::TempTree tree;
  fuzzing::write_fuzz_board(tree, board);
  auto before = packtest::snapshot(tree);
  int status = packtest::pack_in_process(tree);
  fuzzing::require(status == 0 || status == 1 || status == packer::kStatusLeftAsItWas,
                   "the exit status is 0, 1 or 4");
  fuzzing::require(packtest::side_files(tree).empty(), "no side file is left");
  if (status == 1) return 0;
  if (board.patches.empty()) {
    for (const packtest::Base& base : board.bases) {
      if (!clashes(board, base)) {
        check_kept(tree, base);
        continue;
      }
      std::string index = "DATA/" + base.sub.filename + ".SUB";
      fuzzing::require(packtest::read_file(tree, index) == before[index],
                       "a base whose files are another's is left as it was");
    }
  }
  auto packed = packtest::snapshot(tree);
  int again = packtest::pack_in_process(tree);
  fuzzing::require(again == 0 || again == packer::kStatusLeftAsItWas,
                   "a second pack ends normally");
  fuzzing::require(packtest::side_files(tree).empty(), "no side file is left by the second pack");
  if (board.patches.empty())
    fuzzing::require(packtest::snapshot(tree) == packed, "a second pack changes no file");
  return 0;
}
