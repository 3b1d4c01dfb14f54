// Fuzz target: the pack journal. Its decoder on any bytes (the records it accepts, drop records
// among them, encode back to the very same bytes), then a run of the packer that finds those bytes as a small board's journal:
// it must end normally (status 0, or 4 when it left something as it was) or stop (a journal that
// does not fit the board's files is kept aside), and leave no journal behind when it ends normally.
#include <cstdint>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_input.h"
#include "packer/journal/pack_journal.h"
#include "packer/run_notes.h"
#include "tests/fixture/pack_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  packer::Journal journal = packer::decode_journal(bytes);
  if (journal.state != packer::JournalState::incomplete) {
    // The plan as its record holds it (before the drop records took names out), then the drops.
    size_t plan_record = 12 + (data[4] | data[5] << 8 | data[6] << 16 | size_t{data[7]} << 24);
    fixture::Bytes again = packer::encode_plan(packer::decode_journal(bytes.first(plan_record)).plan);
    for (const packer::BodyFile& name : journal.dropped) {
      fixture::Bytes drop = packer::encode_drop(name);
      again.insert(again.end(), drop.begin(), drop.end());
    }
    fuzzing::require(journal.plan_bytes == again.size(), "the plan's length");
    if (journal.state == packer::JournalState::committed) {
      fixture::Bytes commit = packer::encode_commit(journal.commit);
      again.insert(again.end(), commit.begin(), commit.end());
    }
    fuzzing::require(again.size() <= size && std::equal(again.begin(), again.end(), data),
                     "an accepted journal encodes back to its bytes");
  }
  fixture::TempTree tree;
  std::vector<packtest::Base> bases = fuzzing::journal_board();
  packtest::write_board(tree, bases);
  tree.write("DATA/BLOCKS.JNL", fixture::Bytes(bytes.begin(), bytes.end()));
  int status = packtest::pack_in_process(tree);
  fuzzing::require(status == 0 || status == 1 || status == packer::kStatusLeftAsItWas,
                   "the exit status is 0, 1 or 4");
  if (status != 1) fuzzing::require(!tree.exists("DATA/BLOCKS.JNL"), "the journal is gone");
  return 0;
}
