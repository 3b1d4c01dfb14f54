// Packing one message base, phase by phase (see pack_base.h): what is decided, written, committed
// and cleaned up, and how a base is given up (skipped, or the run stopped) before its commit.
#include "packer/pack_base.h"

#include <algorithm>
#include <string>
#include <vector>

#include "packer/status_screen.h"
#include "platform/dos_file.h"
#include "platform/format.h"

namespace packer {

namespace {

constexpr const char* kDots = "..................................................";
constexpr int kProgressWidth = 50;
constexpr int kProgressColumn = 15;  // progress position p is drawn at column p + 15

enum class Step { go_on, skip, stop };

// The two messages of a stop, in the order they are written.
struct StopText {
  int first_row;
  const char* first;
  int second_row;
  const char* second;
};

constexpr StopText kIndexMissing = {kActionRow, "Terminating Program", kStatusRow,
                                    "Error in Opening Current Base data file"};
constexpr StopText kIndexNotSaved = {kStatusRow, "Error writing base index", kActionRow,
                                     "Terminating Program"};

StopText store_stop(StoreResult result) {
  const char* status = "File not found as expected";
  switch (result) {
    case StoreResult::directory_failed: status = "Error creating message directory"; break;
    case StoreResult::body_write_failed: status = "Error writing message file"; break;
    case StoreResult::data_write_failed: status = "Error writing data file"; break;
    case StoreResult::temp_create_failed: status = "Error creating temporary data file"; break;
    case StoreResult::rename_failed: status = "Error renaming data file"; break;
    default: break;
  }
  return {kStatusRow, status, kActionRow, "Terminating program"};
}

// A body file's name within a base: its storage type and stored-as number.
uint64_t name_key(uint8_t type, uint32_t stored_as) {
  return (static_cast<uint64_t>(type) << 32) | stored_as;
}
uint8_t key_type(uint64_t key) { return static_cast<uint8_t>(key >> 32); }
uint32_t key_stored_as(uint64_t key) { return static_cast<uint32_t>(key & 0xFFFFFFFFu); }

bool is_file_type(uint8_t type) { return type == 0 || type == 1; }

bool contains(const std::vector<uint64_t>& names, uint64_t key) {
  return std::find(names.begin(), names.end(), key) != names.end();
}

// The body files that records 1..N of the index point to.
std::vector<uint64_t> file_names(const MessageIndex& index) {
  std::vector<uint64_t> names;
  for (int k = 1; k <= index.count; ++k) {
    MessageRef ref = post_ref(index, k);
    if (is_file_type(ref_type(ref))) names.push_back(name_key(ref_type(ref), ref_stored_as(ref)));
  }
  return names;
}

struct BaseWork {
  std::string stem;
  uint16_t target = 0;
  std::string index_path;
  std::string data_file;                // message directory + stem + ".DAT"
  std::string new_data_file;            // the temporary data file, until it is renamed
  std::vector<uint64_t> old_names;      // body files the old index points to
  std::vector<uint64_t> written_names;  // body files written for the new index
  std::vector<MessageRef> doomed;       // old bodies to delete once the new index is written
  bool old_data_file_used = false;      // a kept message was stored in the old data file
  bool old_data_file_needed = false;    // a kept message still is
  bool committing = false;              // the new state has started to reach the disk
  bool totals_shown = false;
  PackTotals before;                    // the totals as they were before this base
  std::string skip_reason;
  StopText stop{};
};

Step skip(BaseWork& work, std::string reason) {
  work.skip_reason = std::move(reason);
  return Step::skip;
}

Step stop(BaseWork& work, StopText text) {
  work.stop = text;
  return Step::stop;
}

Step check_base(const PackRun& run, std::span<const uint8_t> sub, BaseWork& work) {
  work.stem = hostdata::sub_file_name(sub);
  if (!is_plain_file_name(work.stem)) return skip(work, "Base skipped: bad file name");
  work.target = hostdata::sub_storage_type(sub);
  if (work.target > 2) return skip(work, "Base skipped: bad storage type");
  work.index_path = index_path(hostdata::data_directory(run.syscfg), work.stem);
  work.data_file = run.store.message_directory + work.stem + ".DAT";
  return Step::go_on;
}

// Plan: the index loaded and checked, then trimmed in memory from record 1 upward, passing over
// permanent messages. Bodies of trimmed messages are measured now and deleted at the clean-up.
Step plan_base(PackRun& run, std::span<const uint8_t> sub, BaseWork& work) {
  MessageIndex& index = *run.index;
  IndexLoad loaded = load_index(index, work.index_path);
  if (loaded == IndexLoad::missing) return stop(work, kIndexMissing);
  if (loaded == IndexLoad::damaged) return skip(work, "Base skipped: damaged index");
  show_centred(kStatusRow, platform::format("%d messages found", index.count));
  work.old_names = file_names(index);
  int max_msgs = hostdata::sub_max_msgs(sub);  // unsigned: 32,768 and above is no limit
  int q = 1;
  while (max_msgs < index.count && q <= index.count) {
    while (q <= index.count && post_is_permanent(index, q)) ++q;
    if (q > index.count) break;
    show_centred(kStatusRow, "Too many messages");
    show_centred(kActionRow, "Deleting unneeded messages");
    StoreResult measured = measure_body(run.store, post_ref(index, q), work.stem);
    if (measured != StoreResult::ok) return stop(work, store_stop(measured));
    delete_message(index, q, work.doomed);
  }
  run.totals.messages += static_cast<uint32_t>(index.count);
  show_totals(run.totals);
  work.totals_shown = true;
  flush_screen();
  return Step::go_on;
}

// A message that keeps its old storage; a body in the old data file keeps that file.
void keep_message(BaseWork& work, uint8_t old_type, const char* why, int m) {
  if (old_type == 2) work.old_data_file_needed = true;
  show_centred(kStatusRow, platform::format("Message %d left: %s", m, why));
}

Step store_failure(BaseWork& work, StoreResult result) {
  if (result == StoreResult::no_room) return skip(work, "Base skipped: too large for data file");
  return stop(work, store_stop(result));
}

// Message m into the target storage type, with its progress glyphs at column p + 15.
Step convert_message(PackRun& run, BaseWork& work, int m, int p) {
  MessageIndex& index = *run.index;
  MessageRef ref = post_ref(index, m);
  uint8_t old_type = ref_type(ref);
  if (old_type == 2) work.old_data_file_used = true;
  if (old_type == work.target && work.target != 2) return Step::go_on;
  uint32_t serial = post_serial(index, m);
  uint64_t new_name = name_key(static_cast<uint8_t>(work.target), serial);
  // Never write over a body file that the base's old index, or a body just written, uses; nor
  // over any file already there: type 0 bodies of every base share the message directory, so
  // such a file may be another base's message.
  if (work.target != 2 &&
      (contains(work.old_names, new_name) || contains(work.written_names, new_name) ||
       platform::file_exists(body_path(run.store, static_cast<uint8_t>(work.target), serial,
                                       work.stem)))) {
    keep_message(work, old_type, "name in use", m);
    return Step::go_on;
  }
  int column = p + kProgressColumn;
  put_glyph(column, kProgressRow, 'R');
  StoreResult result = StoreResult::ok;
  Body body = read_body(run.store, ref, work.stem, result);
  if (result != StoreResult::ok) return store_failure(work, result);
  if (body.state == BodyState::unreadable) {
    // Its blocks would go with the old data file that the new one replaces.
    if (old_type == 2 && work.target == 2) return skip(work, "Base skipped: unreadable message");
    keep_message(work, old_type, "unreadable", m);
    return Step::go_on;
  }
  put_glyph(column, kProgressRow, 'D');
  if (is_file_type(old_type)) work.doomed.push_back(ref);
  set_ref_type(ref, static_cast<uint8_t>(work.target));
  put_glyph(column, kProgressRow, 'W');
  if (work.target == 2) {
    result = write_body(run.store, std::move(body), ref, work.new_data_file);
  } else {
    set_ref_stored_as(ref, serial);
    work.written_names.push_back(new_name);
    result = write_body(run.store, std::move(body), ref, work.stem);
  }
  if (result != StoreResult::ok) return store_failure(work, result);
  set_post_ref(index, m, ref);
  return Step::go_on;
}

// Build: every kept message into the target storage type, with the progress row.
Step build_base(PackRun& run, BaseWork& work) {
  if (work.target == 2) {
    StoreResult begun = begin_new_data_file(run.store, work.new_data_file);
    if (begun != StoreResult::ok) return store_failure(work, begun);
  }
  int n = run.index->count;
  int q = 0;
  for (int m = 1; m <= n; ++m) {
    show_centred(kActionRow, platform::format("Working on message %d/%d", m, n));
    int p = std::max(1, kProgressWidth * m / n);
    while (q < p) {
      ++q;
      put_glyph(q + kProgressColumn, kProgressRow, '*');
    }
    Step step = convert_message(run, work, m, p);
    if (step != Step::go_on) return step;
    put_glyph(p + kProgressColumn, kProgressRow, '*');
    show_totals(run.totals);
    flush_screen();
  }
  return Step::go_on;
}

// Commit: the index file is opened first, so that a base whose index cannot be written back is
// given up before anything changes; then the new data file goes over the old one in one step
// (the old one's length counted as old bytes), then the index is written in place.
Step commit_base(PackRun& run, BaseWork& work) {
  platform::File index_file = open_index_for_save(work.index_path);
  if (!index_file.is_open()) return stop(work, kIndexNotSaved);
  if (work.target == 2) {
    retire_old_data_file(run.store, work.stem, work.data_file);
    StoreResult finished = finish_new_data_file(run.store, work.new_data_file, work.data_file);
    if (finished != StoreResult::ok) return store_failure(work, finished);
    work.new_data_file.clear();
  }
  work.committing = true;
  if (!save_index(*run.index, index_file)) return stop(work, kIndexNotSaved);
  return Step::go_on;
}

// Clean up: old bodies that the new index does not point to, and an old data file that held kept
// bodies which all moved out of it.
void clean_up_base(PackRun& run, BaseWork& work) {
  if (work.target != 2 && work.old_data_file_used && !work.old_data_file_needed)
    drop_old_data_file(run.store, work.stem, work.data_file);
  std::vector<uint64_t> kept = file_names(*run.index);
  for (const MessageRef& ref : work.doomed) {
    uint8_t type = ref_type(ref);
    if (is_file_type(type) && !contains(kept, name_key(type, ref_stored_as(ref))))
      remove_body(run.store, ref, work.stem);
  }
  close_data_files(run.store);
}

// A base given up before its commit: what was written for it goes, the totals are as before.
void roll_back_base(PackRun& run, BaseWork& work) {
  if (!work.new_data_file.empty()) discard_new_data_file(run.store, work.new_data_file);
  for (uint64_t name : work.written_names)
    platform::delete_file(body_path(run.store, key_type(name), key_stored_as(name), work.stem));
  run.totals = work.before;
}

BaseOutcome give_up_base(PackRun& run, BaseWork& work, Step step) {
  if (!work.committing) roll_back_base(run, work);
  close_data_files(run.store);
  if (step == Step::skip) {
    show_centred(kStatusRow, work.skip_reason);
    if (work.totals_shown) show_totals(run.totals);
    flush_screen();
    return BaseOutcome::skipped;
  }
  show_centred(work.stop.first_row, work.stop.first);
  show_centred(work.stop.second_row, work.stop.second);
  flush_screen();
  return BaseOutcome::stopped;
}

}  // namespace

bool is_plain_file_name(std::string_view stem) {
  if (stem.empty() || stem == "." || stem == "..") return false;
  return stem.find_first_of("\\/:") == std::string_view::npos;
}

void show_totals(const PackTotals& totals) {
  auto kilobytes = [](uint32_t bytes) {
    return static_cast<int16_t>((static_cast<uint64_t>(bytes) + 512) / 1024);
  };
  show_centred(kTotalsRow, platform::format("Old K: %5d   New K: %5d   Msgs: %5d",
                                            kilobytes(totals.old_bytes),
                                            kilobytes(totals.new_bytes),
                                            static_cast<int16_t>(totals.messages)));
}

BaseOutcome process_base(PackRun& run, size_t b) {
  std::span<const uint8_t> sub = run.subboards.record(b);
  show_centred(kActionRow, "Reading in Base");
  show_centred(kBaseRow, platform::format("%-35.35s  %u/%u",
                                          std::string(hostdata::sub_name(sub)).c_str(),
                                          static_cast<unsigned>(b + 1),
                                          static_cast<unsigned>(run.subboards.count)));
  show_centred(kProgressRow, kDots);
  flush_screen();
  BaseWork work;
  work.before = run.totals;
  Step step = check_base(run, sub, work);
  if (step == Step::go_on) step = plan_base(run, sub, work);
  if (step == Step::go_on) step = build_base(run, work);
  if (step == Step::go_on) step = commit_base(run, work);
  if (step != Step::go_on) return give_up_base(run, work, step);
  clean_up_base(run, work);
  show_totals(run.totals);
  flush_screen();
  return BaseOutcome::packed;
}

}  // namespace packer
