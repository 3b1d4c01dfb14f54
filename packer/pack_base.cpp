// Packing one message base, phase by phase (see pack_base.h): what is decided, journaled, written,
// committed and cleaned up, and how a base is given up (skipped, or the run stopped).
#include "packer/pack_base.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "packer/base_snapshot.h"
#include "packer/base_state.h"
#include "packer/store/checksum.h"
#include "packer/journal/pack_journal.h"
#include "packer/pack_points.h"
#include "packer/journal/pack_recovery.h"
#include "packer/run_account.h"
#include "packer/run_notes.h"
#include "packer/storage_rule.h"
#include "packer/status_screen.h"
#include "platform/board_view.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/failure.h"
#include "platform/file_batch.h"
#include "platform/file_flush.h"
#include "platform/file_stamp.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/stop_signals.h"

namespace packer {

namespace {

constexpr const char* kDots = "..................................................";
constexpr int kProgressWidth = 50;
constexpr int kProgressColumn = 15;  // progress position p is drawn at column p + 15

enum class Step { go_on, skip, stop, interrupted };

// A group is at most this many bases, holding at most about this much memory (footprint below):
// a base's index is at most 255 records of 100 bytes.
constexpr size_t kMaxGroupBases = 64;
constexpr size_t kMaxGroupBytes = 1536 * 1024;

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
// A stop of the packer's own: its reason on the status row, then "Terminating program".
constexpr StopText status_stop(const char* status) {
  return {kStatusRow, status, kActionRow, "Terminating program"};
}

constexpr StopText kJournalNotWritten = status_stop("Error writing pack journal");
constexpr StopText kJournalNotRemoved = status_stop("Error removing pack journal");
constexpr StopText kNotRenamed = status_stop("Error renaming data file");
constexpr StopText kNoMemory = {kStatusRow, "Not enough memory", kActionRow, "Terminating Program"};
constexpr StopText kUndoFailed = status_stop("Error undoing base pack");
constexpr StopText kNotCleaned = status_stop("Error deleting old message file");

StopText store_stop(StoreResult result) {
  const char* status = "File not found as expected";
  switch (result) {
    case StoreResult::directory_failed: status = "Error creating message directory"; break;
    case StoreResult::body_write_failed: status = "Error writing message file"; break;
    case StoreResult::data_write_failed: status = "Error writing data file"; break;
    case StoreResult::temp_create_failed: status = "Error creating temporary data file"; break;
    default: break;
  }
  return status_stop(status);
}

// A stop after the commit, when finishing the base has failed (it is not tried again: the next
// run finishes it from its journal).
StopText finish_stop(FinishStep step) {
  switch (step) {
    case FinishStep::data_file_not_synced: return store_stop(StoreResult::data_write_failed);
    case FinishStep::journal_not_removed: return kJournalNotRemoved;
    case FinishStep::not_cleaned: return kNotCleaned;
    default: return kIndexNotSaved;
  }
}

struct BaseWork {
  size_t number = 0;                    // b, the base's place in SUBS.DAT
  std::string name;                     // the base's name and stem as SUBS.DAT holds them
  std::string stem;
  BaseFiles files;
  BaseSnapshot snapshot;                // what the plan was made from
  uint16_t target = 0;
  std::vector<BodyFile> old_names;      // body files the old index points to
  std::vector<BodyFile> written_names;  // body files written for the new index
  std::vector<WrittenBody> written;     // and their checksums, as written
  std::vector<MessageRef> doomed;       // old bodies to delete once the new index is written
  MoveList moves;                       // each kept message's move (storage_rule.h)
  // The links made ahead for the group (link_group): by message, the place of its outcome, or -1.
  std::vector<int> link_slots;
  std::vector<platform::LinkOutcome> links;
  std::vector<FileKey> built_links;     // the files its build linked itself, none made ahead
  JournalPlan plan;                     // new_bodies: the body files this pack may create
  size_t plan_bytes = 0;
  bool trimmed = false;
  // Its data file already holds what a rebuild would write, every reference as it is: nothing
  // of the base is written (MessageStore::rebuild_writes_the_same).
  bool unchanged = false;
  BaseAccount account;                  // what its pack did, for the run's account (run_account.h)
  bool old_data_file_used = false;      // a kept message was stored in the old data file
  bool old_data_file_needed = false;    // a kept message still is
  // Damaged messages its build stored as the BBS's readers read them (a chain, a missing body
  // file), each with its line, told once the build is done: a damaged chain's line names the
  // file the old data file is kept under.
  struct Repaired {
    std::string line;
    bool in_data_file = false;  // a chain of the old data file
  };
  std::vector<Repaired> repaired;
  std::string data_file_aside;  // STEM.Dnn, where the damaged old data file is kept
  bool aside_copied = false;    // as a copy, not a link
  // The lowest section of a kept message's reference that the old data file does not have (none:
  // UINT32_MAX); the new data file must not have it either.
  uint32_t lowest_outside = UINT32_MAX;
  BaseState state = BaseState::planning;  // how far its pack has gone (base_state.h)
  bool totals_shown = false;
  PackTotals added;                     // what this base has added to the run's totals
  PackTotals shown_added;               // and had added when its pack last showed the totals
  std::unique_ptr<MessageIndex> index;  // the base's own index, as the pack changes it
  std::string action_text;              // what its pack last showed on the action row,
  std::string status_text;              // on the status row
  std::string progress = kDots;         // and on the progress row
  platform::File index_file;            // the index, opened for writing back
  JournalCommit commit;
  std::string skip_reason;
  std::string skip_detail;              // for standard error: which file, or why
  StopText stop{};
  platform::Failed stop_cause;          // the failing call the stop is about, when there is one
};

bool going(const BaseWork& work) { return still_going(work.state); }

// A row of the screen as the base's pack shows it, remembered so that the base can be shown
// again: the bases of a group are planned one after the other, then built one after the other.
void show(BaseWork& work, int row, std::string text) {
  if (row == kStatusRow) work.status_text = text;
  if (row == kActionRow) work.action_text = text;
  show_centred(row, text);
}

void glyph(BaseWork& work, int column, char c) {
  work.progress[static_cast<size_t>(column - kProgressColumn - 1)] = c;
  put_glyph(column, kProgressRow, c);
}

// The base's rows as its pack last left them: its name and number, its progress, its action and
// status.
void show_base(const PackRun& run, const BaseWork& work) {
  show_centred(kBaseRow, platform::format("%-35.35s  %u/%u", work.name.c_str(),
                                          static_cast<unsigned>(work.number + 1),
                                          static_cast<unsigned>(run.subboards.count)));
  show_centred(kProgressRow, work.progress);
  show_centred(kActionRow, work.action_text);
  if (!work.status_text.empty()) show_centred(kStatusRow, work.status_text);
}

void add(PackTotals& to, const PackTotals& more) {
  to.old_bytes += more.old_bytes;
  to.new_bytes += more.new_bytes;
  to.messages += more.messages;
}

void add(PackRun& run, BaseWork& work, const PackTotals& more) {
  add(run.totals, more);
  add(work.added, more);
}

// The totals row, as this base's pack shows it.
void show_totals_of(const PackRun& run, BaseWork& work) {
  show_totals(run.totals);
  work.shown_added = work.added;
}

// What the store measured goes into the run's totals (and the base's share of them); what it
// found, onto the screen.
void count(PackRun& run, BaseWork& work, const StoreReport& report) {
  add(run, work, {report.old_bytes, report.new_bytes, 0});
  if (report.table_short) show(work, kStatusRow, "Data file table short");
  if (report.no_message) show(work, kActionRow, "No message found.");
}

// One line for standard error about this base (run_notes.h).
void note(const BaseWork& work, NoteKind kind, const std::string& what) {
  note_base(kind, work.number, work.name, work.stem, what);
}

Step skip(BaseWork& work, std::string reason, std::string detail = {}) {
  work.skip_reason = std::move(reason);
  work.skip_detail = std::move(detail);
  return Step::skip;
}

// A stop; `cause`, when it is known, says what it failed on.
Step stop(BaseWork& work, StopText text, platform::Failed cause = {}) {
  work.stop = text;
  work.stop_cause = std::move(cause);
  return Step::stop;
}

// A point between two steps of the pack (pack_points.h), where a stop signal is looked at.
Step at_point(PackPoint point, const BaseWork& work) {
  reached(point, work.number);
  return platform::stop_signal() != 0 ? Step::interrupted : Step::go_on;
}

// A stop on a failure of the message store, with the file and reason it kept.
Step store_stop_at(const PackRun& run, BaseWork& work, StoreResult result) {
  return stop(work, store_stop(result), run.store.failure());
}

// The base as the plan found it, or given up: a base written to while it was packed is left to
// the next run (base_snapshot.h).
Step still_as_planned(BaseWork& work, BaseLook look) {
  platform::Failure what;
  BaseCheck check = check_base_unchanged(work.snapshot, work.files, look, what);
  if (check == BaseCheck::unreadable)
    return stop(work, what.file == work.files.index ? kIndexMissing
                                                    : store_stop(StoreResult::data_file_missing),
                what);
  if (check == BaseCheck::unchanged) return Step::go_on;
  return skip(work, "Base skipped: changed during the pack",
              platform::describe_path(what.file) + " changed; the next run packs it");
}

Step check_base(const PackRun& run, std::span<const uint8_t> sub, BaseWork& work) {
  std::string_view stem = hostdata::sub_file_name(sub);
  if (!is_plain_file_name(stem)) return skip(work, "Base skipped: bad file name");
  work.target = hostdata::sub_storage_type(sub);
  if (work.target > 2) return skip(work, "Base skipped: bad storage type");
  if (work.number < run.clashes.size() && run.clashes[work.number]) {
    const NameClash& clash = *run.clashes[work.number];
    return skip(work, "Base skipped: file name clashes with " + clash.with, clash.detail);
  }
  work.files = base_files(run, stem);
  return Step::go_on;
}

// A message that stays where it was (or, for a shared body file, whose old file stays), on the
// status row and for standard error.
void left_message(BaseWork& work, const char* why, int m, const std::string& detail = {}) {
  std::string text = platform::format("Message %d left: %s", m, why);
  show(work, kStatusRow, text);
  note(work, NoteKind::message_left, detail.empty() ? text : text + ": " + detail);
}

// What becomes of body `ref` of the base once the new index is written (storage_rule.h): a type 0
// file that another base's index names too stays (the message, when it moves, takes a copy);
// while an index of the board cannot be read, nobody knows. `other`: the base that names it.
OldBody old_body_of(const PackRun& run, const BaseWork& work, const MessageRef& ref,
                    size_t& other) {
  if (ref_type(ref) != 0) return OldBody::goes;
  std::optional<size_t> naming = other_base_naming(run.shared, work.number, ref_stored_as(ref));
  if (!naming) return OldBody::goes;
  if (*naming == kUnknownBase) return OldBody::unknown;
  other = *naming;
  return OldBody::shared;
}

// Message m's old body file as old_body_of found it: a shared one is left with a note; while an
// index of the board cannot be read the base is skipped, so that no file is deleted that it may
// name, nor one left for ever that it does not. A file that goes is the caller's to list.
Step settle_old_body(const PackRun& run, BaseWork& work, const MessageRef& ref, OldBody fate,
                     size_t other, int m) {
  if (fate == OldBody::goes) return Step::go_on;
  if (fate == OldBody::unknown) {
    size_t unread = 0;
    while (unread < run.shared.unknown.size() && !run.shared.unknown[unread]) ++unread;
    std::string stem(hostdata::sub_file_name(run.subboards.record(unread)));
    return skip(work,
                platform::format("Base skipped: index of base %u cannot be read",
                                 static_cast<unsigned>(unread + 1)),
                platform::describe_path(index_path(work.files.data_directory, stem)) +
                    " may name its message files");
  }
  std::string path = body_path(work.files, {0, ref_stored_as(ref)});
  left_message(work, "file shared with another base", m,
               platform::describe_path(path) +
                   platform::format(" is named by base %u too", static_cast<unsigned>(other + 1)));
  return Step::go_on;
}

// Plan: the index loaded and checked, then trimmed in memory from record 1 upward, passing over
// permanent messages. Bodies of trimmed messages are measured now and deleted at the clean-up.
Step read_and_trim(PackRun& run, std::span<const uint8_t> sub, BaseWork& work) {
  MessageIndex& index = *work.index;
  snapshot_before_reading(work.snapshot, work.files);
  platform::Failure unopened;
  IndexLoad loaded = load_index(index, work.files.index, platform::Access::read_write, &unopened);
  if (loaded == IndexLoad::missing) return stop(work, kIndexMissing, unopened);
  if (loaded == IndexLoad::damaged) return skip(work, "Base skipped: damaged index");
  // The index is written back in place: where it is one file with another name (a tree copied
  // with `cp -al`, a board deduplicated), that other tree's index would change with it.
  if (const uint64_t names = platform::name_count(work.files.index); names > 1)
    return skip(work, "Base skipped: index has other names",
                platform::describe_path(work.files.index) +
                    platform::format(" is one file with %llu names; packing it in place would "
                                     "change the others too",
                                     static_cast<unsigned long long>(names)));
  show(work, kStatusRow, platform::format("%d messages found", index.count));
  work.account.held = index.count;
  work.old_names = index_body_files(index_records(index));
  snapshot_index(work.snapshot, work.files, index_file_bytes(index));
  // Read unsigned: a maximum of 32,768 or more (negative as halmeck prints it) is above any count
  // an index can hold, so it trims nothing; it never makes the run delete every message.
  int max_msgs = hostdata::sub_max_msgs(sub);
  int q = 1;
  int removed = 0;
  while (max_msgs < index.count && q <= index.count) {
    while (q <= index.count && post_is_permanent(index, q)) ++q;
    if (q > index.count) break;
    show(work, kStatusRow, "Too many messages");
    show(work, kActionRow, "Deleting unneeded messages");
    MessageRef ref = post_ref(index, q);
    StoreReport report;
    platform::FileStamp stamp;
    StoreResult measured = run.store.measure_body(ref, work.files.stem, report, &stamp);
    count(run, work, report);
    if (measured != StoreResult::ok) return store_stop_at(run, work, measured);
    // The clean-up deletes it: the base is checked for it as measured.
    if (is_file_type(ref_type(ref)))
      snapshot_body(work.snapshot, work.files, {ref_type(ref), ref_stored_as(ref)}, stamp);
    delete_message(index, q, work.doomed);
    size_t other = 0;
    OldBody fate = old_body_of(run, work, ref, other);
    if (fate != OldBody::goes) work.doomed.pop_back();
    // Its number as the base had it: the messages before it trimmed are counted back.
    Step step = settle_old_body(run, work, ref, fate, other, q + removed);
    if (step != Step::go_on) return step;
    ++removed;
    ++work.account.trimmed;
    work.trimmed = true;
  }
  add(run, work, {0, 0, static_cast<uint32_t>(index.count)});
  show_totals_of(run, work);
  work.totals_shown = true;
  flush_screen();
  return Step::go_on;
}

// A type 0 name that another base's index uses, whether or not its file is there.
bool named_by_another_base(const PackRun& run, const BaseWork& work, const BodyFile& name) {
  if (name.type != 0) return false;
  std::optional<size_t> other = other_base_naming(run.shared, work.number, name.stored_as);
  return other && *other != kUnknownBase;
}

// A body file's name as one number, for looking names up in sorted lists.
uint64_t name_key(const BodyFile& name) { return uint64_t{name.type} << 32 | name.stored_as; }

size_t count_in(const std::vector<uint64_t>& sorted, uint64_t key) {
  auto [from, to] = std::equal_range(sorted.begin(), sorted.end(), key);
  return static_cast<size_t>(to - from);
}

// The move list (storage_rule.h): each kept message's move, decided once, and the body files the
// build may write. A kept message that moves into a file of its own gets one named after its
// serial number, unless a file of that name is there already or the old index uses it (type 0
// bodies of every base share the message directory, so such a file may be another base's
// message): such a message stays where it is.
void decide_moves(const PackRun& run, BaseWork& work) {
  const MessageIndex& index = *work.index;
  work.moves.clear();
  // Sorted, to be looked up once for each message: the old index's body files, the old body file
  // of each kept message (with repeats), and the new body files planned so far.
  std::vector<uint64_t> old_names, kept_files, planned;
  for (const BodyFile& name : work.old_names) old_names.push_back(name_key(name));
  for (int m = 1; m <= index.count; ++m) {
    MessageRef ref = post_ref(index, m);
    if (is_file_type(ref_type(ref)))
      kept_files.push_back(name_key({ref_type(ref), ref_stored_as(ref)}));
  }
  for (const BodyFile& name : work.plan.new_bodies) planned.push_back(name_key(name));
  std::sort(old_names.begin(), old_names.end());
  std::sort(kept_files.begin(), kept_files.end());
  std::sort(planned.begin(), planned.end());
  for (int m = 1; m <= index.count; ++m) {
    PlannedMove move;
    move.old_ref = post_ref(index, m);
    uint8_t old_type = ref_type(move.old_ref);
    move.new_name = {static_cast<uint8_t>(work.target), post_serial(index, m)};
    move.move = storage_move(old_type, move.new_name.type, true);
    // The name's checks go to the disk: only for a message that moves into a file at all.
    if (move.move == Move::into_file) {
      const BodyFile& name = move.new_name;
      const uint64_t key = name_key(name);
      bool free = count_in(old_names, key) == 0 && count_in(planned, key) == 0 &&
                  !named_by_another_base(run, work, name) &&
                  !platform::file_exists(body_path(work.files, name));
      move.move = storage_move(old_type, name.type, free);
      if (move.move == Move::into_file) {
        work.plan.new_bodies.push_back(name);
        planned.insert(std::upper_bound(planned.begin(), planned.end(), key), key);
      }
    }
    bool moves = move.move == Move::into_file || move.move == Move::into_blocks;
    if (moves && is_file_type(old_type)) {
      move.old_body = old_body_of(run, work, move.old_ref, move.shared_with);
      BodyFile old_file{old_type, ref_stored_as(move.old_ref)};
      bool alone = count_in(kept_files, name_key(old_file)) == 1;
      if (move.move == Move::into_file)
        move.carry =
            body_carry(old_type, move.new_name.type, move.old_body == OldBody::goes && alone);
    }
    work.moves.push_back(move);
  }
}

// A message that keeps its old storage; a body in the old data file keeps that file.
void keep_message(BaseWork& work, uint8_t old_type, const char* why, int m,
                  const std::string& detail = {}) {
  if (old_type == 2) work.old_data_file_needed = true;
  ++work.account.left;
  left_message(work, why, m, detail);
}

// Where an unreadable body is, and why it could not be read when the system said.
std::string unreadable_detail(const BaseWork& work, const MessageRef& ref, const Body& body) {
  uint8_t type = ref_type(ref);
  std::string path =
      is_file_type(type) ? body_path(work.files, {type, ref_stored_as(ref)}) : work.files.data_file;
  return file_reason(path, body.error);
}

Step store_failure(const PackRun& run, BaseWork& work, StoreResult result) {
  if (result == StoreResult::no_room)
    return skip(work, "Base skipped: too large for data file",
                "a body needs more than the 2,047 blocks of a section");
  return store_stop_at(run, work, result);
}

// A new body file whose name came after the plan: it is not this pack's, so the message stays
// where it is, its old body too, and no undo deletes the file: the plan on the disk drops it first.
Step name_taken_at_build(BaseWork& work, const PlannedMove& move, int m) {
  std::erase(work.plan.new_bodies, move.new_name);
  if (platform::Failed failed = write_drop(work.files.journal, work.plan_bytes, move.new_name))
    return stop(work, kJournalNotWritten, failed);  // rule 2
  keep_message(work, ref_type(move.old_ref), "name in use", m,
               platform::describe_path(body_path(work.files, move.new_name)));
  return Step::go_on;
}

// Where a moving message's body is stored once it has moved into its new file.
MessageRef new_ref(const PlannedMove& move) {
  MessageRef to = move.old_ref;
  set_ref_type(to, move.new_name.type);
  set_ref_stored_as(to, move.new_name.stored_as);
  return to;
}

// Message m's body moving between types 0 and 1 by a link (storage_rule.h, Carry::link): its old
// file gets the new name too, unread (the link made ahead by link_group, else here), and the
// snapshot that file's stamp after the link. `copy`: no link was made, the body is to be read and
// written instead.
Step link_message(PackRun& run, BaseWork& work, int m, int column, bool& copy) {
  const PlannedMove& move = work.moves[static_cast<size_t>(m - 1)];
  glyph(work, column, 'D');  // its old name goes at the clean-up
  glyph(work, column, 'W');
  const MessageRef& from = move.old_ref;
  const MessageRef to = new_ref(move);
  StoreReport report;
  platform::FileStamp linked;
  const int slot = work.link_slots.empty() ? -1 : work.link_slots[static_cast<size_t>(m - 1)];
  StoreResult result =
      slot < 0 ? run.store.link_body(from, to, work.files.stem, linked, report)
               : run.store.take_link(run.store.link_request(from, to, work.files.stem),
                                     work.links[static_cast<size_t>(slot)], linked, report);
  copy = result == StoreResult::not_linked;
  if (copy) return Step::go_on;
  if (result == StoreResult::name_taken) return name_taken_at_build(work, move, m);
  if (result != StoreResult::ok) return store_failure(run, work, result);
  count(run, work, report);
  BodyFile old_file{ref_type(from), ref_stored_as(from)};
  snapshot_linked_body(work.snapshot, work.files, old_file, linked);
  FileKey file;
  if (slot < 0 && key_of(linked, file)) work.built_links.push_back(file);
  work.doomed.push_back(from);  // a linked file's old name always goes (storage_rule.h)
  work.written_names.push_back(move.new_name);
  work.written.push_back(
      {.name = move.new_name, .size = static_cast<uint32_t>(linked.size), .crc = 0,
       .linked = true, .from = old_file});
  set_post_ref(*work.index, m, to);
  ++work.account.moved;
  return Step::go_on;
}

// Message m carried out as the move list has it, with its progress glyphs at column p + 15.
Step convert_message(PackRun& run, BaseWork& work, int m, int p) {
  MessageIndex& index = *work.index;
  const PlannedMove& move = work.moves[static_cast<size_t>(m - 1)];
  MessageRef ref = move.old_ref;
  uint8_t old_type = ref_type(ref);
  if (old_type == 2) work.old_data_file_used = true;
  const BodyFile& new_name = move.new_name;
  if (move.move == Move::stays) return Step::go_on;
  if (move.move == Move::name_in_use) {
    keep_message(work, old_type, "name in use", m,
                 platform::describe_path(body_path(work.files, new_name)));
    return Step::go_on;
  }
  int column = p + kProgressColumn;
  glyph(work, column, 'R');
  if (work.unchanged && old_type == 2) {  // its blocks stay: only what a read tells is told
    StoreReport report;
    StoreResult measured = run.store.measure_body(ref, work.files.stem, report);
    count(run, work, report);
    if (measured != StoreResult::ok) return store_failure(run, work, measured);
    glyph(work, column, 'D');
    glyph(work, column, 'W');
    return Step::go_on;
  }
  if (move.carry == Carry::link) {
    bool copy = false;
    Step step = link_message(run, work, m, column, copy);
    if (!copy) return step;
  }
  StoreResult result = StoreResult::ok;
  StoreReport report;
  Body body = run.store.read_body(ref, work.files.stem, result, report, m);
  // The body file as read: the base is checked for it from here on (base_snapshot.h).
  if (is_file_type(old_type) && body.state != BodyState::unreadable)
    snapshot_body(work.snapshot, work.files, {old_type, ref_stored_as(ref)}, body.stamp);
  // A body file whose text blocks would cut stays in its file: nothing of it moves.
  bool stays = move.move == Move::into_blocks && is_file_type(old_type) &&
               body.state == BodyState::text && !fits_in_blocks(body);
  if (stays) report.old_bytes = 0;
  const uint64_t read_bytes = report.old_bytes;
  count(run, work, report);
  if (result != StoreResult::ok) return store_failure(run, work, result);
  if (body.state == BodyState::outside) {
    const BlockPlace place = block_place(ref_stored_as(ref));
    work.lowest_outside = std::min(work.lowest_outside, place.section);
    keep_message(work, old_type, "outside the data file", m,
                 platform::describe_path(work.files.data_file) +
                     platform::format(" has no section %u", static_cast<unsigned>(place.section)));
    return Step::go_on;
  }
  if (body.state == BodyState::unreadable) {
    std::string detail = unreadable_detail(work, ref, body);
    // Its blocks would go with the old data file that the new one replaces.
    if (old_type == 2 && move.move == Move::into_blocks)
      return skip(work, "Base skipped: unreadable message",
                  platform::format("message %d in ", m) + detail);
    keep_message(work, old_type, "unreadable", m, detail);
    return Step::go_on;
  }
  // In a base left as it is, a body file that could now move has changed since the plan.
  if (work.unchanged && !stays)
    return skip(work, "Base skipped: changed during the pack",
                platform::describe_path(body_path(work.files, {old_type, ref_stored_as(ref)})) +
                    " changed; the next run packs it");
  if (stays) {
    keep_message(work, old_type, "cannot be stored in blocks", m,
                 platform::describe_path(body_path(work.files, {old_type, ref_stored_as(ref)})) +
                     " holds 0x1A in its last 512 bytes");
    return Step::go_on;
  }
  glyph(work, column, 'D');
  bool old_doomed = false;
  if (is_file_type(old_type)) {
    Step step = settle_old_body(run, work, ref, move.old_body, move.shared_with, m);
    if (step != Step::go_on) return step;
    old_doomed = move.old_body == OldBody::goes;
    if (old_doomed) work.doomed.push_back(ref);
  }
  // Damage: stored as its readers read it, told once the base is built.
  std::string repaired;
  if (body.fault.kind != ChainFault::Kind::none)
    repaired = chain_fault_text(body.fault);
  else if (is_file_type(old_type) && body.state == BodyState::none)
    repaired = "body file missing: " +
               platform::describe_path(body_path(work.files, {old_type, ref_stored_as(ref)}));
  const size_t kept_bytes = body.state == BodyState::text ? body.length : 0;
  set_ref_type(ref, static_cast<uint8_t>(work.target));
  // A body file written out of blocks is the data file's; one with no file, the index's.
  if (!body.owner.present)
    body.owner = old_type == 2 ? work.snapshot.data_owner : work.snapshot.index_owner;
  glyph(work, column, 'W');
  report = StoreReport{};
  if (move.move == Move::into_blocks) {
    result = run.store.write_body(std::move(body), ref, work.files.stem, report);
  } else {
    set_ref_stored_as(ref, new_name.stored_as);
    work.written_names.push_back(new_name);
    // A body with no text is written as an empty file.
    size_t length = body.state == BodyState::text ? body.length : 0;
    WrittenBody written;
    written.name = new_name;
    written.size = static_cast<uint32_t>(length);
    written.crc = crc32(std::span<const uint8_t>(body.buffer.get(), length));
    result = run.store.write_body(std::move(body), ref, work.files.stem, report);
    if (result == StoreResult::ok) work.written.push_back(written);
  }
  count(run, work, report);
  if (result == StoreResult::name_taken) {
    run.totals.old_bytes -= read_bytes;  // nothing of it moves
    work.added.old_bytes -= read_bytes;
    if (old_doomed) work.doomed.pop_back();
    return name_taken_at_build(work, move, m);
  }
  if (result != StoreResult::ok) return store_failure(run, work, result);
  set_post_ref(index, m, ref);
  if (ref_type(ref) != old_type) ++work.account.moved;
  if (!repaired.empty()) {
    const std::string kept = platform::format("%zu bytes kept", kept_bytes);
    // The panel's row is short: its line says what was kept, standard error's says why.
    show(work, kStatusRow, platform::format("Message %d repaired: ", m) + kept);
    std::string line = platform::format("Message %d: ", m) + repaired + ": " + kept;
    work.repaired.push_back({std::move(line), body.fault.kind != ChainFault::Kind::none});
  }
  return Step::go_on;
}

// Whether the base's old data file goes at the finish: replaced by the rebuilt one, or, for a base
// stored in files, deleted once no kept message is left in it (a regular file that was there).
bool old_data_file_goes(const BaseWork& work) {
  if (work.target == 2) return !work.unchanged;
  return work.snapshot.data_file.present && work.snapshot.data_file.regular &&
         !work.old_data_file_needed;
}

// The old data file of a base whose damaged chains the build repaired, kept under the first free
// STEM.Dnn before the finish replaces or deletes it: nothing that was on the disk is lost by the
// repair. Then the repairs told, each naming that file.
Step keep_damaged_data_file(PackRun& run, BaseWork& work) {
  const bool damaged = std::any_of(work.repaired.begin(), work.repaired.end(),
                                   [](const BaseWork::Repaired& r) { return r.in_data_file; });
  if (damaged && old_data_file_goes(work)) {
    int counter = run.store.free_aside_counter(work.files.stem);
    StoreResult kept = StoreResult::name_taken;
    for (; counter != 0 && counter <= 99 && kept == StoreResult::name_taken; ++counter)
      kept = run.store.keep_old_data_file(work.files.stem, counter, work.snapshot.data_owner,
                                          work.aside_copied);
    if (kept == StoreResult::name_taken)
      return skip(work, "Base skipped: no name left for damaged data file",
                  platform::describe_path(data_file_aside_path(work.files.message_directory,
                                                               work.files.stem, 99)) +
                      " and every name before it down to .D01 are taken");
    if (kept != StoreResult::ok) return store_failure(run, work, kept);
    work.data_file_aside =
        data_file_aside_path(work.files.message_directory, work.files.stem, counter - 1);
    // A new name of the data file moves its change time: the pack's own change.
    if (!run.dry_run && !work.aside_copied)
      restamp(work.snapshot.data_file, platform::file_stamp(work.files.data_file));
  }
  for (const BaseWork::Repaired& repaired : work.repaired) {
    std::string line = repaired.line;
    if (repaired.in_data_file && !work.data_file_aside.empty())
      line += "; the old data file is kept as " + platform::describe_path(work.data_file_aside);
    note(work, NoteKind::repaired, line);
  }
  return Step::go_on;
}

// Build: every kept message into the target storage type, with the progress row.
Step build_base(PackRun& run, BaseWork& work) {
  if (work.target == 2 && !work.unchanged) {
    StoreResult created =
        run.store.create_new_data_file(work.plan.temp_counter, work.snapshot.data_owner);
    if (created != StoreResult::ok) return store_failure(run, work, created);
  }
  int n = work.index->count;
  int q = 0;
  for (int m = 1; m <= n; ++m) {
    show(work, kActionRow, platform::format("Working on message %d/%d", m, n));
    int p = std::max(1, kProgressWidth * m / n);
    while (q < p) {
      ++q;
      glyph(work, q + kProgressColumn, '*');
    }
    Step step = convert_message(run, work, m, p);
    if (step != Step::go_on) return step;
    glyph(work, p + kProgressColumn, '*');
    show_totals_of(run, work);
    flush_screen_soon();
    step = at_point(PackPoint::building, work);
    if (step != Step::go_on) return step;
  }
  flush_screen();  // the last message's frame, shown while the base is committed
  // A message left pointing past the old data file must not come to point into the new one.
  if (work.target == 2 && !work.unchanged && work.lowest_outside < run.store.new_sections())
    return skip(work, "Base skipped: message outside the data file",
                platform::format("the rebuilt data file would have section %u, which a message "
                                 "left in place points into",
                                 static_cast<unsigned>(work.lowest_outside)));
  Step kept = keep_damaged_data_file(run, work);
  if (kept != Step::go_on) return kept;
  if (work.target != 2) return Step::go_on;
  if (work.unchanged) {  // the data file a rebuild would write: the one there
    add(run, work, {0, static_cast<uint64_t>(work.snapshot.data_file.size), 0});
    return Step::go_on;
  }
  // The new data file completed (its table written), its sum taken as written for the commit
  // record.
  StoreReport report;
  StoreResult completed = run.store.complete_new_data_file(report, &work.commit.new_data_file);
  count(run, work, report);
  if (completed != StoreResult::ok) return store_failure(run, work, completed);
  return Step::go_on;
}

// A pack that changes no file writes no journal (rule 1).
// A base stored in files with a data file there may delete it (old_data_file_goes): that needs
// one too.
bool needs_journal(const BaseWork& work) {
  return (work.target == 2 && !work.unchanged) || work.trimmed || !work.plan.new_bodies.empty() ||
         (work.target != 2 && old_data_file_goes(work));
}

// Whether a kept body file of a base stored in blocks stays where it is when the build comes to
// it: one that cannot be read, or whose text blocks would cut (storage_rule.h).
bool stays_in_its_file(PackRun& run, const BaseWork& work, const MessageRef& ref) {
  if (!is_file_type(ref_type(ref))) return false;
  StoreResult result = StoreResult::ok;
  StoreReport looked;
  Body body = run.store.read_body(ref, work.files.stem, result, looked);
  return body.state == BodyState::unreadable ||
         (body.state == BodyState::text && !fits_in_blocks(body));
}

// A base of type 2 whose data file already holds what its rebuild would write, nothing trimmed
// and every kept message in blocks (or in a body file that stays where it is, with its note):
// its files are left as they are, bytes, times and inodes.
bool rebuild_changes_nothing(PackRun& run, const BaseWork& work) {
  if (work.target != 2 || work.trimmed) return false;
  std::vector<MessageRef> in_blocks, in_files;
  for (const PlannedMove& move : work.moves)
    (ref_type(move.old_ref) == 2 ? in_blocks : in_files).push_back(move.old_ref);
  StoreReport looked;  // told again as the build goes through the messages
  // The blocks first: most of what they need is looked at in memory; a body file is read.
  if (!run.store.rebuild_writes_the_same(in_blocks, work.files.stem, looked)) return false;
  return std::all_of(in_files.begin(), in_files.end(), [&](const MessageRef& ref) {
    return stays_in_its_file(run, work, ref);
  });
}

// Journal, up to the writing: the move list, and what the plan record holds. `reserved`: the
// TMPn.$$$ numbers that the bases before this one in its group will create (none is on the disk
// before the build), the base's own added to them.
Step fill_plan(PackRun& run, BaseWork& work, std::vector<uint16_t>& reserved) {
  decide_moves(run, work);
  // The old records go into the plan; the snapshot keeps their sum for its checks.
  std::vector<uint8_t> records = std::move(work.snapshot.records);
  work.snapshot.records.clear();
  work.unchanged = rebuild_changes_nothing(run, work);
  // A dry run writes no journal: nothing of its pack is written.
  if (!needs_journal(work) || run.dry_run) {
    move_to(work.state, BaseState::unjournaled);  // rule 1
    return Step::go_on;
  }
  work.plan.target = static_cast<uint8_t>(work.target);
  work.plan.stem = work.files.stem;
  // What the pack starts from, for a later run to tell that the journal is these files'.
  if (!work.snapshot.data_sum_known)
    return stop(work, store_stop(StoreResult::data_file_missing), work.snapshot.data_sum_failure);
  work.plan.old_index_size = static_cast<uint64_t>(work.snapshot.index.size);
  work.plan.old_index = std::move(records);
  work.plan.old_data_file = work.snapshot.data_sum;
  if (work.target == 2) {
    work.plan.temp_counter = run.store.free_temp_counter(reserved);
    if (work.plan.temp_counter == 0)  // every TMPn.$$$ name is taken
      return stop(work, store_stop(StoreResult::temp_create_failed),
                  platform::failure_at(work.files.message_directory, EEXIST));
    reserved.push_back(work.plan.temp_counter);
  }
  return Step::go_on;
}

// The commit record of a base whose new files are on the disk (rule 3): the index file is opened
// first, so that a base whose index cannot be written back is given up before anything changes;
// the base is seen unchanged since its plan. A base with no journal has its index written back
// here, and is done. The record is written, not synced: its group's one sync takes it.
Step commit_base(PackRun& run, BaseWork& work) {
  // A base with no journal has nothing to write: its index would be written back as it is (or,
  // in a dry run, nothing is). It is looked at whole, and counted as its pack counts it: a data
  // file rebuilt as the one there, or (a dry run) the one its pack would replace or drop.
  if (work.state == BaseState::unjournaled) {
    Step same = still_as_planned(work, BaseLook::whole);
    if (same != Step::go_on) return same;
    StoreReport report;
    if (work.target == 2)
      run.store.retire_old_data_file(work.files.stem, report);
    else if (run.dry_run && old_data_file_goes(work))
      run.store.drop_old_data_file(work.files.stem, report);  // measured: the store writes nothing
    count(run, work, report);
    move_to(work.state, BaseState::finished);  // rule 1
    return Step::go_on;
  }
  work.index_file = open_index_for_save(work.files.index);
  if (!work.index_file.is_open()) return stop(work, kIndexNotSaved, work.index_file.failure());
  // A base with a journal is looked at whole once more after its commit (rule 3).
  Step same = still_as_planned(work, BaseLook::before_commit);
  if (same != Step::go_on) return same;
  JournalCommit& commit = work.commit;
  commit.drop_old_data_file = work.target != 2 && old_data_file_goes(work);
  commit.doomed = work.doomed;
  commit.index = index_file_bytes(*work.index);
  commit.written = work.written;
  move_to(work.state, BaseState::commit_on_disk);  // rule 3
  if (platform::Failed failed =
          write_commit(work.files.journal, work.plan_bytes, commit, CommitSync::by_caller))
    return stop(work, kJournalNotWritten, failed);
  // Until the finish the base's own index holds the same bytes: the copy is made again there.
  std::vector<uint8_t>().swap(commit.index);
  return Step::go_on;
}

// A base given up before the rename of its finish: what was written for it goes, its share of the
// totals too, and it is left as it was (undone); a commit record that may be on the disk is made
// invalid first. When that, or the undo, fails, the files stay as they are, for the next run to
// undo or finish the base (left_to_next_run), and the failure is returned.
platform::Failed undo_base(PackRun& run, BaseWork& work) {
  run.totals.old_bytes -= work.added.old_bytes;
  run.totals.new_bytes -= work.added.new_bytes;
  run.totals.messages -= work.added.messages;
  work.added = PackTotals{};
  if (work.state == BaseState::planning || work.state == BaseState::unjournaled) {
    move_to(work.state, BaseState::undone);  // rule 1
    return {};
  }
  // Rule 6: a commit that may be on the disk is made invalid before anything is undone.
  platform::Failed failed;
  if (work.state == BaseState::commit_on_disk)
    failed = cancel_commit(work.files.journal, work.plan_bytes);
  if (!failed) failed = undo_pack(run.store, work.plan, work.files);  // rule 5
  // The damaged data file's second name, made by this pack: STEM.DAT stays as it was.
  if (!failed && !work.data_file_aside.empty() && !run.dry_run)
    platform::delete_file(work.data_file_aside);
  move_to(work.state, failed ? BaseState::left_to_next_run : BaseState::undone);
  return failed;
}

// The bases of SUBS.DAT packed together, phase by phase (pack_base.h).
struct Group {
  std::vector<std::unique_ptr<BaseWork>> bases;  // in the order of SUBS.DAT
  PackTotals before;                             // the run's totals before the group
  BaseWork* stopped = nullptr;      // the base whose stop ends the run
  BaseWork* interrupted = nullptr;  // the base at which a stop signal was seen
};

// A move whose body goes to its new file by a link (storage_rule.h).
bool linking(const PlannedMove& move) {
  return move.move == Move::into_file && move.carry == Carry::link;
}

// The pack's own change to `files` (a name of each made or deleted), just made: every base of the
// group still going but `except` takes its stamps of them again, those of the links made ahead
// for its build too (base_snapshot.h), so that what the pack did itself is not taken for a change
// under it.
void own_change(const PackRun& run, Group& group, std::vector<FileKey> files,
                const BaseWork* except) {
  if (files.empty()) return;
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  for (auto& base : group.bases) {
    BaseWork& work = *base;
    if (!going(work) || &work == except) continue;
    snapshot_own_change(work.snapshot, files);
    for (size_t m = 0; m < work.link_slots.size(); ++m) {
      if (work.link_slots[m] < 0) continue;
      platform::LinkOutcome& outcome = work.links[static_cast<size_t>(work.link_slots[m])];
      FileKey key;
      if (!outcome.made || !key_of(outcome.stamp, key) ||
          !std::binary_search(files.begin(), files.end(), key))
        continue;
      const PlannedMove& move = work.moves[m];
      const platform::LinkRequest request =
          run.store.link_request(move.old_ref, new_ref(move), work.files.stem);
      restamp(outcome.stamp, platform::name_stamp(request.to));
    }
  }
}

// The files that the base's links gave a new name, which its undo deletes again.
void add_linked_files(const BaseWork& work, std::vector<FileKey>& files) {
  FileKey key;
  for (const platform::LinkOutcome& outcome : work.links)  // made ahead, while it is built
    if (outcome.made && key_of(outcome.stamp, key)) files.push_back(key);
  for (const WrittenBody& body : work.written) {
    if (!body.linked) continue;
    for (const SnapshotBody& stamped : work.snapshot.bodies)
      if (stamped.name == body.from && key_of(stamped.stamp, key)) files.push_back(key);
  }
}

// The group's undo: every base still going whose pack can still be undone, from base `from` (by
// number) on, is left as it was, or to the next run when its undo fails (that base then has its
// stop, kUndoFailed, with why); the files whose new names the undos deleted are added to
// `unlinked`. The first base whose undo failed, and why.
struct GroupUndo {
  BaseWork* failed = nullptr;
  platform::Failed cause;
};
GroupUndo undo_group(PackRun& run, Group& group, size_t from, std::vector<FileKey>& unlinked) {
  GroupUndo undo;
  for (auto& other : group.bases) {
    if (other->number < from || !going(*other) || !can_be_undone(other->state)) continue;
    platform::Failed failed = undo_base(run, *other);
    if (failed) stop(*other, kUndoFailed, failed);
    if (failed && undo.failed == nullptr) undo = {other.get(), std::move(failed)};
    add_linked_files(*other, unlinked);
  }
  run.store.close_data_files();
  return undo;
}

// A base left as it was (or, past the rename, to the next run to finish), its pack going no
// further. A skip lets the group go on; a stop undoes the bases after it that can still be undone
// (their packs are not begun, as if the run had stopped at this base), the bases before it going
// on to their end; at a stop signal every base not yet committed is undone. An undo that fails
// stops the run.
void give_up(PackRun& run, Group& group, BaseWork& work, Step step) {
  std::vector<FileKey> unlinked;  // files whose new names the undos deleted
  if (step == Step::interrupted) {
    group.interrupted = &work;
    reached(PackPoint::stopping, work.number);
    GroupUndo undo = undo_group(run, group, 0, unlinked);
    if (undo.failed != nullptr && group.stopped == nullptr) group.stopped = undo.failed;
    return;
  }
  // A skip is on the screen while the base is undone.
  if (step == Step::skip) show(work, kStatusRow, work.skip_reason);
  platform::Failed not_undone;
  if (can_be_undone(work.state)) {
    not_undone = undo_base(run, work);
    add_linked_files(work, unlinked);
  } else {
    move_to(work.state, BaseState::left_to_next_run);  // past the rename: the next run finishes it
  }
  run.store.close_data_files();
  // The journal stays, for the next run to undo or finish the base; this run goes no further.
  if (not_undone && step != Step::stop) step = stop(work, kUndoFailed, not_undone);
  if (step == Step::skip) {
    note(work, NoteKind::base_skipped,
         work.skip_detail.empty() ? work.skip_reason : work.skip_reason + ": " + work.skip_detail);
    if (work.totals_shown) show_totals(run.totals);
    flush_screen();
    own_change(run, group, std::move(unlinked), nullptr);
    return;
  }
  if (group.stopped == nullptr || work.number < group.stopped->number) group.stopped = &work;
  // What is left, the next run undoes; a base whose undo fails keeps its journal, and its line.
  undo_group(run, group, work.number + 1, unlinked);
  own_change(run, group, std::move(unlinked), nullptr);  // for the bases before it
}

// Whether a step ended the group: a stop, or a stop signal.
bool group_ends(const Group& group) {
  return group.stopped != nullptr || group.interrupted != nullptr;
}

// A step of each base still going, in order; a base whose step fails is given up.
template <typename Each>
void each_base(PackRun& run, Group& group, Each each) {
  for (auto& work : group.bases) {
    if (group.interrupted != nullptr) return;
    if (!going(*work)) continue;
    Step step = each(*work);
    if (step != Step::go_on) give_up(run, group, *work, step);
  }
}

// One flush of what `list_of` names for each base still going (an empty list: nothing to put on
// the disk). A failed flush is final (platform/file_flush.h): what it was to put on the disk may
// be lost though a later flush succeeds, so nothing is flushed again to tell whose files failed.
// It ends every base it covered, each given up as a stop (`failed` says how, from the base and
// the flush's failure, which names the file or directory whose sync failed): the first of them is
// the base the run stops at, and each is undone (rule 5, and rule 6 for a commit that may be on
// the disk). True when the flush went to the disk.
template <typename ListOf, typename Failed>
bool flush_group(PackRun& run, Group& group, ListOf list_of, Failed failed) {
  platform::FlushList all;
  std::vector<BaseWork*> covered;
  for (auto& work : group.bases) {
    if (!going(*work)) continue;
    platform::FlushList own = list_of(*work);
    if (own.empty()) continue;
    platform::add_to(all, own);
    covered.push_back(work.get());
  }
  if (all.empty()) return true;
  const platform::Failed not_flushed = platform::flush(all);
  if (!not_flushed) return true;
  for (BaseWork* work : covered)
    if (going(*work)) give_up(run, group, *work, failed(*work, *not_flushed));
  return false;
}

// The journal and its directory entry (rule 2), or its commit record (rule 3), for the group's
// flush (platform/file_flush.h).
platform::FlushList journal_of(const BaseWork& work, BaseState state) {
  if (work.state != state) return {};
  return {{work.files.data_directory}, {work.files.journal}};
}

// The new files and their directory entries, on the disk before the commit (rule 3), for the
// group's flush (platform/file_flush.h); the new body files are listed only where the directory's
// sync does not take them.
platform::FlushList new_files_of(const BaseWork& work) {
  if (work.state != BaseState::plan_on_disk) return {};
  const bool aside = !work.data_file_aside.empty();
  if (work.target != 2 && work.written_names.empty() && !aside) return {};
  platform::FlushList list{{work.files.message_directory}, {}};
  // The damaged data file kept: its name, and a copy's bytes, on the disk before the old name goes.
  if (work.aside_copied && !platform::directory_sync_flushes_files(work.files.message_directory))
    list.files.push_back(work.data_file_aside);
  if (work.target == 1 && !work.written_names.empty())
    list.directories.push_back(work.files.directory);
  if (!work.written_names.empty() &&
      !platform::directory_sync_flushes_files(list.directories.back()))
    for (const BodyFile& name : work.written_names)
      list.files.push_back(body_path(work.files, name));
  return list;
}

// Whether base b's plan may depend on what a base of the group does to the type 0 body files of
// the message directory, which every base shares: a file that both indexes name, or a name that a
// message of b (moving into type 0) may take and that a base of the group names or will create.
// Such a base starts the next group, planned once the group's new indexes are written, as it
// would be had the bases been packed one by one. The index is read into the run's own block.
bool shares_names_with_group(PackRun& run, const Group& group, size_t b) {
  std::span<const uint8_t> sub = run.subboards.record(b);
  std::string_view stem = hostdata::sub_file_name(sub);
  if (!is_plain_file_name(stem)) return false;
  std::vector<uint32_t> names;
  for (const auto& work : group.bases) {
    if (!going(*work)) continue;
    if (work->number < run.shared.names.size()) {
      const std::vector<uint32_t>& named = run.shared.names[work->number];
      names.insert(names.end(), named.begin(), named.end());
    }
    for (const BodyFile& file : work->plan.new_bodies)
      if (file.type == 0) names.push_back(file.stored_as);
  }
  if (names.empty()) return false;
  std::sort(names.begin(), names.end());
  auto named = [&](uint32_t n) { return std::binary_search(names.begin(), names.end(), n); };
  MessageIndex& index = *run.index;
  if (load_index(index, index_path(hostdata::data_directory(run.syscfg), stem)) != IndexLoad::ok)
    return false;
  const bool into_type_0 = hostdata::sub_storage_type(sub) == 0;
  for (int m = 1; m <= index.count; ++m) {
    MessageRef ref = post_ref(index, m);
    if (ref_type(ref) == 0 && named(ref_stored_as(ref))) return true;
    if (into_type_0 && named(post_serial(index, m))) return true;
  }
  return false;
}

// What a base of a group holds in memory, at most: its index, its move list, and the stamps its
// snapshot takes of body files as the build touches them (one a message, its path on the heap).
// The old records go with the plan once it is written, the commit's copy of the new index once
// the commit record is, and again once the index is written.
size_t footprint(const BaseWork& work) {
  const size_t messages = work.index ? static_cast<size_t>(work.index->count) : 0;
  const size_t links = static_cast<size_t>(std::count_if(
      work.moves.begin(), work.moves.end(), [](const PlannedMove& move) { return linking(move); }));
  return sizeof(BaseWork) + sizeof(MessageIndex) + work.moves.size() * sizeof(PlannedMove) +
         messages * (sizeof(SnapshotBody) + 32) + work.moves.size() * sizeof(int) +
         links * sizeof(platform::LinkOutcome);
}

// Plan: the base's rows on the screen, its index read and trimmed, its moves decided.
Step plan_one(PackRun& run, BaseWork& work, size_t b, std::vector<uint16_t>& reserved) {
  std::span<const uint8_t> sub = run.subboards.record(b);
  work.number = b;
  work.name = hostdata::sub_name(sub);
  work.stem = hostdata::sub_file_name(sub);
  work.action_text = "Reading in Base";
  show_base(run, work);
  flush_screen();
  work.index.reset(new (std::nothrow) MessageIndex);
  if (!work.index) return stop(work, kNoMemory);
  Step step = check_base(run, sub, work);
  if (step == Step::go_on) step = read_and_trim(run, sub, work);
  if (step == Step::go_on) step = at_point(PackPoint::planned, work);
  if (step == Step::go_on) step = fill_plan(run, work, reserved);
  return step;
}

// The plans of the group written, then put on the disk by one flush (rule 2); it also takes the
// removals of the journals of the group before (rule 4).
void journal_group(PackRun& run, Group& group) {
  each_base(run, group, [&](BaseWork& work) {
    if (work.state == BaseState::unjournaled) return Step::go_on;
    move_to(work.state, BaseState::plan_on_disk);  // rule 2
    if (platform::Failed failed = write_plan(work.files.journal, work.plan, work.plan_bytes,
                                             work.snapshot.index_owner))
      return stop(work, kJournalNotWritten, failed);
    // The old records are the journal's now: the run needs them no more (the snapshot keeps
    // their sum).
    std::vector<uint8_t>().swap(work.plan.old_index);
    return Step::go_on;
  });
  bool any = std::any_of(group.bases.begin(), group.bases.end(), [](const auto& work) {
    return going(*work) && work->state == BaseState::plan_on_disk;
  });
  bool synced = flush_group(
      run, group, [](const BaseWork& work) { return journal_of(work, BaseState::plan_on_disk); },
      [](BaseWork& work, const platform::Failure& failure) {
        return stop(work, kJournalNotWritten, failure);
      });
  if (any && synced) run.journal_removal_unsynced = false;
  each_base(run, group, [](BaseWork& work) { return at_point(PackPoint::journaled, work); });
}

// The links of the whole group, made at once before its builds (platform/file_batch.h): a base's
// links go into its own directory, so those of several bases do not wait for each other. They are
// asked base after base (names resolved near one another), a few thousand at a time; a base whose
// directory cannot be made links nothing ahead, its build then meets the failure itself.
void link_group(PackRun& run, Group& group) {
  if (run.dry_run) return;  // each build looks at its links itself, and makes none
  constexpr size_t kLinksAtOnce = 2048;
  struct Asked {
    BaseWork* work;
    size_t message;  // 0-based
  };
  std::vector<platform::LinkRequest> requests;
  std::vector<Asked> asked;
  auto make_links = [&] {
    std::vector<platform::LinkOutcome> made = platform::link_files(requests);
    for (size_t k = 0; k < asked.size(); ++k) {
      BaseWork& work = *asked[k].work;
      work.link_slots[asked[k].message] = static_cast<int>(work.links.size());
      work.links.push_back(made[k]);
    }
    requests.clear();
    asked.clear();
  };
  for (auto& base : group.bases) {
    BaseWork& work = *base;
    if (!going(work)) continue;
    work.link_slots.assign(work.moves.size(), -1);
    bool directory_made = false;
    for (size_t m = 0; m < work.moves.size(); ++m) {
      const PlannedMove& move = work.moves[m];
      if (!linking(move)) continue;
      if (!directory_made &&
          run.store.make_body_directory(work.files.stem, move.new_name.type) != StoreResult::ok)
        break;  // its build meets the failure
      directory_made = true;
      requests.push_back(run.store.link_request(move.old_ref, new_ref(move), work.files.stem));
      asked.push_back({&work, m});
      if (requests.size() == kLinksAtOnce) make_links();
    }
  }
  make_links();
  // A file linked twice (two names of it moving), or one a trimmed message's stamp is of: the
  // stamps taken before its last link are taken again.
  std::vector<FileKey> linked, stamped, again;
  for (auto& base : group.bases) {
    if (!going(*base)) continue;
    FileKey key;
    for (const platform::LinkOutcome& outcome : base->links)
      if (outcome.made && key_of(outcome.stamp, key)) linked.push_back(key);
    for (const SnapshotBody& body : base->snapshot.bodies)
      if (key_of(body.stamp, key)) stamped.push_back(key);
  }
  std::sort(linked.begin(), linked.end());
  std::sort(stamped.begin(), stamped.end());
  for (size_t k = 0; k < linked.size(); ++k)
    if ((k > 0 && linked[k] == linked[k - 1]) ||
        std::binary_search(stamped.begin(), stamped.end(), linked[k]))
      again.push_back(linked[k]);
  own_change(run, group, std::move(again), nullptr);
}

// Build: the group's links, then base after base, each shown again with its progress.
void build_group(PackRun& run, Group& group) {
  link_group(run, group);
  each_base(run, group, [&](BaseWork& work) {
    show_base(run, work);
    flush_screen();
    Step step = build_base(run, work);
    run.store.close_data_files();
    own_change(run, group, std::move(work.built_links), nullptr);
    std::vector<platform::LinkOutcome>().swap(work.links);  // taken by its build
    std::vector<int>().swap(work.link_slots);
    if (step == Step::go_on) step = at_point(PackPoint::built, work);
    return step;
  });
}

// Commit: the new files of the group on the disk by one flush, then every commit record by another
// (rule 3).
void commit_group(PackRun& run, Group& group) {
  flush_group(run, group, new_files_of, [](BaseWork& work, const platform::Failure& failure) {
    return stop(work,
                store_stop(work.target == 2 ? StoreResult::data_write_failed
                                            : StoreResult::body_write_failed),
                failure);
  });
  // A stop signal that came while the new files were synced: no base is committed.
  if (platform::stop_signal() != 0) {
    for (auto& work : group.bases)
      if (going(*work)) {
        give_up(run, group, *work, Step::interrupted);
        return;
      }
  }
  each_base(run, group, [&](BaseWork& work) { return commit_base(run, work); });
  flush_group(
      run, group, [](const BaseWork& work) { return journal_of(work, BaseState::commit_on_disk); },
      [](BaseWork& work, const platform::Failure& failure) {
        return stop(work, kJournalNotWritten, failure);
      });
  for (auto& work : group.bases)
    if (going(*work) && work->state == BaseState::commit_on_disk)
      reached(PackPoint::committed, work->number);
}

// The files that the stamps of more than one base of the group are of, sorted: a base's clean-up
// deletes names of its own files, which only such a file's stamps of other bases see.
std::vector<FileKey> files_stamped_twice(const Group& group) {
  std::vector<FileKey> all;
  for (const auto& work : group.bases) {
    if (!going(*work)) continue;
    std::vector<FileKey> own;
    FileKey key;
    for (const SnapshotBody& body : work->snapshot.bodies)
      if (key_of(body.stamp, key)) own.push_back(key);
    std::sort(own.begin(), own.end());
    own.erase(std::unique(own.begin(), own.end()), own.end());
    all.insert(all.end(), own.begin(), own.end());
  }
  std::sort(all.begin(), all.end());
  std::vector<FileKey> twice;
  for (size_t k = 1; k < all.size(); ++k)
    if (all[k] == all[k - 1] && (twice.empty() || twice.back() != all[k])) twice.push_back(all[k]);
  return twice;
}

// The files among `shared` a name of which the base's clean-up has just deleted: its doomed
// bodies, as its snapshot stamped them.
std::vector<FileKey> deleted_files(const BaseWork& work, const std::vector<FileKey>& shared) {
  std::vector<BodyFile> doomed;
  for (const MessageRef& ref : work.commit.doomed)
    doomed.push_back({ref_type(ref), ref_stored_as(ref)});
  std::vector<FileKey> files;
  for (const SnapshotBody& body : work.snapshot.bodies) {
    FileKey key;
    if (key_of(body.stamp, key) && std::binary_search(shared.begin(), shared.end(), key) &&
        std::find(doomed.begin(), doomed.end(), body.name) != doomed.end())
      files.push_back(key);
  }
  return files;
}

// Finish (rule 4, pack_recovery.h): each base checked once more, as late as its pack can still be
// undone; its new data file over the old one (the old one's length counted as old bytes), its
// index in place, its clean-up; then one flush of all of it, and the journals removed (their
// removals synced later). A finish that fails, or whose flush fails, is not tried again: its
// journal stays for the next run, which finishes the base from it, and this run stops.
void finish_group(PackRun& run, Group& group) {
  const std::vector<FileKey> shared = files_stamped_twice(group);
  std::vector<Finish> finishes(group.bases.size());
  std::vector<Finish*> each;
  for (size_t k = 0; k < group.bases.size(); ++k) {
    BaseWork& work = *group.bases[k];
    finishes[k].plan = &work.plan;
    finishes[k].commit = &work.commit;
    finishes[k].files = &work.files;
    finishes[k].index_file = &work.index_file;
    each.push_back(&finishes[k]);
  }
  auto work_of = [&](const Finish& finish) -> BaseWork& {
    return *group.bases[static_cast<size_t>(&finish - finishes.data())];
  };
  // Before its finish (made once: never tried again): the base checked, and the new index made
  // again for the write.
  auto before = [&](Finish& finish) {
    BaseWork& work = work_of(finish);
    if (!going(work) || work.state != BaseState::commit_on_disk) return false;
    Step step = still_as_planned(work, BaseLook::whole);
    if (step != Step::go_on) {
      give_up(run, group, work, step);
      return false;
    }
    if (work.target == 2) run.store.retire_old_data_file(work.files.stem, finish.report);
    work.commit.index = index_file_bytes(*work.index);
    return true;
  };
  auto after = [&](Finish& finish) {
    BaseWork& work = work_of(finish);
    if (!shared.empty()) own_change(run, group, deleted_files(work, shared), &work);
    std::vector<uint8_t>().swap(work.commit.index);  // written
    count(run, work, finish.report);
    if (finish.result.step == FinishStep::not_renamed) {
      give_up(run, group, work, stop(work, kNotRenamed, finish.result.cause));
      return;
    }
    move_to(work.state, BaseState::finishing);  // rule 4
  };
  finish_packs(run.store, each, before, after);
  for (size_t k = 0; k < group.bases.size(); ++k) {
    BaseWork& work = *group.bases[k];
    if (work.state != BaseState::finishing) continue;
    const FinishResult& result = finishes[k].result;
    // The journal stays for the next run, which finishes the base again (an old body that could
    // not be deleted is deleted then).
    if (result.step != FinishStep::done) {
      give_up(run, group, work, stop(work, finish_stop(result.step), result.cause));
      continue;
    }
    move_to(work.state, BaseState::finished);  // rule 4
    run.journal_removal_unsynced = true;  // rule 4: the next sync of the data directory takes it
  }
  run.store.close_data_files();
}

// Whether the run tells of the base (its lines on standard error, its account, its share of the
// totals row) once its group has ended at base `last` (a stop, or a stop signal; none: the group
// went to its end): every base up to that one, and each one after it that was finished all the
// same (past its commit when the group ended) or left to the next run with its journal. A base
// after it that the end undid, or that had been skipped, is not told: its pack is as if not begun.
bool told(const BaseWork& work, const BaseWork* last) {
  return last == nullptr || work.number <= last->number || work.state == BaseState::finished ||
         work.state == BaseState::left_to_next_run;
}

// A base's stop as its line says it: its text and, when known, the failing call's file and reason.
std::string stop_line(const BaseWork& work) {
  std::string what = work.stop.first_row == kStatusRow ? work.stop.first : work.stop.second;
  if (work.stop_cause) what += ": " + platform::failure_text(*work.stop_cause);
  return what;
}

// Whether the base's stop is told: the one the run stopped at, and each base after it left to
// the next run by a failure of its own.
bool stop_told(const Group& group, const BaseWork& work) {
  return work.stop.first != nullptr &&
         (&work == group.stopped || work.state == BaseState::left_to_next_run);
}

// The account of the group's bases that the run tells of (run_account.h): each one packed,
// skipped, or stopped at.
void account_group(const Group& group, const BaseWork* last) {
  for (const auto& base : group.bases) {
    const BaseWork& work = *base;
    if (!told(work, last)) continue;
    if (work.state == BaseState::finished) {
      const BaseAccount& done = work.account;
      // A base stored in files whose old data file goes has something to do.
      const bool nothing_to_do = done.trimmed == 0 && done.moved == 0 && done.left == 0 &&
                                 (work.target == 2 ? work.unchanged : !old_data_file_goes(work));
      account_packed(work.number, work.name, work.stem, done, work.added, nothing_to_do);
    } else if (stop_told(group, work)) {
      account_note(work.number, work.name, work.stem,
                   work.stop.first_row == kStatusRow ? work.stop.first : work.stop.second);
    } else if (!work.skip_reason.empty()) {
      account_note(work.number, work.name, work.stem, work.skip_reason);
    }
  }
}

// What the totals row showed when base `stopped` stopped, had the bases been packed one by one:
// the bases before it whole, and those after it that the run finished all the same, with its own
// share as it last showed it.
PackTotals totals_at(const Group& group, const BaseWork& stopped) {
  PackTotals shown = group.before;
  for (const auto& work : group.bases)
    if (work.get() != &stopped && told(*work, &stopped)) add(shown, work->added);
  if (stopped.totals_shown) add(shown, stopped.shown_added);
  return shown;
}

// A dry run's base done: the old bodies and the old data file that the pack's clean-up deletes
// are taken away from the board as the run sees it (platform/board_view.h), so that a later base
// finds their names free, as the pack's does.
void view_clean_up(const PackRun& run, BaseWork& work) {
  if (!run.dry_run || work.state != BaseState::finished) return;
  if (work.target != 2 && work.old_data_file_used && !work.old_data_file_needed)
    platform::view_removed(work.files.data_file);
  const std::vector<BodyFile> kept = index_body_files(index_file_bytes(*work.index));
  for (const MessageRef& ref : work.doomed) {
    BodyFile name{ref_type(ref), ref_stored_as(ref)};
    if (name.type <= 1 && !contains(kept, name)) platform::view_removed(body_path(work.files, name));
  }
}

}  // namespace

BaseOutcome pack_group(PackRun& run, size_t first, size_t& next) {
  Group group;
  group.before = run.totals;
  const size_t notes_from = notes_kept();
  std::vector<uint16_t> reserved;
  size_t bytes = 0;
  for (size_t b = first; b < run.subboards.count && group.bases.size() < kMaxGroupBases &&
                         bytes < kMaxGroupBytes && !group_ends(group);
       ++b) {
    if (!group.bases.empty() && shares_names_with_group(run, group, b)) break;
    group.bases.push_back(std::make_unique<BaseWork>());
    BaseWork& work = *group.bases.back();
    Step step = plan_one(run, work, b, reserved);
    if (step != Step::go_on) give_up(run, group, work, step);
    bytes += footprint(work);
  }
  journal_group(run, group);
  build_group(run, group);
  commit_group(run, group);
  finish_group(run, group);
  for (auto& work : group.bases) {
    if (work->state != BaseState::finished) continue;
    set_base_bodies(run.shared, work->number, *work->index);  // its new index is written
    view_clean_up(run, *work);
    reached(PackPoint::packed, work->number);
  }
  const BaseWork* last = group.stopped != nullptr ? group.stopped : group.interrupted;
  account_group(group, last);
  std::vector<size_t> untold;
  for (auto& base : group.bases) {
    BaseWork& work = *base;
    if (!told(work, last)) untold.push_back(work.number);
    else if (stop_told(group, work)) note(work, NoteKind::stopped, stop_line(work));
  }
  order_notes_by_base(notes_from, untold);
  next = first + group.bases.size();
  if (group.stopped) {
    BaseWork& work = *group.stopped;
    show_base(run, work);
    show_totals(totals_at(group, work));
    show_centred(work.stop.first_row, work.stop.first);
    show_centred(work.stop.second_row, work.stop.second);
    if (work.stop_cause) show_stop_detail(failure_detail(*work.stop_cause));
    flush_screen();
    return BaseOutcome::stopped;
  }
  if (group.interrupted) {
    BaseWork& work = *group.interrupted;
    next = work.number;
    for (auto& other : group.bases)
      if (other->state != BaseState::finished) {
        next = other->number;
        break;
      }
    show_base(run, work);
    show_totals(run.totals);
    flush_screen();
    return BaseOutcome::interrupted;
  }
  show_base(run, *group.bases.back());
  show_totals(run.totals);
  flush_screen();
  return BaseOutcome::packed;
}

}  // namespace packer
