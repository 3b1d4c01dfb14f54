// The optimised message store against a plain block-by-block one, on random seeded boards. The
// store reads each section's blocks in use at once and writes a body with one write
// per run of the blocks it is given; the reference here does what the DOS program did: one 512-byte
// read or write per block, at the block's offset, the lowest free blocks for each body. A pack by the
// store must leave exactly the data files that the reference builds from the same board, and the
// store must read and write no more often than its runs of blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>

#include "packer/store/message_store.h"
#include "packer/status_screen.h"
#include "platform/dos_file.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_model.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;

namespace {

constexpr size_t kBlock = 512;
constexpr int kBoards = 40;

// --- The block-by-block reference ---

// A body as the reference holds it: whole blocks, and the length of its text.
struct RefBody {
  Bytes blocks;
  size_t length = 0;
};

int64_t block_offset(uint32_t section, uint16_t n) {
  return static_cast<int64_t>(fixture::kSectionBytes) * section + 4096 +
         static_cast<int64_t>(kBlock) * n;
}

std::vector<uint16_t> read_table(platform::File& file, uint32_t section) {
  Bytes bytes(4096, 0);
  EXPECT_EQ(file.read_at(block_offset(section, 0) - 4096, bytes), 4096);
  std::vector<uint16_t> table(2048);
  for (size_t n = 0; n < 2048; ++n) table[n] = fixture::table_entry(bytes, static_cast<uint16_t>(n));
  return table;
}

// A chain, block by block: a 512-byte read each; the text ends at the first 0x1A of
// the last block. `ref`: section * 2048 + first block.
RefBody read_chain(platform::File& file, uint32_t ref) {
  RefBody body;
  const uint32_t section = ref / 2048;
  std::vector<uint16_t> table = read_table(file, section);
  for (uint16_t b = ref % 2048; b >= 1 && b <= 2047; b = table[b]) {
    Bytes block(kBlock, 0);
    EXPECT_EQ(file.read_at(block_offset(section, b), block), static_cast<int64_t>(kBlock));
    body.blocks.insert(body.blocks.end(), block.begin(), block.end());
  }
  body.length = body.blocks.size();
  if (body.blocks.empty()) return body;
  auto last = body.blocks.end() - kBlock;
  auto mark = std::find(last, body.blocks.end(), uint8_t{0x1A});
  if (mark != body.blocks.end()) body.length = static_cast<size_t>(mark - body.blocks.begin());
  return body;
}

// A body from a file of its own, in whole blocks: the text, 0x1A, then zeros.
RefBody file_body(const Bytes& text) {
  RefBody body{text, text.size()};
  body.blocks.push_back(0x1A);
  body.blocks.resize((body.blocks.size() + kBlock - 1) / kBlock * kBlock, 0);
  return body;
}

// A body into the lowest free blocks of the first section (of `tables`) that has enough of them,
// a new section when none has, block by block: a 512-byte write each.
void write_chain(platform::File& file, std::vector<std::vector<uint16_t>>& tables,
                 const RefBody& body) {
  size_t count = (body.length + kBlock - 1) / kBlock;
  if (count == 0) return;
  for (uint32_t s = 0;; ++s) {
    if (s == tables.size()) tables.emplace_back(2048, 0);
    std::vector<uint16_t>& table = tables[s];
    std::vector<uint16_t> list;
    for (uint16_t n = 1; n <= 2047 && list.size() < count; ++n)
      if (table[n] == 0) list.push_back(n);
    if (list.size() < count) continue;
    for (size_t k = 0; k < count; ++k) {
      ASSERT_FALSE(file.write_at(block_offset(s, list[k]),
                                std::span<const uint8_t>(body.blocks.data() + kBlock * k, kBlock)));
      table[list[k]] = k + 1 < count ? list[k + 1] : 0xFFFF;
    }
    return;
  }
}

// The data file the reference rebuilds for a base stored in blocks, from the board as written
// (in `original`): every kept body in index order.
Bytes reference_data_file(const TempTree& original, const Base& base) {
  const std::string& stem = base.sub.filename;
  fixture::ChangeDir in(original.root());
  platform::File old = platform::open_file("MSGS\\" + stem + ".DAT", platform::Access::read_only);
  platform::File out = platform::open_file("REFERENC.DAT", platform::Access::create_truncate);
  EXPECT_TRUE(out.is_open());
  std::vector<std::vector<uint16_t>> tables(1, std::vector<uint16_t>(2048, 0));
  for (const Msg& m : packtest::kept_messages(base)) {
    RefBody body;
    if (m.type == 2) body = read_chain(old, m.section * 2048 + m.blocks.front());
    else if (m.type <= 1) body = file_body(original.read(fixture::body_file(m.type, stem, m.serial)));
    write_chain(out, tables, body);
  }
  for (uint32_t s = 0; s < tables.size(); ++s) {
    Bytes head(4096, 0);
    for (size_t n = 0; n < 2048; ++n) fixture::put16(head, 2 * n, tables[s][n]);
    EXPECT_FALSE(out.write_at(block_offset(s, 0) - 4096, head));
  }
  EXPECT_FALSE(out.close());
  Bytes built = original.read("REFERENC.DAT");
  platform::delete_file("REFERENC.DAT");
  return built;
}

// The data files a pack leaves, by the reference: rebuilt for bases stored in blocks; for the
// others gone, every kept body moved out of it.
std::map<std::string, Bytes> reference_data_files(const TempTree& original,
                                                  const std::vector<Base>& bases) {
  std::map<std::string, Bytes> files;
  for (const Base& base : bases) {
    std::string name = "MSGS/" + base.sub.filename + ".DAT";
    if (base.sub.storage_type == 2) files[name] = reference_data_file(original, base);
  }
  return files;
}

std::map<std::string, Bytes> data_files(const TempTree& tree) {
  std::map<std::string, Bytes> files;
  for (const auto& [name, bytes] : packtest::snapshot(tree))
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".DAT") == 0 &&
        name.rfind("MSGS/", 0) == 0)
      files[name] = bytes;
  return files;
}

