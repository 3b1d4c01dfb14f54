// The board's type 0 body files, read from every base's index and kept current (see
// shared_bodies.h).
#include "packer/shared_bodies.h"

#include <algorithm>
#include <memory>

#include "packer/store/base_files.h"

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/endian.h"

namespace packer {

namespace {

void set_names(SharedBodies& shared, size_t b, std::vector<uint32_t> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  shared.names[b] = std::move(names);
}

// The type 0 names of records 1..count of an index's bytes.
std::vector<uint32_t> type0_names(std::span<const uint8_t> bytes, int count) {
  std::vector<uint32_t> names;
  for (int k = 1; k <= count; ++k) {
    size_t at = static_cast<size_t>(k) * kPostSize + kPostRef;
    if (platform::read8(bytes, at + kRefType) == 0)
      names.push_back(platform::read32le(bytes, at + kRefStoredAs));
  }
  return names;
}

enum class Read { ok, none, unknown };

// A base's index as it is on the disk: the records it counts, or, when it is damaged, every whole
// record it holds (a damaged index is left as it is, and still names its files).
Read read_names(std::string_view path, std::vector<uint32_t>& names, platform::Failure& why) {
  platform::File file = platform::open_file(path, platform::Access::read_only);
  if (!file.is_open()) {
    if (platform::open_found_no_file(path, file.failure().error)) return Read::none;
    why = file.failure();
    return Read::unknown;
  }
  // Read into without being cleared first: only the records the read returned are looked at.
  thread_local std::unique_ptr<uint8_t[]> room(new uint8_t[kIndexBlockBytes]);
  const std::span<uint8_t> bytes(room.get(), kIndexBlockBytes);
  int64_t n = file.read(bytes);
  if (n < 0) {
    why = file.failure();
    return Read::unknown;
  }
  int whole = static_cast<int>(static_cast<size_t>(n) / kPostSize);
  int count = 0;
  const std::span<const uint8_t> read(bytes.data(), static_cast<size_t>(n));
  if (index_fit(read, count) != IndexFit::ok) count = std::max(0, whole - 1);
  names = type0_names(read, count);
  return Read::ok;
}

}  // namespace

SharedBodies read_shared_bodies(const hostdata::HostConfig& syscfg,
                                const hostdata::Table& subboards) {
  SharedBodies shared;
  shared.names.resize(subboards.count);
  shared.unknown.assign(subboards.count, false);
  std::string_view data_directory = hostdata::data_directory(syscfg);
  for (size_t b = 0; b < subboards.count; ++b) {
    std::string path = index_path(data_directory, hostdata::sub_file_name(subboards.record(b)));
    std::vector<uint32_t> names;
    platform::Failure why;
    Read read = read_names(path, names, why);
    if (read == Read::unknown) {
      shared.unknown[b] = true;
      ++shared.unknown_count;
      shared.unknown_why[b] = std::move(why);
    }
    set_names(shared, b, std::move(names));
  }
  return shared;
}

std::optional<size_t> other_base_naming(const SharedBodies& shared, size_t b, uint32_t stored_as) {
  for (size_t other = 0; other < shared.names.size(); ++other)
    if (other != b &&
        std::binary_search(shared.names[other].begin(), shared.names[other].end(), stored_as))
      return other;
  size_t own_unknown = b < shared.unknown.size() && shared.unknown[b] ? 1 : 0;
  if (shared.unknown_count > own_unknown) return kUnknownBase;
  return std::nullopt;
}

void set_base_bodies(SharedBodies& shared, size_t b, const MessageIndex& index) {
  if (b >= shared.names.size()) return;
  if (shared.unknown[b]) {
    shared.unknown[b] = false;
    --shared.unknown_count;
    shared.unknown_why.erase(b);
  }
  std::span<const uint8_t> bytes(index.block);
  set_names(shared, b, type0_names(bytes, index.count));
}

}  // namespace packer
