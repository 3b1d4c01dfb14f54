// Fuzz target: the message index. Section 0 is an index file, section 1 the messages to delete
// (one byte each). The index is loaded and checked, the messages deleted in memory (checked
// against a plain list of records), written back in place and loaded again: it must hold exactly
// the records that were left.
#include <cstdint>
#include <memory>

#include "fuzz/fuzz_input.h"
#include "packer/store/message_index.h"
#include "tests/fixture/board.h"

namespace {

using fuzzing::require;

std::vector<fixture::Bytes> records_of(packer::MessageIndex& index) {
  std::vector<fixture::Bytes> records;
  for (int k = 1; k <= index.count; ++k) {
    auto rec = packer::post_record(index, k);
    records.emplace_back(rec.begin(), rec.end());
  }
  return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<fixture::Bytes> sections = fuzzing::read_sections({data, size});
  fixture::TempTree tree;
  fixture::ChangeDir in(tree.root());
  fuzzing::put_file("GENERAL.SUB", fuzzing::section(sections, 0));
  auto index = std::make_unique<packer::MessageIndex>();
  index->block.fill(0x5A);  // what the base before it left
  packer::IndexLoad loaded = packer::load_index(*index, "GENERAL.SUB");
  require(loaded != packer::IndexLoad::missing, "the index file is there");
  require(index->count >= 0 && index->count <= packer::kMaxMessages, "the count is in range");
  if (loaded != packer::IndexLoad::ok) return 0;
  std::vector<fixture::Bytes> model = records_of(*index);
  std::vector<packer::MessageRef> doomed;
  for (uint8_t k : fuzzing::section(sections, 1)) {
    int before = index->count;
    packer::delete_message(*index, k, doomed);
    if (k >= 1 && k <= before) model.erase(model.begin() + (k - 1));
    require(records_of(*index) == model, "deleting moves the records after it down");
  }
  platform::File file = packer::open_index_for_save("GENERAL.SUB");
  require(!packer::save_index(*index, file), "the index is written back");
  auto reread = std::make_unique<packer::MessageIndex>();
  require(packer::load_index(*reread, "GENERAL.SUB") == packer::IndexLoad::ok, "it loads again");
  require(records_of(*reread) == model, "it holds the records left");
  return 0;
}
