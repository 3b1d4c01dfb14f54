// The message index of a base (stem + ".SUB" in the data directory): its in-memory block, loading
// and checking it, deleting messages from it, and writing it back in place.
//
// PostRecord, 100 bytes, little-endian; record 0 is the header, records 1..N the messages:
//   offset  size  meaning
//        0    82  not interpreted; copied unchanged
//       82     1  status flags; 0x04 marks a permanent message, never trimmed
//       83     2  not interpreted
//       85     2  header record only: N, the number of messages (signed)
//       87     4  message serial number; names the body's file in storage types 0 and 1
//       91     4  not interpreted
//       95     5  MessageRef: where the body is stored (message_ref.h)
// Bytes after record N are stale and ignored. The index is written back in place without
// truncation: when N has shrunk, the old records beyond the new end stay in the file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packer/store/base_files.h"
#include "packer/store/message_ref.h"
#include "platform/dos_file.h"

namespace packer {

inline constexpr size_t kPostSize = 100;
inline constexpr size_t kIndexRecords = 255;
inline constexpr int kMaxMessages = 254;
inline constexpr size_t kIndexBlockBytes = kPostSize * kIndexRecords;  // 25,500
inline constexpr size_t kPostStatus = 82;
inline constexpr uint8_t kStatusPermanent = 0x04;
inline constexpr size_t kHeaderCount = 85;
inline constexpr size_t kPostSerial = 87;
inline constexpr size_t kPostRef = 95;
inline constexpr size_t kShortestIndex = 87;  // the least that holds the count

// The in-memory index: one block, allocated once and reused for every base.
struct MessageIndex {
  std::array<uint8_t, kIndexBlockBytes> block{};
  int count = 0;  // N
};

// Whether an index's bytes (the first bytes of its file, as many as were read) are a whole index:
// its count N from 0 to 254, and records 0..N there. The one check of a count, for the pack's load,
// the check's words for a damaged index, the board's shared names and a journal's copy of an index.
// `count`: the header's N, when the bytes hold it.
enum class IndexFit {
  ok,
  too_short,      // shorter than kShortestIndex: no count
  negative,       // N below 0
  too_many,       // N above kMaxMessages
  records_short,  // the whole records do not reach record N
};
IndexFit index_fit(std::span<const uint8_t> bytes, int& count);

enum class IndexLoad {
  ok,
  missing,  // the file cannot be opened
  damaged,  // too short for its count, or a count below 0 or above 254
};

// Reads the index into the block, from the file opened for reading and writing (a pack's), or
// for reading only (a check's). Only records actually read are used: a count that the file's
// whole records cannot hold makes the index damaged.
// `why`, when given, is why it is missing: its open's failure.
IndexLoad load_index(MessageIndex& index, std::string_view path,
                     platform::Access access = platform::Access::read_write,
                     platform::Failure* why = nullptr);

// Opens the index for writing back (existing file, read and write access).
platform::File open_index_for_save(std::string_view path);
// Stores N in the header and writes records 0..N at the start of the file, in place.
platform::Failed save_index(MessageIndex& index, platform::File& file);
// Records 0..N as save_index writes them, N stored in the header: in the index's own block (valid
// until it changes), or a copy.
std::span<const uint8_t> stored_records(MessageIndex& index);
std::vector<uint8_t> index_file_bytes(MessageIndex& index);
// Writes records at the start of the file in place and closes it; the finish syncs it (rule 4).
platform::Failed write_index_file(platform::File& file, std::span<const uint8_t> records);

// The body files that records 1..N of an index's records 0..N point to.
std::vector<BodyFile> index_body_files(std::span<const uint8_t> records);
// Records 0..N of the in-memory index as they stand (its header's N not brought up to date).
std::span<const uint8_t> index_records(const MessageIndex& index);

// Record k (0 = header); k must be 0..254.
std::span<uint8_t> post_record(MessageIndex& index, int k);
std::span<const uint8_t> post_record(const MessageIndex& index, int k);
bool post_is_permanent(const MessageIndex& index, int k);
uint32_t post_serial(const MessageIndex& index, int k);
MessageRef post_ref(const MessageIndex& index, int k);
void set_post_ref(MessageIndex& index, int k, const MessageRef& ref);

// When 1 <= k <= N: records k+1..N move down one place and N drops by one. The deleted message's
// reference is added to `doomed`: its body is removed only once the base's new index is written.
void delete_message(MessageIndex& index, int k, std::vector<MessageRef>& doomed);

}  // namespace packer
