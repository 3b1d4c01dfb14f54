// Fuzz target: the block table and the chain walk. Section 0 is a base's data file, section 1 a
// list of 5-byte references (storage type, stored-as number), section 2 the body file named 1
// (types 0 and 1), section 3 (when there is one) the data file's second block-table section, at
// 1,052,672 bytes (section 0 then fills the first, padded with zeros). Every reference is measured and read; every body that reads as text is written
// into a new data file, which is completed and renamed as a pack's finish does; read back from it, each body has the
// same text, up to a 0x1A in its last block (where a text in blocks ends: a body file can hold
// one anywhere), and fits_in_blocks says which bodies come back whole.
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "packer/store/message_store.h"
#include "platform/dos_file.h"
#include "tests/fixture/board.h"

namespace {

using fuzzing::require;

packer::MessageRef ref_of(std::span<const uint8_t> five) {
  packer::MessageRef ref{};
  std::copy(five.begin(), five.end(), ref.begin());
  return ref;
}

std::string text_of(const packer::Body& body) {
  return std::string(reinterpret_cast<const char*>(body.buffer.get()), body.length);
}

// The text as blocks hold it: it ends at the first 0x1A of its last block.
std::string as_in_blocks(const std::string& text) {
  if (text.empty()) return text;
  size_t last = (text.size() - 1) / packer::kBlockSize * packer::kBlockSize;
  size_t mark = text.find(static_cast<char>(packer::kEndOfText), last);
  return mark == std::string::npos ? text : text.substr(0, mark);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<fixture::Bytes> sections = fuzzing::read_sections({data, size});
  fixture::TempTree tree;
  fixture::ChangeDir in(tree.root());
  fixture::Bytes data_file = fuzzing::section(sections, 0);
  const fixture::Bytes second = fuzzing::section(sections, 3);
  if (!second.empty()) {
    data_file.resize(fixture::kSectionBytes, 0);
    data_file.insert(data_file.end(), second.begin(), second.end());
  }
  fuzzing::put_file("GENERAL.DAT", data_file);
  fuzzing::put_file("1", fuzzing::section(sections, 2));
  fuzzing::put_file("GENERAL/1", fuzzing::section(sections, 2));
  fixture::Bytes refs = fuzzing::section(sections, 1);

  packer::MessageStore store;
  packer::StoreReport report;
  require(store.create_new_data_file(store.free_temp_counter()) == packer::StoreResult::ok,
          "a new data file");
  const std::string path = store.new_data_file();
  struct Written {
    packer::MessageRef ref;
    size_t length;  // as written
    std::string text;
  };
  std::vector<Written> written;
  for (size_t at = 0; at + packer::kRefSize <= refs.size() && at < 40 * packer::kRefSize;
       at += packer::kRefSize) {
    packer::MessageRef ref = ref_of(std::span<const uint8_t>(refs).subspan(at, packer::kRefSize));
    require(store.measure_body(ref, "GENERAL", report) == packer::StoreResult::ok,
            "the data file is there to measure");
    packer::StoreResult result;
    packer::Body body = store.read_body(ref, "GENERAL", result, report);
    require(result == packer::StoreResult::ok, "the data file is there to read");
    require(body.length <= body.size, "a body's text lies within its buffer");
    require(body.size % packer::kBlockSize == 0, "a body's buffer holds whole blocks");
    if (body.state != packer::BodyState::text) continue;
    size_t length = body.length;
    std::string text = as_in_blocks(text_of(body));
    // What fits in blocks comes back byte for byte: the pack moves nothing else into blocks.
    require(packer::fits_in_blocks(body) == (text == text_of(body)),
            "fits_in_blocks tells a body that blocks would cut");
    packer::MessageRef into{};
    packer::set_ref_type(into, 2);
    packer::StoreResult stored = store.write_body(std::move(body), into, "GENERAL", report);
    if (stored == packer::StoreResult::no_room) continue;
    require(stored == packer::StoreResult::ok, "a body goes into the new data file");
    written.push_back({into, length, text});
  }
  packer::FileSum sum, read_back;
  require(store.complete_new_data_file(report, &sum) == packer::StoreResult::ok &&
              !packer::file_sum(path, read_back) && sum == read_back,
          "the new data file's sum as written is its sum as read back");
  require(!platform::rename_file(path, "NEW.DAT"), "the new data file takes its name");
  store.close_data_files();
  for (const Written& w : written) {
    packer::StoreResult result;
    packer::Body body = store.read_body(w.ref, "NEW", result, report);
    if (w.length == 0) {
      require(body.state == packer::BodyState::none, "an empty body has no blocks");
      continue;
    }
    require(body.state == packer::BodyState::text && text_of(body) == w.text,
            "a body reads back from the new data file as it was written");
  }
  return 0;
}