TEST(StoreReference, APackLeavesTheDataFilesThatBlockByBlockRebuildingMakes) {
  for (unsigned seed = 1; seed <= kBoards; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Base> bases = packtest::random_board(seed);
    TempTree packed, original;
    packtest::write_board(packed, bases);
    std::vector<Base> same = packtest::random_board(seed);
    packtest::write_board(original, same);
    ASSERT_EQ(packtest::pack_in_process(packed), 0);
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "DONE");
    EXPECT_EQ(data_files(packed), reference_data_files(original, bases));
    if (HasFailure()) break;
  }
}

// The store on its own, on the same boards: the bodies in blocks come in with one read of each
// section's blocks in use (a chain of a section whose blocks were let go: one read per run of
// consecutive blocks), a body from a file with one read, and each body goes into a fresh data
// file (the lowest free blocks, so one run), its blocks gathered with those before it when they
// follow them, up to a section's worth: a write is made only when a body's blocks do not follow
// the ones gathered, or would pass a section's worth.
constexpr int64_t kSection = 1052672;  // a section's bytes: its table and 2,047 blocks after it

TEST(StoreReference, ReadsEachSectionOnceAndWritesTheBlocksThatFollowOneAnotherAtOnce) {
  size_t bodies = 0, runs = 0, writes_made = 0;
  for (unsigned seed = 1; seed <= kBoards; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Base> bases = packtest::random_board(seed);
    TempTree tree;
    packtest::write_board(tree, bases);
    fixture::ChangeDir in(tree.root());
    packtest::start_quiet_screen();
    packer::MessageStore store("MSGS\\");
    packer::StoreReport report;
    for (const Base& base : bases) {
      const std::string& stem = base.sub.filename;
      ASSERT_EQ(store.create_new_data_file(store.free_temp_counter()), packer::StoreResult::ok);
      std::set<uint32_t> tables_read;  // the old data file's sections whose tables are read
      std::set<uint32_t> blocks_tried;  // and whose blocks in use were read at once
      std::vector<uint32_t> held;       // those whose blocks are held, the oldest first
      int64_t gathered_from = 0, gathered = 0;  // the new data file's blocks not yet written
      if (tree.exists("MSGS/" + stem + ".DAT")) {
        ASSERT_TRUE(store.open_old_data_file(stem, report));  // its first table read now
        tables_read.insert(0);
      }
      for (const Msg& m : base.msgs) {
        packer::MessageRef ref{};
        packer::set_ref_type(ref, m.type);
        packer::set_ref_stored_as(ref, m.type == 2 ? m.section * 2048 + m.blocks.front() : m.serial);
        packer::StoreResult result;
        packer::Body body;
        {
          packtest::FileOpSpy spy;
          body = store.read_body(ref, stem, result, report);
          // A section's table, and its blocks in use, are read when a chain first reaches it;
          // the blocks of two sections are held at once, a chain of one let go read run by run.
          size_t expected = m.type <= 1 ? 1 : 0;
          if (m.type == 2 && tables_read.insert(m.section).second) ++expected;
          if (m.type == 2 && blocks_tried.insert(m.section).second) {
            ++expected;
            if (held.size() == 2) held.erase(held.begin());
            held.push_back(m.section);
          } else if (m.type == 2 &&
                     std::find(held.begin(), held.end(), m.section) == held.end()) {
            expected += fixture::runs_of(m.blocks);
          }
          EXPECT_EQ(spy.count(platform::FileOp::read), static_cast<int>(expected)) << m.text.size();
          if (m.type == 2) runs += fixture::runs_of(m.blocks);
        }
        ASSERT_EQ(result, packer::StoreResult::ok);
        bool has_text = body.length > 0;
        packer::set_ref_type(ref, 2);
        packtest::FileOpSpy spy;
        const int64_t size = static_cast<int64_t>((body.length + 511) / 512 * 512);
        ASSERT_EQ(store.write_body(std::move(body), ref, stem, report), packer::StoreResult::ok);
        int expected = 0;
        if (has_text) {
          const packer::BlockPlace place = packer::block_place(packer::ref_stored_as(ref));
          const int64_t at = packer::block_offset(place.section, place.block);
          if (gathered > 0 && (at != gathered_from + gathered || gathered + size > kSection)) {
            expected = 1;
            gathered = 0;
            ++writes_made;
          }
          if (gathered == 0) gathered_from = at;
          gathered += size;
        }
        EXPECT_EQ(spy.count(platform::FileOp::write), expected) << m.text.size();
        ++bodies;
      }
      const std::string temp = store.new_data_file();
      store.close_data_files();
      platform::delete_file(temp);  // as an undo removes it
    }
    if (HasFailure()) break;
  }
  EXPECT_GT(runs, bodies / 2);  // the boards do hold chains in blocks
  EXPECT_GT(writes_made, 0u) << "a new data file of more than one section";
}

}  // namespace
