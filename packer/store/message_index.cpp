// The message index: loading and checking a base's index, editing it in memory, writing it back in
// place. The layout is in message_index.h.
#include "packer/store/message_index.h"

#include <algorithm>
#include <cstring>

#include "platform/endian.h"

namespace packer {

// Checks run from the cheapest fact to the one that needs it: the header's count is read only once
// the bytes are long enough. `count` is 0 when they are too short; otherwise it holds what the
// header says, even when the result is a refusal.
IndexFit index_fit(std::span<const uint8_t> bytes, int& count) {
  count = 0;
  if (bytes.size() < kShortestIndex) return IndexFit::too_short;
  count = platform::read16le_signed(bytes, kHeaderCount);
  if (count < 0) return IndexFit::negative;
  if (count > kMaxMessages) return IndexFit::too_many;
  // The header takes the room of one record, so a count of 3 needs 4 whole records. The division
  // drops a partial record at the end.
  if (static_cast<size_t>(count) + 1 > bytes.size() / kPostSize) return IndexFit::records_short;
  return IndexFit::ok;
}

IndexLoad load_index(MessageIndex& index, std::string_view path, platform::Access access,
                     platform::Failure* why) {
  platform::File file = platform::open_file(path, access);
  if (!file.is_open()) {
    if (why != nullptr) *why = file.failure();
    return IndexLoad::missing;
  }
  int64_t n = file.read_at(0, index.block);
  // A failed read is taken as an empty file, which index_fit refuses, so it ends as damaged and
  // `why` is not set.
  if (n < 0) n = 0;
  // The rest of the block is this base's too: nothing of the base before it is left there.
  std::fill(index.block.begin() + n, index.block.end(), uint8_t{0});
  // Set before the check, so a damaged index is left holding no messages.
  index.count = 0;
  int count = 0;
  if (index_fit(std::span<const uint8_t>(index.block.data(), static_cast<size_t>(n)), count) !=
      IndexFit::ok)
    return IndexLoad::damaged;
  index.count = count;
  return IndexLoad::ok;
}

platform::File open_index_for_save(std::string_view path) {
  return platform::open_file(path, platform::Access::read_write);
}

// Edits change only index.count; the header's count in the block catches up here. The span views
// the block itself, so a later edit shows through it.
std::span<const uint8_t> stored_records(MessageIndex& index) {
  platform::write16le(index.block, kHeaderCount, static_cast<uint16_t>(index.count));
  size_t bytes = static_cast<size_t>(index.count + 1) * kPostSize;
  return std::span<const uint8_t>(index.block.data(), bytes);
}

platform::Failed save_index(MessageIndex& index, platform::File& file) {
  return write_index_file(file, stored_records(index));
}

std::vector<uint8_t> index_file_bytes(MessageIndex& index) {
  std::span<const uint8_t> records = stored_records(index);
  return std::vector<uint8_t>(records.begin(), records.end());
}

// Closes the file whether or not the write succeeds. Nothing here shortens it: after deletions old
// records may remain past the count, which index_fit accepts.
platform::Failed write_index_file(platform::File& file, std::span<const uint8_t> records) {
  if (platform::Failed failed = file.write_at(0, records)) {
    (void)file.close();
    return failed;
  }
  return file.close();
}

// Starts past the header. Names come in record order, and one that two records share is listed
// twice.
std::vector<BodyFile> index_body_files(std::span<const uint8_t> records) {
  std::vector<BodyFile> names;
  for (size_t at = kPostSize; at + kPostSize <= records.size(); at += kPostSize) {
    uint8_t type = platform::read8(records, at + kPostRef + kRefType);
    if (is_file_type(type))
      names.push_back({type, platform::read32le(records, at + kPostRef + kRefStoredAs)});
  }
  return names;
}

// Unlike stored_records, leaves the header as it is, so its count may be out of date after
// delete_message.
std::span<const uint8_t> index_records(const MessageIndex& index) {
  return std::span<const uint8_t>(index.block).first(static_cast<size_t>(index.count + 1) *
                                                     kPostSize);
}

// `k` is not checked: messages are 1 to index.count, and 0 gives the header.
std::span<uint8_t> post_record(MessageIndex& index, int k) {
  return std::span<uint8_t>(index.block).subspan(static_cast<size_t>(k) * kPostSize, kPostSize);
}

std::span<const uint8_t> post_record(const MessageIndex& index, int k) {
  return std::span<const uint8_t>(index.block).subspan(static_cast<size_t>(k) * kPostSize,
                                                       kPostSize);
}

bool post_is_permanent(const MessageIndex& index, int k) {
  return (platform::read8(post_record(index, k), kPostStatus) & kStatusPermanent) != 0;
}

uint32_t post_serial(const MessageIndex& index, int k) {
  return platform::read32le(post_record(index, k), kPostSerial);
}

MessageRef post_ref(const MessageIndex& index, int k) {
  MessageRef ref{};
  std::span<const uint8_t> rec = post_record(index, k);
  std::copy_n(rec.begin() + kPostRef, kRefSize, ref.begin());
  return ref;
}

void set_post_ref(MessageIndex& index, int k, const MessageRef& ref) {
  std::span<uint8_t> rec = post_record(index, k);
  std::copy(ref.begin(), ref.end(), rec.begin() + kPostRef);
}

// Later messages move down one number, so a caller deleting several by number must go from the
// highest down. The reference is saved first, as the move overwrites it.
void delete_message(MessageIndex& index, int k, std::vector<MessageRef>& doomed) {
  if (k < 1 || k > index.count) return;
  doomed.push_back(post_ref(index, k));
  uint8_t* slot = index.block.data() + static_cast<size_t>(k) * kPostSize;
  // With 5 messages and k = 2, the 3 records after it move down one place.
  size_t after = static_cast<size_t>(index.count - k) * kPostSize;
  std::memmove(slot, slot + kPostSize, after);
  --index.count;
}

}  // namespace packer
