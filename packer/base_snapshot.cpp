// Taking a base's snapshot and comparing the base with it (base_snapshot.h).
#include "packer/base_snapshot.h"

#include <algorithm>

#include "packer/store/message_store.h"
#include "platform/dos_file.h"

namespace packer {

namespace {

// The index's first `bytes` bytes now; the failure when it cannot be read.
platform::Failed read_records(std::string_view path, size_t bytes, std::vector<uint8_t>& records) {
  platform::File file = platform::open_file(path, platform::Access::read_only);
  if (!file.is_open()) return file.failure();
  records.assign(bytes, 0);
  int64_t n = file.read_at(0, records);
  if (n < 0) return file.failure();
  records.resize(static_cast<size_t>(n));
  return {};
}

}  // namespace

void snapshot_before_reading(BaseSnapshot& snapshot, const BaseFiles& files) {
  snapshot = BaseSnapshot{};
  // The clock first: a write after the looks then stamps the files past what they are told from.
  snapshot.looked_ns = platform::stamp_clock_ns();
  snapshot.index = platform::file_stamp(files.index, &snapshot.index_owner, &snapshot.index_names);
  snapshot.data_file = platform::file_stamp(files.data_file, &snapshot.data_owner);
  if (!snapshot.data_owner.present) snapshot.data_owner = snapshot.index_owner;
  snapshot.index_conclusive = platform::stamp_shows_every_write(snapshot.index, snapshot.looked_ns);
  snapshot.data_conclusive =
      platform::stamp_shows_every_write(snapshot.data_file, snapshot.looked_ns);
}

void snapshot_index(BaseSnapshot& snapshot, const BaseFiles& files,
                    std::span<const uint8_t> records, MessageStore* store) {
  snapshot.records_size = records.size();
  snapshot.records_crc = crc32(records);
  snapshot.data_sections = index_data_sections(records);
  snapshot.data_recent = platform::stamp_too_recent(snapshot.data_file, snapshot.looked_ns);
  // A data file that the look found missing, and that is not there, sums as missing.
  platform::Failed unread;
  if (snapshot.data_file.present || platform::file_exists(files.data_file)) {
    // Through the store where it can open the file; else by its name, which tells why not.
    if (store == nullptr || !store->old_data_file_sum(files.stem, snapshot.data_sections,
                                                      snapshot.data_recent, snapshot.data_sum))
      unread = data_file_sum(files.data_file, snapshot.data_sections, snapshot.data_recent,
                             snapshot.data_sum);
  }
  snapshot.data_sum_known = !unread;
  snapshot.data_blocks_summed = snapshot.data_sum_known && snapshot.data_recent;
  if (unread) snapshot.data_sum_failure = platform::read_failure_at(files.data_file, unread->error);
}

void snapshot_body(BaseSnapshot& snapshot, const BaseFiles& files, const BodyFile& name,
                   const platform::FileStamp& stamp) {
  // Appends without looking for an earlier entry of the same name; the whole check tests every
  // entry.
  snapshot.bodies.push_back({name, body_path(files, name), stamp});
}

void snapshot_linked_body(BaseSnapshot& snapshot, const BaseFiles& files, const BodyFile& name,
                          const platform::FileStamp& stamp) {
  bool seen = false;
  // The loop goes on after a match, because one name may be held twice and a single stale stamp
  // would make the check report a change.
  for (SnapshotBody& body : snapshot.bodies) {
    if (body.name != name) continue;
    body.stamp = stamp;
    seen = true;
  }
  if (!seen) snapshot_body(snapshot, files, name, stamp);
}

bool key_of(const platform::FileStamp& stamp, FileKey& key) {
  if (!stamp.present) return false;
  key = {stamp.device, stamp.inode};
  return true;
}

void restamp(platform::FileStamp& stamp, const platform::FileStamp& now) {
  // The old stamp with only the new change time put in: if that equals the new stamp, nothing else
  // has moved. A change time going from 100 to 150 is accepted, but not if the length went from 10
  // to 12 as well, nor if the time went backwards.
  platform::FileStamp moved = stamp;
  moved.changed_ns = now.changed_ns;
  if (stamp.present && now == moved && now.changed_ns >= stamp.changed_ns) stamp = now;
}

void snapshot_own_change(BaseSnapshot& snapshot, std::span<const FileKey> files) {
  for (SnapshotBody& body : snapshot.bodies) {
    FileKey key;
    // Matched by device and inode, not by name, so a change made through another name of the same
    // file is caught. The search needs `files` in FileKey order: device, then inode.
    if (key_of(body.stamp, key) && std::binary_search(files.begin(), files.end(), key))
      restamp(body.stamp, platform::file_stamp(body.path));
  }
}

BaseCheck snapshot_data_blocks(BaseSnapshot& snapshot, const BaseFiles& files,
                               platform::Failure& what) {
  what = platform::Failure{};
  if (!snapshot.data_sum_known || snapshot.data_blocks_summed) return BaseCheck::unchanged;
  DataSum now;
  if (platform::Failed unread = data_file_sum(files.data_file, snapshot.data_sections, true, now)) {
    what = platform::read_failure_at(files.data_file, unread->error);
    return BaseCheck::unreadable;
  }
  if (!same_data_sum(now, snapshot.data_sum, false)) {
    what = platform::failure_at(files.data_file, 0);
    return BaseCheck::changed;
  }
  snapshot.data_sum.blocks_crc = now.blocks_crc;
  snapshot.data_blocks_summed = true;
  return BaseCheck::unchanged;
}

BaseCheck check_base_unchanged(const BaseSnapshot& snapshot, const BaseFiles& files,
                               BaseLook look, platform::Failure& what) {
  // The index last: the file a post changes last, and the one written next.
  auto about = [&](const std::string& path, BaseCheck check) {
    what = platform::failure_at(path, 0);
    return check;
  };
  auto unreadable = [&](platform::Failure failure) {
    what = std::move(failure);
    return BaseCheck::unreadable;
  };
  const bool whole = look != BaseLook::before_commit;
  // Whether the same stamp found again is proof: as the first look judged it, or, after a pack
  // that writes nothing, by the shorter margin.
  auto conclusive = [&](const platform::FileStamp& stamp, bool judged) {
    return judged || (look == BaseLook::nothing_written &&
                      platform::stamp_shows_every_write(stamp, snapshot.looked_ns,
                                                        platform::StampMargin::ticks));
  };
  if (whole) {
    for (const SnapshotBody& body : snapshot.bodies)
      if (platform::file_stamp(body.path) != body.stamp) return about(body.path, BaseCheck::changed);
  }
  if (platform::file_stamp(files.data_file) != snapshot.data_file)
    return about(files.data_file, BaseCheck::changed);
  // Its sum again, unless the stamp just found the same is proof, or found no file.
  if (snapshot.data_sum_known && whole && snapshot.data_file.present &&
      !conclusive(snapshot.data_file, snapshot.data_conclusive)) {
    DataSum now;
    if (platform::Failed unread = data_file_sum(files.data_file, snapshot.data_sections,
                                                snapshot.data_recent, now))
      return unreadable(*unread);
    if (!same_data_sum(now, snapshot.data_sum, snapshot.data_recent))
      return about(files.data_file, BaseCheck::changed);
  }
  if (platform::file_stamp(files.index) != snapshot.index)
    return about(files.index, BaseCheck::changed);
  if (conclusive(snapshot.index, snapshot.index_conclusive)) {
    what = platform::Failure{};
    return BaseCheck::unchanged;
  }
  std::vector<uint8_t> records;
  if (platform::Failed unread = read_records(files.index, snapshot.records_size, records))
    return unreadable(*unread);
  if (records.size() != snapshot.records_size || crc32(records) != snapshot.records_crc)
    return about(files.index, BaseCheck::changed);
  what = platform::Failure{};
  return BaseCheck::unchanged;
}

}  // namespace packer
