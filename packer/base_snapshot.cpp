// Taking a base's snapshot and comparing the base with it (base_snapshot.h).
#include "packer/base_snapshot.h"

#include "platform/dos_file.h"

namespace packer {

namespace {

// The index's first `bytes` bytes now; false when it cannot be read.
bool read_records(std::string_view path, size_t bytes, std::vector<uint8_t>& records) {
  platform::File file = platform::open_file(path, platform::Access::read_only);
  if (!file.is_open()) return false;
  records.assign(bytes, 0);
  int64_t n = file.read_at(0, records);
  if (n < 0) return false;
  records.resize(static_cast<size_t>(n));
  return true;
}

}  // namespace

void snapshot_before_reading(BaseSnapshot& snapshot, const BaseFiles& files) {
  snapshot = BaseSnapshot{};
  snapshot.index = platform::file_stamp(files.index);
  snapshot.data_file = platform::file_stamp(files.data_file);
  snapshot.data_sum_known = file_sum(files.data_file, snapshot.data_sum);
}

void snapshot_index(BaseSnapshot& snapshot, std::vector<uint8_t> records, const BaseFiles& files,
                    const std::vector<BodyFile>& bodies) {
  snapshot.records = std::move(records);
  for (const BodyFile& body : bodies) {
    std::string path = body_path(files, body);
    platform::FileStamp id = platform::file_stamp(path);
    snapshot.bodies.emplace_back(std::move(path), id);
  }
}

const platform::FileStamp* body_stamp(const BaseSnapshot& snapshot, std::string_view path) {
  for (const auto& [name, id] : snapshot.bodies)
    if (name == path) return &id;
  return nullptr;
}

void set_body_stamp(BaseSnapshot& snapshot, std::string_view path, const platform::FileStamp& id) {
  for (auto& [name, stamp] : snapshot.bodies)
    if (name == path) stamp = id;
}

BaseCheck check_base_unchanged(const BaseSnapshot& snapshot, const BaseFiles& files,
                               std::string& what) {
  // The index last: the file a post changes last, and the one written next.
  for (const auto& [path, id] : snapshot.bodies) {
    what = path;
    if (platform::file_stamp(path) != id) return BaseCheck::changed;
  }
  what = files.data_file;
  if (platform::file_stamp(files.data_file) != snapshot.data_file) return BaseCheck::changed;
  if (snapshot.data_sum_known) {
    FileSum now;
    if (!file_sum(files.data_file, now)) return BaseCheck::unreadable;
    if (now != snapshot.data_sum) return BaseCheck::changed;
  }
  what = files.index;
  if (platform::file_stamp(files.index) != snapshot.index) return BaseCheck::changed;
  std::vector<uint8_t> records;
  if (!read_records(files.index, snapshot.records.size(), records)) return BaseCheck::unreadable;
  if (records != snapshot.records) return BaseCheck::changed;
  what.clear();
  return BaseCheck::unchanged;
}

}  // namespace packer
