// The message store's data files: the two cached handles (old data file by stem, new data file by
// path), their block tables, and beginning, finishing, replacing and dropping a base's data file.
// Layouts are in message_store.h.
#include <string>

#include "packer/message_store.h"
#include "packer/status_screen.h"
#include "platform/dos_path.h"
#include "platform/endian.h"
#include "platform/format.h"

namespace packer {

namespace {

// The highest counter tried for a temporary data file name.
constexpr int kMaxTempCounter = 65535;

// Closes the handle and clears its key together. The open functions test is_open() before the key,
// so a forgotten cache never matches a later request. Whatever close reports is dropped here.
void forget(DataFileCache& cache) {
  cache.file.close();
  cache.key.clear();
}

// Loads a table from the head of a data file. Entries the file does not hold are free.
bool load_table(platform::File& file, BlockTable& table) {
  std::array<uint8_t, kTableBytes> bytes{};
  table.fill(0);
  int64_t n = file.read_at(0, bytes);
  if (n < 0) return false;
  // Counts whole two-byte entries: 5 bytes read give 2 entries and the odd byte is ignored. Later
  // entries keep the 0 of the fill above. A short table is only reported on screen; false is kept
  // for a failed read.
  size_t entries = static_cast<size_t>(n) / 2;
  for (size_t i = 0; i < entries; ++i) table[i] = platform::read16le(bytes, 2 * i);
  if (static_cast<size_t>(n) < kTableBytes) show_centred(kStatusRow, "Data file table short");
  return true;
}

bool write_table(platform::File& file, const BlockTable& table) {
  std::array<uint8_t, kTableBytes> bytes{};
  for (size_t i = 0; i < kTableEntries; ++i) platform::write16le(bytes, 2 * i, table[i]);
  return file.write_at(0, bytes);
}

void add_length(uint32_t& total, const platform::File& file) {
  int64_t n = file.length();
  if (n > 0) total += static_cast<uint32_t>(n);
}

}  // namespace

// The returned pointer is into the store's cache and is not the caller's to close. It goes stale
// once another stem is opened or the cache is forgotten. A hit returns the open handle without
// reading the table again.
platform::File* open_old_data_file(MessageStore& store, std::string_view stem) {
  DataFileCache& cache = store.old_file;
  if (cache.file.is_open() && platform::equal_ignoring_case(cache.key, stem)) return &cache.file;
  // Forgotten before the open, so a failed open leaves an empty cache and not the last base's file
  // under its stem.
  forget(cache);
  std::string path = store.message_directory + std::string(stem) + ".DAT";
  cache.file = platform::open_file(path, platform::Access::read_write);
  if (!cache.file.is_open()) return nullptr;
  cache.key = stem;
  // A failed table read still returns the file, so the result is kept in old_table_read for
  // callers to look at.
  store.old_table_read = load_table(cache.file, store.old_table);
  return &cache.file;
}

// Unlike the old file's open, this reads no table: store.new_table in memory is the current one
// until complete_new_data_file writes it.
platform::File* open_new_data_file(MessageStore& store, std::string_view path) {
  DataFileCache& cache = store.new_file;
  if (cache.file.is_open() && platform::equal_ignoring_case(cache.key, path)) return &cache.file;
  forget(cache);
  cache.file = platform::open_file(path, platform::Access::read_write);
  if (!cache.file.is_open()) return nullptr;
  cache.key = path;
  return &cache.file;
}

// Returns 0 when every name is taken, which is why counting starts at 1. The name is only seen to
// be free; the exclusive create that follows claims it.
uint16_t free_temp_counter(const MessageStore& store) {
  for (int counter = 1; counter <= kMaxTempCounter; ++counter)
    if (!platform::file_exists(store.message_directory + platform::format("TMP%d.$$$", counter)))
      return static_cast<uint16_t>(counter);
  return 0;
}

StoreResult create_new_data_file(MessageStore& store, std::string_view path) {
  forget(store.new_file);
  store.new_table.fill(0);
  platform::File file = platform::open_file(path, platform::Access::create_exclusive);
  if (!file.is_open()) return store_failed(store, StoreResult::temp_create_failed, path);
  if (!write_table(file, store.new_table)) {
    store_failed(store, StoreResult::data_write_failed, path);
    file.close();
    platform::delete_file(path);
    return StoreResult::data_write_failed;
  }
  store.new_file.key = path;
  store.new_file.file = std::move(file);
  return StoreResult::ok;
}

StoreResult begin_new_data_file(MessageStore& store, std::string& path) {
  path.clear();
  uint16_t counter = free_temp_counter(store);
  if (counter == 0) return StoreResult::temp_create_failed;
  std::string name = store.message_directory + platform::format("TMP%d.$$$", counter);
  StoreResult created = create_new_data_file(store, name);
  if (created == StoreResult::ok) path = name;
  return created;
}

StoreResult complete_new_data_file(MessageStore& store, std::string_view path) {
  platform::File* file = open_new_data_file(store, path);
  if (file == nullptr) return store_failed(store, StoreResult::data_file_missing, path);
  if (!write_table(*file, store.new_table))
    return store_failed(store, StoreResult::data_write_failed, path);
  add_length(store.totals->new_bytes, *file);
  // A failed sync skips the close, and forget below then closes the handle, so the cache ends
  // empty either way.
  bool done = file->sync() && file->close();
  if (!done) store_failed(store, StoreResult::data_write_failed, path);
  forget(store.new_file);
  return done ? StoreResult::ok : StoreResult::data_write_failed;
}

StoreResult finish_new_data_file(MessageStore& store, std::string_view path,
                                 std::string_view final_name) {
  StoreResult completed = complete_new_data_file(store, path);
  if (completed != StoreResult::ok) return completed;
  // Renamed only after the table is written and the file synced and closed. A failed rename leaves
  // the completed file at `path`.
  if (!platform::rename_file(path, final_name))
    return store_failed(store, StoreResult::rename_failed, final_name);
  return StoreResult::ok;
}

void discard_new_data_file(MessageStore& store, std::string_view path) {
  forget(store.new_file);
  platform::delete_file(path);
}

// Counts the old file's length and closes it, but deletes nothing. The cached handle is used when
// it is this stem's; otherwise the file is opened briefly by path.
void retire_old_data_file(MessageStore& store, std::string_view stem, std::string_view path) {
  DataFileCache& cache = store.old_file;
  if (cache.file.is_open() && platform::equal_ignoring_case(cache.key, stem)) {
    add_length(store.totals->old_bytes, cache.file);
  } else {
    platform::File file = platform::open_file(path, platform::Access::read_only);
    if (file.is_open()) add_length(store.totals->old_bytes, file);
  }
  forget(cache);
}

// Opened by stem but deleted by path, so both must name the same file. The handle is closed before
// the delete.
void drop_old_data_file(MessageStore& store, std::string_view stem, std::string_view path) {
  platform::File* file = open_old_data_file(store, stem);
  if (file == nullptr) return;  // nothing there to drop
  add_length(store.totals->old_bytes, *file);
  forget(store.old_file);
  platform::delete_file(path);
}

void close_data_files(MessageStore& store) {
  forget(store.old_file);
  forget(store.new_file);
}

}  // namespace packer
