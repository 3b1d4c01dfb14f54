// The message store's data files: the old data file (opened by stem) and the new one (created as
// TMPn.$$$), their block tables, a data file's sum over its sections in use (data_file_sum),
// following a chain through a table, and completing, replacing, dropping and keeping (a damaged
// one, as STEM.Dnn) a base's data file. Layouts are in message_store.h.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "packer/store/message_index.h"
#include "packer/store/message_store.h"
#include "packer/store/not_owned.h"
#include "platform/dos_path.h"
#include "platform/endian.h"
#include "platform/file_system.h"
#include "platform/format.h"

namespace packer {

namespace {
std::array<uint8_t, kTableBytes> table_bytes(const BlockTable& table);
}  // namespace

int64_t section_start(uint32_t section) { return kSectionBytes * section; }

int64_t block_offset(uint32_t section, uint16_t block) {
  return section_start(section) + static_cast<int64_t>(kTableBytes) +
         static_cast<int64_t>(kBlockSize) * block;
}

uint32_t data_file_sections(int64_t length) {
  if (length <= kSectionBytes) return 1;
  return static_cast<uint32_t>((length + kSectionBytes - 1) / kSectionBytes);
}

bool read_block_table(platform::File& file, uint32_t section, BlockTable& table,
                      bool& short_table) {
  std::array<uint8_t, kTableBytes> bytes{};
  table.fill(0);
  int64_t n = file.read_at(section_start(section), bytes);
  if (n < 0) return false;
  size_t entries = static_cast<size_t>(n) / 2;
  for (size_t i = 0; i < entries; ++i) table[i] = platform::read16le(bytes, 2 * i);
  short_table = static_cast<size_t>(n) < kTableBytes;
  return true;
}

platform::Failed data_file_sum(std::string_view dos_path, std::span<const uint32_t> sections,
                               bool with_blocks, DataSum& sum, uint64_t* bytes_read) {
  sum = DataSum{};
  platform::File file = platform::open_file(dos_path, platform::Access::read_only);
  if (!file.is_open()) {
    if (!platform::file_exists(dos_path)) return {};
    return file.failure();
  }
  return data_file_sum(file, dos_path, sections, with_blocks, sum, bytes_read);
}

platform::Failed data_file_sum(platform::File& file, std::string_view dos_path,
                               std::span<const uint32_t> sections, bool with_blocks, DataSum& sum,
                               uint64_t* bytes_read) {
  sum = DataSum{};
  const int64_t length = file.length();
  if (length < 0) return file.failure();
  sum.present = true;
  sum.size = static_cast<uint64_t>(length);
  uint64_t read = 0;
  // Each section read a span of up to kSumSpan bytes at a time: its table with the blocks after
  // it, then from each block in use that the span before did not hold, as far as the file holds
  // it up to a hole; a block in use past that hole (in a data file with holes) is read by itself.
  // Read into without being cleared first: only what a read returns is looked at.
  // The tables alone need a table's room; the blocks a span's, kept for the thread's next sum.
  constexpr int64_t kSumSpan = 128 * 1024;
  const int64_t room = with_blocks ? kSumSpan : static_cast<int64_t>(kTableBytes);
  std::array<uint8_t, kTableBytes> table_room;
  thread_local std::unique_ptr<uint8_t[]> span_room;
  if (with_blocks && !span_room) span_room.reset(new (std::nothrow) uint8_t[kSumSpan]);
  uint8_t* buffer = with_blocks ? span_room.get() : table_room.data();
  if (buffer == nullptr) return platform::failure_at(dos_path, ENOMEM);
  int64_t span_from = 0;
  std::span<const uint8_t> span;  // what the last read gave, from span_from
  auto read_span = [&](int64_t from, int64_t to) -> platform::Failed {
    const int64_t n = file.read_at(
        from, std::span<uint8_t>(buffer, static_cast<size_t>(std::min(to - from, room))));
    if (n < 0) return file.failure();
    read += static_cast<uint64_t>(n);
    span_from = from;
    span = std::span<const uint8_t>(buffer, static_cast<size_t>(n));
    return {};
  };
  for (const uint32_t s : sections) {
    if (s >= data_file_sections(length)) break;
    const int64_t start = section_start(s);
    // The table asked for whole whatever the length says: a file that cannot be read fails here.
    const int64_t table_end = start + static_cast<int64_t>(kTableBytes);
    const int64_t end =
        with_blocks
            ? std::max(table_end, std::min({start + kSectionBytes, length, file.next_hole(start)}))
            : table_end;
    if (platform::Failed failed = read_span(start, end)) return failed;
    BlockTable table{};
    const size_t entries = std::min(span.size(), kTableBytes) / 2;
    for (size_t i = 0; i < entries; ++i) table[i] = platform::read16le(span, 2 * i);
    sum.tables_crc = crc32_more(sum.tables_crc, table_bytes(table));
    if (!with_blocks) continue;
    std::array<uint8_t, kBlockSize> past{};
    // Blocks in use that lie one after another in a span are summed as one run.
    size_t run_at = 0, run_size = 0;
    auto sum_run = [&] {
      if (run_size > 0) sum.blocks_crc = crc32_more(sum.blocks_crc, span.subspan(run_at, run_size));
      run_size = 0;
    };
    for (uint16_t b = 1; b <= kHighestBlock; ++b) {
      if (table[b] == 0) continue;
      const int64_t offset = block_offset(s, b);
      if (offset >= length) break;
      const size_t size = static_cast<size_t>(std::min<int64_t>(kBlockSize, length - offset));
      auto in_span = [&] {
        return offset >= span_from &&
               offset + static_cast<int64_t>(size) <= span_from + static_cast<int64_t>(span.size());
      };
      if (offset + static_cast<int64_t>(size) <= end) {
        if (!in_span()) {
          sum_run();
          if (platform::Failed failed = read_span(offset, end)) return failed;
        }
        if (in_span()) {
          const size_t at = static_cast<size_t>(offset - span_from);
          if (run_size > 0 && run_at + run_size != at) sum_run();
          if (run_size == 0) run_at = at;
          run_size += size;
          continue;
        }
      }
      // Past the hole that ended the reads (or past the end of a file that has become shorter
      // since its length was taken): read by itself.
      sum_run();
      past.fill(0);
      const int64_t got = file.read_at(offset, std::span<uint8_t>(past).first(size));
      if (got < 0) return file.failure();
      read += static_cast<uint64_t>(got);
      sum.blocks_crc = crc32_more(sum.blocks_crc, std::span<const uint8_t>(past).first(size));
    }
    sum_run();
  }
  if (bytes_read != nullptr) *bytes_read += read;
  return {};
}

std::vector<uint32_t> index_data_sections(std::span<const uint8_t> records) {
  std::vector<uint32_t> sections(1, 0);
  for (size_t at = kPostSize; at + kPostSize <= records.size(); at += kPostSize) {
    const uint32_t stored_as = platform::read32le(records, at + kPostRef + kRefStoredAs);
    if (platform::read8(records, at + kPostRef + kRefType) != 2 || stored_as == kOldEmptyRef)
      continue;
    // Records run through a section after another: most are of the section the last one was.
    const uint32_t section = block_place(stored_as).section;
    if (section != sections.back()) sections.push_back(section);
  }
  std::sort(sections.begin(), sections.end());
  sections.erase(std::unique(sections.begin(), sections.end()), sections.end());
  return sections;
}

bool same_data_sum(const DataSum& a, const DataSum& b, bool blocks) {
  return a.present == b.present && a.size == b.size && a.tables_crc == b.tables_crc &&
         (!blocks || a.blocks_crc == b.blocks_crc);
}

std::string chain_fault_text(const ChainFault& fault) {
  const unsigned block = fault.block, section = fault.section;
  switch (fault.kind) {
    case ChainFault::Kind::loops:
      return platform::format("chain loops at block %u of section %u", block, section);
    case ChainFault::Kind::shared:
      return platform::format("chain runs into message %d's blocks at block %u of section %u",
                              fault.other, block, section);
    case ChainFault::Kind::free_block:
      return platform::format("chain runs into free block %u of section %u", block, section);
    case ChainFault::Kind::past_end:
      return platform::format("chain runs past the end of the data file at block %u of section %u",
                              block, section);
    case ChainFault::Kind::none:
      break;
  }
  return {};
}

Chain follow_chain(const BlockTable& table, uint32_t section, uint16_t first, int64_t length,
                   std::array<uint8_t, kTableEntries>* reached_by, int message) {
  Chain chain;
  auto fault = [&](ChainFault::Kind kind, uint16_t b, int other = 0) {
    if (chain.fault.kind == ChainFault::Kind::none) chain.fault = {kind, section, b, other};
  };
  std::bitset<kTableEntries> visited;
  for (uint16_t b = first; b >= 1 && b <= kHighestBlock; b = table[b]) {
    if (visited[b]) {  // read once: the loop is cut where it comes back
      fault(ChainFault::Kind::loops, b);
      break;
    }
    visited[b] = true;
    if (reached_by != nullptr) {
      uint8_t& by = (*reached_by)[b];
      if (by == 0) by = static_cast<uint8_t>(message);
      else if (by != message) fault(ChainFault::Kind::shared, b, by);
    }
    if (block_offset(section, b) + static_cast<int64_t>(kBlockSize) > length)
      fault(ChainFault::Kind::past_end, b);  // not there to read: passed over
    else
      chain.blocks.push_back(b);
    // A free block ends the chain as an end mark does, once it is read.
    if (table[b] == 0) fault(ChainFault::Kind::free_block, b);
  }
  return chain;
}

size_t chain_text_length(std::span<const uint8_t> bytes) {
  if (bytes.size() < kBlockSize) return bytes.size();
  const auto last = bytes.end() - static_cast<long>(kBlockSize);
  return static_cast<size_t>(std::find(last, bytes.end(), kEndOfText) - bytes.begin());
}

namespace {

// The highest counter tried for a temporary data file name.
constexpr int kMaxTempCounter = 65535;

// Loads a section's table from a data file, saying when it ends early.
bool load_table(platform::File& file, uint32_t section, BlockTable& table, StoreReport& report) {
  bool short_table = false;
  if (!read_block_table(file, section, table, short_table)) return false;
  if (short_table) report.table_short = true;
  return true;
}

std::array<uint8_t, kTableBytes> table_bytes(const BlockTable& table) {
  std::array<uint8_t, kTableBytes> bytes{};
  for (size_t i = 0; i < kTableEntries; ++i) platform::write16le(bytes, 2 * i, table[i]);
  return bytes;
}

platform::Failed write_table(platform::File& file, uint32_t section, const BlockTable& table) {
  return file.write_at(section_start(section), table_bytes(table));
}

const BlockTable kFreeTable{};

void add_length(uint64_t& total, const platform::File& file) {
  int64_t n = file.length();
  if (n > 0) total += static_cast<uint64_t>(n);
}

template <typename Cache>
void forget(Cache& cache) {
  cache.file.close();
  cache.key.clear();
}

}  // namespace

platform::File* MessageStore::old_data_file(std::string_view stem, StoreReport& report) {
  DataFileCache& cache = old_file_;
  if (cache.file.is_open() && platform::equal_ignoring_case(cache.key, stem)) return &cache.file;
  forget(cache);
  cache.file = platform::open_file(data_file_path(message_directory_, stem),
                                   platform::Access::read_write);
  if (!cache.file.is_open()) return nullptr;
  cache.key = stem;
  old_length_ = std::max<int64_t>(cache.file.length(), 0);
  old_sections_.clear();
  old_section(0, report);
  return &cache.file;
}

MessageStore::OldSection* MessageStore::old_section(uint32_t section, StoreReport& report) {
  auto known = old_sections_.find(section);
  if (known != old_sections_.end()) return &known->second;
  // The first section is the file's whatever its length: a short table reads as free entries.
  if (section >= data_file_sections(old_length_)) return nullptr;
  OldSection& loaded = old_sections_[section];
  StoreReport read;
  loaded.read = load_table(old_file_.file, section, loaded.table, read);
  loaded.short_table = read.table_short;
  if (read.table_short) report.table_short = true;
  return &loaded;
}

const BlockTable& MessageStore::old_table(uint32_t section) const {
  auto known = old_sections_.find(section);
  return known == old_sections_.end() ? kFreeTable : known->second.table;
}

const BlockTable& MessageStore::new_table(uint32_t section) const {
  return section < new_tables_.size() ? new_tables_[section] : kFreeTable;
}

bool MessageStore::open_old_data_file(std::string_view stem, StoreReport& report) {
  return old_data_file(stem, report) != nullptr;
}

bool MessageStore::old_data_file_sum(std::string_view stem, std::span<const uint32_t> sections,
                                     bool with_blocks, DataSum& sum) {
  sum = DataSum{};
  forget(old_file_);  // the file as it is now, not as an earlier open found it
  StoreReport report;
  platform::File* file = old_data_file(stem, report);
  if (file == nullptr) return false;
  if (with_blocks)
    return !data_file_sum(*file, data_file_path(message_directory_, stem), sections, true, sum);
  // The tables as the store has read them: read_block_table's, as data_file_sum reads them.
  sum.present = true;
  sum.size = static_cast<uint64_t>(old_length_);
  for (const uint32_t s : sections) {
    if (s >= data_file_sections(old_length_)) break;
    const OldSection* section = old_section(s, report);
    if (section == nullptr || !section->read) return false;
    sum.tables_crc = crc32_more(sum.tables_crc, table_bytes(section->table));
  }
  return true;
}

// The new data file while it is open: from its create to its completion (or its forgetting).
platform::File* MessageStore::new_data_file_handle() {
  return new_file_.file.is_open() ? &new_file_.file : nullptr;
}

uint16_t MessageStore::free_temp_counter(std::span<const uint16_t> reserved) const {
  for (int counter = 1; counter <= kMaxTempCounter; ++counter)
    if (std::find(reserved.begin(), reserved.end(), counter) == reserved.end() &&
        !platform::file_exists(
            temp_data_file_path(message_directory_, static_cast<uint16_t>(counter))))
      return static_cast<uint16_t>(counter);
  return 0;
}

StoreResult MessageStore::create_new_data_file(uint16_t counter, const platform::FileOwner& like) {
  drop_new_blocks();
  forget(new_file_);
  new_tables_.assign(1, BlockTable{});
  new_free_.assign(1, kHighestBlock);
  new_low_.assign(1, 1);
  new_length_ = kTableBytes;
  std::string path = temp_data_file_path(message_directory_, counter);
  if (dry_) {  // the new data file as it would be: its tables, and how long it would grow
    new_file_.key = path;
    new_tail_known_ = false;
    return StoreResult::ok;
  }
  platform::Owned owned;
  platform::File file =
      platform::create_file_like(path, platform::Access::create_exclusive, like, owned);
  if (!file.is_open()) return failed(StoreResult::temp_create_failed, file.failure());
  note_not_owned(path, like, owned);
  if (platform::Failed not_written = write_table(file, 0, new_tables_[0])) {
    failed(StoreResult::data_write_failed, std::move(*not_written));
    (void)file.close();
    (void)platform::delete_file(path);  // the undo deletes it should this fail
    return StoreResult::data_write_failed;
  }
  new_file_.key = path;
  new_file_.file = std::move(file);
  new_tail_known_ = true;
  new_tail_crc_ = 0;
  new_tail_end_ = kTableBytes;
  return StoreResult::ok;
}

StoreResult MessageStore::complete_new_data_file(StoreReport& report, FileSum* sum) {
  const std::string path = new_file_.key;
  if (dry_) {
    // Every section but the last is whole: the last one's table lies after them.
    const int64_t tables = kSectionBytes * static_cast<int64_t>(new_tables_.size() - 1) +
                           static_cast<int64_t>(kTableBytes);
    report.new_bytes += static_cast<uint64_t>(std::max(new_length_, tables));
    new_file_.key.clear();
    return StoreResult::ok;
  }
  platform::File* file = new_data_file_handle();
  if (file == nullptr)
    return failed(StoreResult::data_file_missing, platform::failure_at(path, ENOENT));
  // The blocks still gathered written; then each section's table at its start.
  platform::Failed blocks_not_written = flush_new_blocks();
  drop_new_blocks();
  if (blocks_not_written)
    return failed(StoreResult::data_write_failed, std::move(*blocks_not_written));
  const std::array<uint8_t, kTableBytes> table = table_bytes(new_tables_[0]);
  if (platform::Failed not_written = file->write_at(0, table))
    return failed(StoreResult::data_write_failed, std::move(*not_written));
  for (uint32_t s = 1; s < new_tables_.size(); ++s)
    if (platform::Failed not_written = write_table(*file, s, new_tables_[s]))
      return failed(StoreResult::data_write_failed, std::move(*not_written));
  const int64_t length = file->length();
  if (length > 0) report.new_bytes += static_cast<uint64_t>(length);
  // The table, then the runs of blocks as written, when they make up the whole file (a file of
  // one section: the others' tables lie between blocks).
  bool summed = sum != nullptr && new_tail_known_ && length == new_tail_end_;
  if (summed)
    *sum = {.present = true,
            .size = static_cast<uint32_t>(length),
            .crc = crc32_combine(crc32(table), new_tail_crc_,
                                 static_cast<uint64_t>(length) - kTableBytes)};
  // On the disk before the commit (rule 3): synced here, unless the group's flush of the message
  // directory takes it (platform/file_flush.h). A failed sync is final: the pack of this data
  // file goes no further.
  platform::Failed not_done;
  if (!platform::directory_sync_flushes_files(message_directory_)) not_done = file->sync();
  if (platform::Failed not_closed = file->close(); !not_done) not_done = std::move(not_closed);
  if (not_done) failed(StoreResult::data_write_failed, *not_done);
  forget(new_file_);
  new_tail_known_ = false;
  if (!not_done && sum != nullptr && !summed) {
    platform::Failed unread = file_sum(path, *sum);
    if (!unread && !sum->present) unread = platform::failure_at(path, ENOENT);
    if (unread) return failed(StoreResult::data_write_failed, std::move(*unread));
  }
  return not_done ? StoreResult::data_write_failed : StoreResult::ok;
}

void MessageStore::retire_old_data_file(std::string_view stem, StoreReport& report,
                                        std::optional<int64_t> length) {
  DataFileCache& cache = old_file_;
  if (length) {
    if (*length > 0) report.old_bytes += static_cast<uint64_t>(*length);
  } else if (cache.file.is_open() && platform::equal_ignoring_case(cache.key, stem)) {
    add_length(report.old_bytes, cache.file);
  } else {
    platform::File file =
        platform::open_file(data_file_path(message_directory_, stem), platform::Access::read_only);
    if (file.is_open()) add_length(report.old_bytes, file);
  }
  forget(cache);
}

platform::Failed MessageStore::drop_old_data_file(std::string_view stem, StoreReport& report) {
  const std::string path = data_file_path(message_directory_, stem);
  platform::File* file = old_data_file(stem, report);
  if (file == nullptr) {  // nothing there to drop, or something that cannot be opened
    if (dry_ || !platform::file_exists(path)) return {};
    return old_data_file_failure(stem);
  }
  add_length(report.old_bytes, *file);
  forget(old_file_);
  if (dry_) return {};
  return platform::delete_file_if_there(path);
}

int MessageStore::free_aside_counter(std::string_view stem) const {
  for (int n = 1; n <= kMaxAside; ++n)
    if (!platform::file_exists(data_file_aside_path(message_directory_, stem, n))) return n;
  return 0;
}

StoreResult MessageStore::keep_old_data_file(std::string_view stem, int counter,
                                             const platform::FileOwner& like, bool& copied) {
  copied = false;
  const std::string from = data_file_path(message_directory_, stem);
  const std::string to = data_file_aside_path(message_directory_, stem, counter);
  if (dry_) return platform::file_exists(to) ? StoreResult::name_taken : StoreResult::ok;
  // Like every name the pack makes, never over a file that is there.
  platform::Failed not_linked = platform::link_file(from, to);
  if (!not_linked) return StoreResult::ok;
  if (not_linked->error == EEXIST) return failed(StoreResult::name_taken, std::move(*not_linked));
  // No link (FAT, another device, the link limit): a copy of its bytes.
  platform::File in = platform::open_file(from, platform::Access::read_only);
  if (!in.is_open()) return failed(StoreResult::data_file_missing, in.failure());
  platform::Owned owned;
  platform::File out =
      platform::create_file_like(to, platform::Access::create_exclusive, like, owned);
  if (!out.is_open())
    return failed(out.failure().error == EEXIST ? StoreResult::name_taken
                                                : StoreResult::data_write_failed,
                  out.failure());
  note_not_owned(to, like, owned);
  std::vector<uint8_t> buffer(64 * 1024);
  for (;;) {
    const int64_t n = in.read(buffer);
    platform::Failed not_copied =
        n < 0 ? platform::Failed(in.failure())
              : out.write(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
    if (not_copied) {
      failed(StoreResult::data_write_failed, std::move(*not_copied));
      (void)out.close();
      (void)platform::delete_file(to);
      return StoreResult::data_write_failed;
    }
    if (static_cast<size_t>(n) < buffer.size()) break;
  }
  if (platform::Failed not_closed = out.close()) {
    failed(StoreResult::data_write_failed, std::move(*not_closed));
    (void)platform::delete_file(to);
    return StoreResult::data_write_failed;
  }
  copied = true;
  return StoreResult::ok;
}

void MessageStore::close_data_files() {
  forget(old_file_);
  old_sections_.clear();
  drop_new_blocks();  // a data file not completed is the undo's to delete
  forget(new_file_);
}

}  // namespace packer
