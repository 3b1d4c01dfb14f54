// The message store's bodies: reading a body into memory, measuring it, writing it out under a
// storage type, or giving its file a second name. Old body files are deleted by the finish
// (pack_recovery.h), not here. Layouts are in message_store.h.
//
// A data file's section is read with one read of its blocks in use when a chain first reaches it
// (and its chains copied from there; one read per run of consecutive blocks in a chain where that
// read cannot be had). A body written as blocks is gathered with the blocks before it while they
// follow one another, up to a section's worth, and they go out in one write (in a fresh data file,
// where allocation hands out the lowest free blocks, a section a write). Blocks are whole: the
// buffer of a body from a file of its own ends its text with 0x1A and zeros.
#include <algorithm>
#include <bitset>
#include <cerrno>
#include <new>
#include <vector>

#include "packer/store/message_store.h"
#include "packer/store/not_owned.h"
#include "platform/dos_path.h"
#include "platform/endian.h"
#include "platform/file_system.h"
#include "platform/format.h"

namespace packer {

namespace {

// A zeroed buffer of whole blocks with room for `length` bytes and one more.
Body make_body(size_t length) {
  Body body;
  size_t size = (length / kBlockSize + 1) * kBlockSize;
  body.buffer.reset(new (std::nothrow) uint8_t[size]());
  if (!body.buffer) {
    body.state = BodyState::unreadable;
    return body;
  }
  body.size = size;
  body.length = length;
  body.state = BodyState::text;
  return body;
}

Body unreadable_body(int error = 0) {
  Body body;
  body.state = BodyState::unreadable;
  body.error = error;
  return body;
}

// The blocks of the chain that starts at `first`, in chain order. The walk ends at a block number
// outside 1..2047 or at a block it has already visited, so it holds at most 2047 blocks.
// Into `blocks`, its room kept from one chain to the next.
void walk_chain_into(const BlockTable& table, uint16_t first, std::vector<uint16_t>& blocks) {
  blocks.clear();
  std::bitset<kTableEntries> visited;
  uint16_t b = first;
  while (b >= 1 && b <= kHighestBlock && !visited[b]) {
    visited[b] = true;
    blocks.push_back(b);
    b = table[b];
  }
}

std::vector<uint16_t> walk_chain(const BlockTable& table, uint16_t first) {
  std::vector<uint16_t> blocks;
  walk_chain_into(table, first, blocks);
  return blocks;
}


// How many blocks, from list[k] on, are numbered one after the other.
size_t run_length(const std::vector<uint16_t>& list, size_t k) {
  size_t n = 1;
  while (k + n < list.size() && list[k + n] == list[k + n - 1] + 1) ++n;
  return n;
}

}  // namespace

Body MessageStore::read_file_body(const MessageRef& ref, std::string_view stem,
                                  StoreReport& report, const platform::FileStamp* looked) {
  std::string path = body_path({ref_type(ref), ref_stored_as(ref)}, stem);
  const bool known = looked != nullptr && looked->present && looked->regular;
  platform::File file = known ? platform::open_looked_at_file(path, *looked)
                              : platform::open_file(path, platform::Access::read_only);
  // Only a name that resolves with no file there is a missing body: one that cannot be addressed
  // (too long, on a drive nothing maps), or a file that is there but cannot be opened (a FIFO, a
  // directory, no permission) is not.
  if (!file.is_open()) {
    int error = file.failure().error;
    return platform::open_found_no_file(path, error) ? Body{} : unreadable_body(error);
  }
  int64_t length = known ? looked->size : file.length();
  if (length < 0) return unreadable_body(file.failure().error);
  report.old_bytes += static_cast<uint64_t>(length);
  Body body = make_body(static_cast<size_t>(length));
  if (body.state != BodyState::text) return body;
  body.stamp = file.opened_stamp();
  body.owner = file.opened_owner();
  int64_t got = file.read(std::span<uint8_t>(body.buffer.get(), body.length));
  // Short: it changed meanwhile.
  if (got != length) return unreadable_body(got < 0 ? file.failure().error : 0);
  body.buffer[body.length] = kEndOfText;
  return body;
}

Body MessageStore::read_block_body(const MessageRef& ref, std::string_view stem,
                                   StoreResult& result, StoreReport& report, int message) {
  platform::File* file = old_data_file(stem, report);
  if (file == nullptr) {
    result = failed(StoreResult::data_file_missing, old_data_file_failure(stem));
    return Body{};
  }
  const uint32_t stored_as = ref_stored_as(ref);
  if (stored_as == kOldEmptyRef) {
    report.no_message = true;
    return Body{};
  }
  const BlockPlace place = block_place(stored_as);
  OldSection* section = old_section(place.section, report);
  if (section == nullptr) {
    Body outside;
    outside.state = BodyState::outside;
    return outside;
  }
  if (!section->read) return unreadable_body(file->failure().error);
  const Chain chain = follow_chain(section->table, place.section, place.block, old_length_,
                                   message > 0 ? &section->reached_by : nullptr, message);
  const std::vector<uint16_t>& blocks = chain.blocks;
  if (blocks.empty()) {
    if (chain.fault.kind == ChainFault::Kind::none) {
      report.no_message = true;
      return Body{};
    }
    Body none = make_body(0);  // nothing of it is in the file: kept empty
    none.fault = chain.fault;
    return none;
  }
  Body body;
  body.size = blocks.size() * kBlockSize;
  body.buffer.reset(new (std::nothrow) uint8_t[body.size]);
  if (!body.buffer) return unreadable_body();
  for (size_t k = 0; k < blocks.size();) {
    size_t n = run_length(blocks, k);
    std::span<uint8_t> into(body.buffer.get() + k * kBlockSize, n * kBlockSize);
    // A failing read, or a data file that has become shorter since it was opened.
    const int64_t offset = block_offset(place.section, blocks[k]);
    if (!copy_from_section(*section, place.section, offset, into))
      if (const int64_t got = file->read_at(offset, into); got != static_cast<int64_t>(into.size()))
        return unreadable_body(got < 0 ? file->failure().error : 0);
    k += n;
  }
  body.length = chain_text_length(std::span<const uint8_t>(body.buffer.get(), body.size));
  body.state = BodyState::text;
  body.fault = chain.fault;
  return body;
}

// The most sections whose blocks are held at once (copy_from_section): a base's messages reach
// its sections mostly one after another, seldom back and forth between two.
constexpr size_t kSectionsRead = 2;

bool MessageStore::copy_from_section(OldSection& section, uint32_t number, int64_t offset,
                                     std::span<uint8_t> into) {
  if (!section.bytes_tried) {
    section.bytes_tried = true;
    // Room made first: the section whose blocks were read longest ago lets them go.
    size_t held = 0;
    OldSection* oldest = nullptr;
    for (auto& [n, other] : old_sections_) {
      if (other.bytes_size == 0) continue;
      ++held;
      if (oldest == nullptr || other.bytes_taken < oldest->bytes_taken) oldest = &other;
    }
    if (held >= kSectionsRead && oldest != nullptr) {
      oldest->bytes.reset();
      oldest->bytes_size = 0;
    }
    // From block 1 to the last block in use, as far as the file holds them without a hole: one
    // read for all the section's chains. A read that fails leaves each run to its own read,
    // which tells the failure.
    uint16_t last = 0;
    for (uint16_t b = 1; b <= kHighestBlock; ++b)
      if (section.table[b] != 0) last = b;
    const int64_t from = block_offset(number, 1);
    platform::File& file = old_file_.file;
    const int64_t end = std::min({block_offset(number, last) + static_cast<int64_t>(kBlockSize),
                                  old_length_, file.next_hole(from)});
    if (last != 0 && end > from) {
      // Read into without being cleared first: only what the read returns is looked at.
      const size_t size = static_cast<size_t>(end - from);
      section.bytes.reset(new (std::nothrow) uint8_t[size]);
      const int64_t got =
          section.bytes ? file.read_at(from, std::span<uint8_t>(section.bytes.get(), size)) : -1;
      section.bytes_size = got > 0 ? static_cast<size_t>(got) : 0;
      if (section.bytes_size == 0) section.bytes.reset();
      section.bytes_from = from;
      section.bytes_taken = ++section_reads_;
    }
  }
  const int64_t at = offset - section.bytes_from;
  if (section.bytes_size == 0 || at < 0 ||
      at + static_cast<int64_t>(into.size()) > static_cast<int64_t>(section.bytes_size))
    return false;
  std::copy_n(section.bytes.get() + at, into.size(), into.begin());
  return true;
}

bool MessageStore::rebuild_writes_the_same(std::span<const MessageRef> refs,
                                           std::string_view stem, StoreReport& report) {
  platform::File* file = old_data_file(stem, report);
  if (file == nullptr) return false;
  // Its first table short, as this open or the one kept from the base's snapshot read it.
  const OldSection* first = old_section(0, report);
  if (report.table_short || (first != nullptr && first->short_table)) return false;
  // The rebuild's tables, filled by the allocation write_body makes, from empty ones; left empty
  // again for the new data file that the build may begin.
  auto empty_tables = [&] {
    new_tables_.assign(1, BlockTable{});
    new_free_.assign(1, kHighestBlock);
    new_low_.assign(1, 1);
  };
  empty_tables();
  const bool same = rebuild_matches(refs, *file, report);
  empty_tables();
  return same;
}

// The most bytes one read of the last blocks takes (rebuild_matches).
constexpr int64_t kLastBlockSpan = 64 * 1024;

bool MessageStore::rebuild_matches(std::span<const MessageRef> refs, platform::File& file,
                                   StoreReport& report) {
  std::vector<uint16_t> highest(1, 0);  // the highest block the rebuild uses in each section
  std::vector<int64_t> last_blocks;     // where each chain's last block is, read once all else fits
  last_blocks.reserve(refs.size());
  std::vector<uint16_t> chain, list;
  for (const MessageRef& ref : refs) {
    const uint32_t stored_as = ref_stored_as(ref);
    if (ref_type(ref) != 2 || stored_as == kOldEmptyRef) return false;
    const BlockPlace place = block_place(stored_as);
    const OldSection* section = old_section(place.section, report);
    if (section == nullptr || !section->read) return false;
    walk_chain_into(section->table, place.block, chain);
    if (chain.empty()) {
      if (stored_as != 0) return false;  // a body of no blocks is stored as 0
      continue;
    }
    last_blocks.push_back(block_offset(place.section, chain.back()));
    uint32_t s = 0;
    if (!take_blocks(chain.size(), s, list) || place.section != s || list != chain) return false;
    highest.resize(new_tables_.size(), 0);
    highest[s] = std::max(highest[s], list.back());
  }
  // The same tables, the same length, and zeros where no block is: block 0's slot of every
  // section, and the free end of every section but the last.
  const uint32_t sections = static_cast<uint32_t>(new_tables_.size());
  const int64_t length = highest.back() == 0 ? section_start(sections - 1) + kTableBytes
                                             : block_offset(sections - 1, highest.back() + 1);
  if (old_length_ != length) return false;
  for (uint32_t s = 0; s < sections; ++s) {
    const OldSection* section = old_section(s, report);
    if (section == nullptr || !section->read || section->table != new_tables_[s]) return false;
  }
  // A last block that holds only the end mark is not written again. The last blocks are read
  // in spans of at most kLastBlockSpan bytes: in a data file laid out as the rebuild lays it out
  // they lie a few blocks apart, so that one read takes many of them.
  std::sort(last_blocks.begin(), last_blocks.end());
  // Into room kept for the thread's next proof: neither cleared nor given back between bases.
  thread_local std::unique_ptr<uint8_t[]> span_room;
  if (!span_room) span_room.reset(new (std::nothrow) uint8_t[kLastBlockSpan]);
  if (!span_room) return false;
  for (size_t k = 0; k < last_blocks.size();) {
    const int64_t from = last_blocks[k];
    size_t n = 1;
    while (k + n < last_blocks.size() &&
           last_blocks[k + n] + static_cast<int64_t>(kBlockSize) - from <= kLastBlockSpan)
      ++n;
    const std::span<uint8_t> span(span_room.get(),
                                  static_cast<size_t>(last_blocks[k + n - 1] + kBlockSize - from));
    if (file.read_at(from, span) != static_cast<int64_t>(span.size())) return false;
    for (size_t j = k; j < k + n; ++j)
      if (span[static_cast<size_t>(last_blocks[j] - from)] == kEndOfText) return false;
    k += n;
  }
  std::vector<uint8_t> bytes;
  auto zeros = [&](int64_t from, int64_t to) {
    if (from >= to) return true;
    bytes.assign(static_cast<size_t>(to - from), 0xFF);
    return file.read_at(from, bytes) == static_cast<int64_t>(bytes.size()) &&
           std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
  };
  for (uint32_t s = 0; s < sections; ++s) {
    if (!zeros(section_start(s) + static_cast<int64_t>(kTableBytes),
               std::min(length, block_offset(s, 1))))
      return false;
    if (s + 1 < sections && !zeros(block_offset(s, highest[s] + 1), section_start(s + 1)))
      return false;
  }
  return true;
}

StoreResult MessageStore::make_body_directory(std::string_view stem, uint8_t type) {
  if (type != 1 || dry_) return StoreResult::ok;
  std::string dir = base_directory_name(message_directory_, stem);
  if (platform::is_directory(dir)) return StoreResult::ok;
  if (!message_directory_looked_at_) {
    message_directory_owner_ = platform::file_owner(message_directory_);
    message_directory_looked_at_ = true;
  }
  platform::Owned owned;
  if (platform::Failed not_made = platform::make_directory_like(dir, message_directory_owner_, owned))
    return failed(StoreResult::directory_failed, std::move(*not_made));
  note_not_owned(dir, message_directory_owner_, owned);
  return StoreResult::ok;
}

StoreResult MessageStore::write_file_body(const Body& body, const MessageRef& ref,
                                          std::string_view stem, StoreReport& report) {
  uint8_t type = ref_type(ref);
  StoreResult made = make_body_directory(stem, type);
  if (made != StoreResult::ok) return made;
  std::string path = body_path({type, ref_stored_as(ref)}, stem);
  if (dry_) {
    if (platform::file_exists(path)) return StoreResult::name_taken;
    report.new_bytes += body.length;
    return StoreResult::ok;
  }
  // Created new, never over a file that is there: the name the plan found free is still free.
  platform::Owned owned;
  platform::File file =
      platform::create_file_like(path, platform::Access::create_exclusive, body.owner, owned);
  if (!file.is_open())
    return failed(file.failure().error == EEXIST ? StoreResult::name_taken
                                                 : StoreResult::body_write_failed,
                  file.failure());
  note_not_owned(path, body.owner, owned);
  if (platform::Failed not_written =
          file.write(std::span<const uint8_t>(body.buffer.get(), body.length)))
    return failed(StoreResult::body_write_failed, std::move(*not_written));
  // On the disk before the index that will point to it by the flush of the base's new files
  // (pack_journal.h, rule 3), with every other new file of its group.
  if (platform::Failed not_closed = file.close())
    return failed(StoreResult::body_write_failed, std::move(*not_closed));
  // The file is new: its length is what was written.
  report.new_bytes += body.length;
  return StoreResult::ok;
}

platform::LinkRequest MessageStore::link_request(const MessageRef& from, const MessageRef& to,
                                                 std::string_view stem) const {
  // Like a create, a link never goes over a file that is there (platform::link_files).
  return {body_path({ref_type(from), ref_stored_as(from)}, stem),
          body_path({ref_type(to), ref_stored_as(to)}, stem)};
}

StoreResult MessageStore::take_link(const platform::LinkRequest& request,
                                    const platform::LinkOutcome& outcome,
                                    platform::FileStamp& linked, StoreReport& report) {
  const std::string& path = request.to;
  if (!outcome.made) {
    // A link refused for any reason but the name's is made a copy; a name taken is told.
    if (!outcome.failure || outcome.failure->error != EEXIST) return StoreResult::not_linked;
    return failed(StoreResult::name_taken, *outcome.failure);
  }
  // The name itself, not what it may resolve to: a regular file here is the old name's file.
  const platform::FileStamp& now = outcome.stamp;
  if (!now.present || !now.regular) {
    platform::Failed not_deleted = platform::delete_file(path);
    if (!not_deleted || !platform::file_exists(path)) return StoreResult::not_linked;
    return failed(StoreResult::body_write_failed, std::move(*not_deleted));
  }
  // Its bytes are the old file's; put on the disk as a written one is, by the flush of the base's
  // new files (rule 3).
  linked = now;
  report.old_bytes += static_cast<uint64_t>(now.size);
  report.new_bytes += static_cast<uint64_t>(now.size);
  return StoreResult::ok;
}

StoreResult MessageStore::link_body(const MessageRef& from, const MessageRef& to,
                                    std::string_view stem, platform::FileStamp& linked,
                                    StoreReport& report) {
  StoreResult made = make_body_directory(stem, ref_type(to));
  if (made != StoreResult::ok) return made;
  const platform::LinkRequest request = link_request(from, to, stem);
  if (dry_) {  // the link as it would be made: of the old name's file, to a name no file has
    platform::LinkOutcome would;
    would.stamp = platform::name_stamp(request.from);
    would.made = would.stamp.present && !platform::file_exists(request.to);
    if (!would.made)
      would.failure = std::make_unique<platform::Failure>(
          would.stamp.present ? platform::failure_at(request.to, EEXIST)
                              : platform::failure_at(request.from, ENOENT));
    return take_link(request, would, linked, report);
  }
  std::vector<platform::LinkOutcome> outcome = platform::link_files({&request, 1});
  return take_link(request, outcome[0], linked, report);
}

bool MessageStore::take_blocks(size_t count, uint32_t& section, std::vector<uint16_t>& list) {
  if (!allocate_blocks(count, section, list)) return false;
  BlockTable& table = new_tables_[section];
  for (size_t k = 0; k < count; ++k) table[list[k]] = k + 1 < count ? list[k + 1] : kChainEnd;
  new_free_[section] = static_cast<uint16_t>(new_free_[section] - count);
  if (count > 0) new_low_[section] = static_cast<uint16_t>(list.back() + 1);
  return true;
}

bool MessageStore::allocate_blocks(size_t count, uint32_t& section, std::vector<uint16_t>& list) {
  list.clear();
  if (count > kHighestBlock) return false;
  section = 0;
  while (section < new_tables_.size() && new_free_[section] < count) ++section;
  if (section == new_tables_.size()) {
    new_tables_.emplace_back();
    new_free_.push_back(kHighestBlock);
    new_low_.push_back(1);
    // The new section's table will lie between the blocks written so far and its own.
    new_tail_known_ = false;
  }
  const BlockTable& table = new_tables_[section];
  // Blocks are only taken, never given back, while a data file is built: every block below the
  // last one handed out is taken, so the search starts after it.
  for (size_t n = new_low_[section]; n <= kHighestBlock && list.size() < count; ++n)
    if (table[n] == 0) list.push_back(static_cast<uint16_t>(n));
  return list.size() == count;
}

void MessageStore::sum_new_tail(int64_t offset, std::span<const uint8_t> bytes) {
  if (!new_tail_known_ || offset < new_tail_end_) {
    new_tail_known_ = false;
    return;
  }
  // A gap reads as zeros: block 0's slot, never allocated, lies between the table and block 1.
  static constexpr std::array<uint8_t, kBlockSize> kZeros{};
  while (new_tail_end_ < offset) {
    size_t n = static_cast<size_t>(std::min<int64_t>(offset - new_tail_end_, kBlockSize));
    new_tail_crc_ = crc32_more(new_tail_crc_, std::span<const uint8_t>(kZeros.data(), n));
    new_tail_end_ += static_cast<int64_t>(n);
  }
  new_tail_crc_ = crc32_more(new_tail_crc_, bytes);
  new_tail_end_ += static_cast<int64_t>(bytes.size());
}

// At most a section's worth: a data file rebuilt as the rebuild lays it out is written a section
// a call.
constexpr size_t kMostNewBlocks = static_cast<size_t>(kSectionBytes);

platform::Failed MessageStore::write_new_blocks(int64_t offset, std::span<const uint8_t> bytes) {
  const bool follows = !new_blocks_.empty() &&
                       offset == new_blocks_at_ + static_cast<int64_t>(new_blocks_.size());
  if (!follows || new_blocks_.size() + bytes.size() > kMostNewBlocks)
    if (platform::Failed not_written = flush_new_blocks()) return not_written;
  if (new_blocks_.empty()) {
    if (bytes.size() > kMostNewBlocks) return new_file_.file.write_at(offset, bytes);
    new_blocks_.reserve(kMostNewBlocks);
    new_blocks_at_ = offset;
  }
  new_blocks_.insert(new_blocks_.end(), bytes.begin(), bytes.end());
  return {};
}

platform::Failed MessageStore::flush_new_blocks() {
  if (new_blocks_.empty()) return {};
  platform::Failed not_written = new_file_.file.write_at(new_blocks_at_, new_blocks_);
  new_blocks_.clear();
  return not_written;
}

void MessageStore::drop_new_blocks() { std::vector<uint8_t>().swap(new_blocks_); }

StoreResult MessageStore::write_block_body(const Body& body, MessageRef& ref) {
  const std::string path = new_file_.key;
  platform::File* file = new_data_file_handle();
  if (file == nullptr && !dry_)
    return failed(StoreResult::data_file_missing, platform::failure_at(path, ENOENT));
  size_t count = (body.length + kBlockSize - 1) / kBlockSize;
  if (count == 0) {  // no blocks: the reference a body of none has
    set_ref_stored_as(ref, 0);
    return StoreResult::ok;
  }
  uint32_t section = 0;
  std::vector<uint16_t> list;
  if (!take_blocks(count, section, list)) return StoreResult::no_room;
  for (size_t k = 0; k < count;) {
    size_t n = run_length(list, k);
    std::span<const uint8_t> from(body.buffer.get() + k * kBlockSize, n * kBlockSize);
    const int64_t at = block_offset(section, list[k]);
    new_length_ = std::max(new_length_, at + static_cast<int64_t>(from.size()));
    if (dry_) {
      k += n;
      continue;
    }
    if (platform::Failed not_written = write_new_blocks(at, from))
      return failed(StoreResult::data_write_failed, std::move(*not_written));
    sum_new_tail(at, from);
    k += n;
  }
  set_ref_stored_as(ref, block_ref(section, list[0]));
  return StoreResult::ok;
}

namespace {

// A body whose buffer falls short of its whole blocks is copied into one that does not.
Body with_whole_blocks(Body body) {
  size_t need = (body.length + kBlockSize - 1) / kBlockSize * kBlockSize;
  if (body.buffer && body.size >= need) return body;
  Body whole = make_body(body.length);
  if (whole.state != BodyState::text) return whole;
  if (body.buffer) std::copy_n(body.buffer.get(), body.length, whole.buffer.get());
  whole.buffer[whole.length] = kEndOfText;
  return whole;
}

}  // namespace

BlockPlace block_place(uint32_t stored_as) {
  return {static_cast<uint32_t>(stored_as / kTableEntries),
          static_cast<uint16_t>(stored_as % kTableEntries)};
}

uint32_t block_ref(uint32_t section, uint16_t block) {
  return section * static_cast<uint32_t>(kTableEntries) + block;
}

bool fits_in_blocks(const Body& body) {
  if (body.state != BodyState::text || body.length == 0 || !body.buffer) return true;
  size_t last_block = (body.length - 1) / kBlockSize * kBlockSize;
  const uint8_t* text = body.buffer.get();
  return std::find(text + last_block, text + body.length, kEndOfText) == text + body.length;
}

MessageStore::MessageStore(std::string message_directory)
    : message_directory_(std::move(message_directory)) {}

StoreResult MessageStore::failed(StoreResult result, platform::Failure failure) {
  failure_ = std::move(failure);
  return result;
}

platform::Failure MessageStore::old_data_file_failure(std::string_view stem) const {
  // The failed open is the cache's file, until the next one.
  if (!old_file_.file.is_open() && !old_file_.file.failure().file.empty())
    return old_file_.file.failure();
  return platform::failure_at(data_file_path(message_directory_, stem), ENOENT);
}

std::string MessageStore::body_path(const BodyFile& body, std::string_view stem) const {
  return body_file_path(message_directory_, stem, body);
}

Body MessageStore::read_body(const MessageRef& ref, std::string_view stem, StoreResult& result,
                             StoreReport& report, int message,
                             const platform::FileStamp* looked) {
  result = StoreResult::ok;
  uint8_t type = ref_type(ref);
  if (is_file_type(type)) return read_file_body(ref, stem, report, looked);
  if (type == 2) return read_block_body(ref, stem, result, report, message);
  return Body{};
}

StoreResult MessageStore::measure_body(const MessageRef& ref, std::string_view stem,
                                       StoreReport& report, platform::FileStamp* stamp) {
  if (stamp != nullptr) *stamp = platform::FileStamp{};
  uint8_t type = ref_type(ref);
  if (is_file_type(type)) {
    // One look: what is there is measured, only a regular file counts.
    platform::FileStamp now = platform::file_stamp(body_path({type, ref_stored_as(ref)}, stem));
    if (now.regular) report.old_bytes += static_cast<uint64_t>(now.size);
    if (stamp != nullptr) *stamp = now;
    return StoreResult::ok;
  }
  if (type != 2) return StoreResult::ok;
  if (old_data_file(stem, report) == nullptr)
    return failed(StoreResult::data_file_missing, old_data_file_failure(stem));
  const uint32_t stored_as = ref_stored_as(ref);
  const BlockPlace place = block_place(stored_as);
  const OldSection* section = stored_as == kOldEmptyRef ? nullptr : old_section(place.section, report);
  if (stored_as == kOldEmptyRef || (section != nullptr && walk_chain(section->table, place.block).empty()))
    report.no_message = true;
  return StoreResult::ok;
}

StoreResult MessageStore::write_body(Body body, MessageRef& ref, std::string_view stem,
                                     StoreReport& report) {
  uint8_t type = ref_type(ref);
  if (body.state != BodyState::text) {
    body.length = 0;  // a body with no text is stored empty
    body.state = BodyState::text;
  }
  if (is_file_type(type)) return write_file_body(body, ref, stem, report);
  if (type != 2) return StoreResult::ok;
  body = with_whole_blocks(std::move(body));
  if (body.state != BodyState::text) {  // no memory
    return failed(StoreResult::data_write_failed, platform::failure_at(new_file_.key, ENOMEM));
  }
  return write_block_body(body, ref);
}

}  // namespace packer
