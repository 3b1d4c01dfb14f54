// What happens to one base in its pack (pack_base.h): its admission (a plain file name, a storage
// type, no clash), its index read and trimmed, the moves of its kept messages decided, its plan
// record filled, its build base after base, and the base's rows on the screen; each step returns a
// Step for the group's protocol (pack_group.cpp), which alone moves the base's state.
#include "packer/pack_base.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "packer/store/checksum.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/file_stamp.h"
#include "platform/file_system.h"
#include "platform/format.h"
#include "platform/stop_signals.h"

namespace packer {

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

void assert_base_state(const BaseWork& work) {
#ifndef NDEBUG
  const char* broken = nullptr;
  const BasePlan& plan = work.plan;
  switch (work.state) {
    case BaseState::planning:
      break;
    case BaseState::unjournaled:  // rule 1: its moves decided, no journal
      if (!work.index || plan.moves.size() != static_cast<size_t>(work.index->count))
        broken = "its moves are not decided";
      else if (plan.record_bytes != 0)
        broken = "it has a journal";
      break;
    case BaseState::plan_on_disk:  // rule 2: the plan's record known, as it goes to the disk
      if (!work.index || plan.moves.size() != static_cast<size_t>(work.index->count))
        broken = "its moves are not decided";
      else if (!plan.journaled || plan.record.stem != work.files.stem ||
               plan.record.target != plan.target)
        broken = "its plan record is not known";
      break;
    case BaseState::commit_on_disk:  // rule 3: after its plan, with the index open
      if (plan.record_bytes == 0)
        broken = "its plan is not on the disk";
      else if (!work.build.index_file.is_open())
        broken = "its index is not open for writing back";
      break;
    case BaseState::finishing:  // rule 4: past its commit
      if (plan.record_bytes == 0) broken = "its plan is not on the disk";
      break;
    case BaseState::finished:
      if (!work.index) broken = "it has no index";
      break;
    case BaseState::undone:
    case BaseState::left_to_next_run:
      break;
  }
  if (broken != nullptr) {
    std::fprintf(stderr, "ornival: base %u's pack is %s, but %s\n",
                 static_cast<unsigned>(work.number + 1), state_name(work.state), broken);
    std::abort();
  }
#else
  (void)work;
#endif
}


// A row of the screen as the base's pack shows it, remembered so that the base can be shown
// again: the bases of a group are planned one after the other, then built one after the other.
void show(BaseWork& work, int row, std::string text) {
  if (!work.screen.quiet) show_centred(row, text);
  if (row == kStatusRow) work.screen.status_text = std::move(text);
  else if (row == kActionRow) work.screen.action_text = std::move(text);
}

void glyph(BaseWork& work, int column, char c) {
  work.screen.progress[static_cast<size_t>(column - kProgressColumn - 1)] = c;
  if (!work.screen.quiet) put_glyph(column, kProgressRow, c);
}

// The base's rows as its pack last left them: its name and number, its progress, its action and
// status.
void show_base(const PackRun& run, const BaseWork& work) {
  show_centred(kBaseRow, platform::format("%-35.35s  %u/%u", work.name.c_str(),
                                          static_cast<unsigned>(work.number + 1),
                                          static_cast<unsigned>(run.subboards.count)));
  show_centred(kProgressRow, work.screen.progress);
  show_centred(kActionRow, work.screen.action_text);
  if (!work.screen.status_text.empty()) show_centred(kStatusRow, work.screen.status_text);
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
  if (!work.screen.quiet) show_totals(run.totals);
  work.screen.shown_added = work.added;
}

bool outside_the_data_file(const BaseWork& work, const MessageRef& ref) {
  const platform::FileStamp& data_file = work.plan.snapshot.data_file;
  const uint32_t stored_as = ref_stored_as(ref);
  return ref_type(ref) == 2 && data_file.present && stored_as != kOldEmptyRef &&
         block_place(stored_as).section >= data_file_sections(data_file.size);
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

Step skip(BaseWork& work, std::string reason, std::string detail) {
  work.end.how = BaseEnd::How::skipped;
  work.end.reason = std::move(reason);
  work.end.detail = std::move(detail);
  return Step::skip;
}

// A stop; `cause`, when it is known, says what it failed on.
Step stop(BaseWork& work, StopText text, platform::Failed cause) {
  work.end.how = BaseEnd::How::stopped;
  work.end.stop = text;
  work.end.cause = std::move(cause);
  return Step::stop;
}

Step store_failure(const PackRun& run, BaseWork& work, StoreResult result) {
  if (result == StoreResult::no_room)
    return skip(work, "Base skipped: too large for data file",
                "a body needs more than the 2,047 blocks of a section");
  return store_stop_at(run, work, result);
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
  BaseCheck check = check_base_unchanged(work.plan.snapshot, work.files, look, what);
  if (check == BaseCheck::unreadable)
    return stop(work, what.file == work.files.index ? kIndexMissing
                                                    : store_stop(StoreResult::data_file_missing),
                what);
  if (check == BaseCheck::unchanged) return Step::go_on;
  return skip(work, "Base skipped: changed during the pack",
              platform::describe_path(what.file) + " changed; the next run packs it");
}

// What becomes of body `ref` of the base once the new index is written (storage_rule.h): a type 0
// file that another base's index names too stays (the message, when it moves, takes a copy);
// while an index of the board cannot be read, nobody knows. `other`: the base that names it.
OldBody old_body_of(const PackRun& run, const BaseWork& work, const MessageRef& ref,
                    size_t& other) {
  if (ref_type(ref) != 0) return OldBody::goes;
  std::optional<size_t> naming =
      other_base_naming(board_bodies(run), work.number, ref_stored_as(ref));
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
    const SharedBodies& shared = board_bodies(run);
    size_t unread = 0;
    while (unread < shared.unknown.size() && !shared.unknown[unread]) ++unread;
    // Read since (the fate was decided before): the file stays where it is, nothing deleted.
    if (unread == shared.unknown.size()) return Step::go_on;
    std::string stem(hostdata::sub_file_name(run.subboards.record(unread)));
    const auto why = shared.unknown_why.find(unread);
    const std::string index = platform::describe_path(index_path(work.files.data_directory, stem));
    return skip(work,
                platform::format("Base skipped: index of base %u cannot be read",
                                 static_cast<unsigned>(unread + 1)),
                (why != shared.unknown_why.end() && why->second.error != 0
                     ? platform::failure_text(why->second)
                     : index) +
                    "; it may name this base's message files");
  }
  std::string path = body_path(work.files, {0, ref_stored_as(ref)});
  left_message(work, "file shared with another base", m,
               platform::describe_path(path) +
                   platform::format(" is named by base %u too", static_cast<unsigned>(other + 1)));
  return Step::go_on;
}

// Whether the base's old data file goes at the finish: replaced by the rebuilt one, or, for a base
// stored in files, deleted once no kept message is left in it (a regular file that was there).
bool old_data_file_goes(const BaseWork& work) {
  if (work.plan.target == 2) return !work.plan.unchanged;
  return work.plan.snapshot.data_file.present && work.plan.snapshot.data_file.regular &&
         !work.build.old_data_file_needed;
}

namespace {


Step check_base(const PackRun& run, std::span<const uint8_t> sub, BaseWork& work) {
  std::string_view stem = hostdata::sub_file_name(sub);
  if (!is_plain_file_name(stem)) return skip(work, "Base skipped: bad file name");
  work.plan.target = hostdata::sub_storage_type(sub);
  if (work.plan.target > 2) return skip(work, "Base skipped: bad storage type");
  if (work.number < run.clashes.size() && run.clashes[work.number]) {
    const NameClash& clash = *run.clashes[work.number];
    return skip(work, "Base skipped: file name clashes with " + clash.with, clash.detail);
  }
  work.files = base_files(run, stem);
  return Step::go_on;
}

// Plan: the index loaded and checked, the snapshot taken before it is read (base_snapshot.h).
Step read_index(BaseWork& work) {
  MessageIndex& index = *work.index;
  snapshot_before_reading(work.plan.snapshot, work.files);
  platform::Failure unopened;
  IndexLoad loaded = load_index(index, work.files.index, platform::Access::read_write, &unopened);
  if (loaded == IndexLoad::missing) return stop(work, kIndexMissing, unopened);
  if (loaded == IndexLoad::damaged) return skip(work, "Base skipped: damaged index");
  // The index is written back in place: where it is one file with another name (a tree copied
  // with `cp -al`, a board deduplicated), that other tree's index would change with it. Its names
  // as the snapshot's look counted them: a name made since moves its stamp, for the checks.
  if (const uint64_t names = work.plan.snapshot.index_names; names > 1)
    return skip(work, "Base skipped: index has other names",
                platform::describe_path(work.files.index) +
                    platform::format(" is one file with %llu names; packing it in place would "
                                     "change the others too",
                                     static_cast<unsigned long long>(names)));
  return Step::go_on;
}

// Then trimmed in memory from record 1 upward, passing over permanent messages. Bodies of trimmed
// messages are measured now and deleted at the clean-up.
Step trim_index(PackRun& run, std::span<const uint8_t> sub, BaseWork& work) {
  MessageIndex& index = *work.index;
  show(work, kStatusRow, platform::format("%d messages found", index.count));
  work.account.held = index.count;
  work.plan.old_names = index_body_files(index_records(index));
  snapshot_index(work.plan.snapshot, work.files, stored_records(index),
                 work.plan.target == 2 ? &run.store : nullptr);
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
    // The records as read, for the plan's record, before the first is trimmed.
    if (removed == 0) work.plan.record.old_index = index_file_bytes(index);
    MessageRef ref = post_ref(index, q);
    StoreReport report;
    platform::FileStamp stamp;
    StoreResult measured = run.store.measure_body(ref, work.files.stem, report, &stamp);
    count(run, work, report);
    if (measured != StoreResult::ok) return store_stop_at(run, work, measured);
    // The clean-up deletes it: the base is checked for it as measured.
    if (is_file_type(ref_type(ref)))
      snapshot_body(work.plan.snapshot, work.files, {ref_type(ref), ref_stored_as(ref)}, stamp);
    delete_message(index, q, work.build.doomed);
    size_t other = 0;
    OldBody fate = old_body_of(run, work, ref, other);
    if (fate != OldBody::goes) work.build.doomed.pop_back();
    // Its number as the base had it: the messages before it trimmed are counted back.
    Step step = settle_old_body(run, work, ref, fate, other, q + removed);
    if (step != Step::go_on) return step;
    ++removed;
    ++work.account.trimmed;
    work.plan.trimmed = true;
  }
  add(run, work, {0, 0, static_cast<uint32_t>(index.count)});
  show_totals_of(run, work);
  work.screen.totals_shown = true;
  flush_screen();
  return Step::go_on;
}

// A type 0 name that another base's index uses, whether or not its file is there.
bool named_by_another_base(const PackRun& run, const BaseWork& work, const BodyFile& name) {
  if (name.type != 0) return false;
  std::optional<size_t> other = other_base_naming(board_bodies(run), work.number, name.stored_as);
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
  work.plan.moves.clear();
  work.plan.moves.reserve(static_cast<size_t>(index.count));
  // Sorted, to be looked up once for each message that moves: the old index's body files, the old
  // body file of each kept message (with repeats), and the new body files planned so far; made
  // when the first message that moves needs them (where none moves, never).
  std::vector<uint64_t> old_names, kept_files, planned;
  bool listed = false;
  auto list = [&] {
    if (listed) return;
    listed = true;
    old_names.reserve(work.plan.old_names.size());
    for (const BodyFile& name : work.plan.old_names) old_names.push_back(name_key(name));
    for (int m = 1; m <= index.count; ++m) {
      MessageRef ref = post_ref(index, m);
      if (is_file_type(ref_type(ref)))
        kept_files.push_back(name_key({ref_type(ref), ref_stored_as(ref)}));
    }
    for (const BodyFile& name : work.plan.record.new_bodies) planned.push_back(name_key(name));
    std::sort(old_names.begin(), old_names.end());
    std::sort(kept_files.begin(), kept_files.end());
    std::sort(planned.begin(), planned.end());
  };
  for (int m = 1; m <= index.count; ++m) {
    PlannedMove move;
    move.old_ref = post_ref(index, m);
    uint8_t old_type = ref_type(move.old_ref);
    move.new_name = {static_cast<uint8_t>(work.plan.target), post_serial(index, m)};
    move.move = storage_move(old_type, move.new_name.type, true);
    // The name's checks go to the disk: only for a message that moves into a file at all.
    if (move.move == Move::into_file) {
      list();
      const BodyFile& name = move.new_name;
      const uint64_t key = name_key(name);
      bool free = count_in(old_names, key) == 0 && count_in(planned, key) == 0 &&
                  !named_by_another_base(run, work, name) &&
                  !platform::file_exists(body_path(work.files, name));
      move.move = storage_move(old_type, name.type, free);
      if (move.move == Move::into_file) {
        work.plan.record.new_bodies.push_back(name);
        planned.insert(std::upper_bound(planned.begin(), planned.end(), key), key);
      }
    }
    bool moves = move.move == Move::into_file || move.move == Move::into_blocks;
    if (moves && is_file_type(old_type)) {
      list();
      move.old_body = old_body_of(run, work, move.old_ref, move.shared_with);
      BodyFile old_file{old_type, ref_stored_as(move.old_ref)};
      bool alone = count_in(kept_files, name_key(old_file)) == 1;
      if (move.move == Move::into_file)
        move.carry =
            body_carry(old_type, move.new_name.type, move.old_body == OldBody::goes && alone);
    }
    work.plan.moves.push_back(move);
  }
}

// The old data file of a base whose damaged chains the build repaired, kept under the first free
// STEM.Dnn before the finish replaces or deletes it: nothing that was on the disk is lost by the
// repair. The repairs are told once the base's pack stands (tell_repairs).
Step keep_damaged_data_file(PackRun& run, BaseWork& work) {
  const bool damaged = std::any_of(work.build.repaired.begin(), work.build.repaired.end(),
                                   [](const BaseBuild::Repaired& r) { return r.in_data_file; });
  // (A repaired body whose new file was not written has its line emptied: it did not move.)
  if (damaged && old_data_file_goes(work)) {
    int counter = run.store.free_aside_counter(work.files.stem);
    StoreResult kept = StoreResult::name_taken;
    for (; counter != 0 && counter <= kMaxAside && kept == StoreResult::name_taken; ++counter)
      kept = run.store.keep_old_data_file(work.files.stem, counter, work.plan.snapshot.data_owner,
                                          work.build.aside_copied);
    if (kept == StoreResult::name_taken)
      return skip(work, "Base skipped: no name left for damaged data file",
                  platform::describe_path(data_file_aside_path(work.files.message_directory,
                                                               work.files.stem, kMaxAside)) +
                      " and every name before it down to .D01 are taken");
    if (kept != StoreResult::ok) return store_failure(run, work, kept);
    work.build.data_file_aside =
        data_file_aside_path(work.files.message_directory, work.files.stem, counter - 1);
    // A new name of the data file moves its change time: the pack's own change.
    if (!run.dry_run && !work.build.aside_copied)
      restamp(work.plan.snapshot.data_file, platform::file_stamp(work.files.data_file));
  }
  return Step::go_on;
}

// A pack that changes no file writes no journal (rule 1).
// A base stored in files with a data file there may delete it (old_data_file_goes): that needs
// one too.
bool needs_journal(const BaseWork& work) {
  return (work.plan.target == 2 && !work.plan.unchanged) || work.plan.trimmed ||
         !work.plan.record.new_bodies.empty() ||
         (work.plan.target != 2 && old_data_file_goes(work));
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
// and every kept message in blocks (or in a body file that stays where it is, or pointing outside
// the data file, each with its note): its files are left as they are, bytes, times and inodes.
bool rebuild_changes_nothing(PackRun& run, const BaseWork& work) {
  if (work.plan.target != 2 || work.plan.trimmed) return false;
  std::vector<MessageRef> in_blocks, in_files;
  for (const PlannedMove& move : work.plan.moves) {
    if (outside_the_data_file(work, move.old_ref)) continue;  // left: the rebuild passes it by
    (ref_type(move.old_ref) == 2 ? in_blocks : in_files).push_back(move.old_ref);
  }
  StoreReport looked;  // told again as the build goes through the messages
  // The blocks first: most of what they need is looked at in memory; a body file is read.
  if (!run.store.rebuild_writes_the_same(in_blocks, work.files.stem, looked)) return false;
  return std::all_of(in_files.begin(), in_files.end(), [&](const MessageRef& ref) {
    return stays_in_its_file(run, work, ref);
  });
}

// Whether a message that would move is left where it is when the build comes to it, as far as
// looking tells, without reading a byte of it (its body in blocks is the build's to read; one in a
// file of its own may be linked, never read): it points outside the data file, or its body file is
// there but not a regular file, or one the run's rights do not let it read: none can be read.
bool left_when_looked_at(const BaseWork& work, const MessageRef& ref) {
  if (outside_the_data_file(work, ref)) return true;
  const uint8_t type = ref_type(ref);
  if (!is_file_type(type)) return false;
  const std::string path = body_path(work.files, {type, ref_stored_as(ref)});
  const platform::FileStamp stamp = platform::file_stamp(path);
  return stamp.present && (!stamp.regular || !platform::file_readable(path));
}

// A base stored in files, nothing trimmed, whose only work would be messages left where they are
// again (outside the data file, unreadable, their new names in use) is a base with nothing to do:
// each message that would move is looked at, until one would really move. When none does, its new names are dropped from the plan and its moves are never linked (the build
// reads each once more, to say its note again, and writes nothing), and the data file that such a
// message points into stays.
bool only_left_again(BaseWork& work) {
  if (work.plan.target == 2 || work.plan.trimmed) return false;
  bool left = false;
  bool in_data_file = false;
  for (const PlannedMove& move : work.plan.moves) {
    if (move.move == Move::stays) continue;
    if (move.move == Move::into_file && !left_when_looked_at(work, move.old_ref)) return false;
    left = true;
    if (ref_type(move.old_ref) == 2) in_data_file = true;
  }
  if (!left) return false;
  work.plan.record.new_bodies.clear();
  for (PlannedMove& move : work.plan.moves)
    if (move.move == Move::into_file) move.carry = Carry::write;
  if (in_data_file) work.build.old_data_file_needed = true;
  return true;
}

// A body file moving into blocks that needs more than the 2,047 blocks of a section skips its base
// at the plan, before anything of it is written, as its build would once its journal and its new
// data file were there. Its length tells; such a body is read, as the build reads it, for whether
// it could move into blocks at all.
Step too_large_for_blocks(PackRun& run, BaseWork& work) {
  constexpr int64_t kMostBytes = int64_t{kHighestBlock} * static_cast<int64_t>(kBlockSize);
  work.plan.looked_bodies.clear();
  for (size_t k = 0; k < work.plan.moves.size(); ++k) {
    const PlannedMove& move = work.plan.moves[k];
    const uint8_t type = ref_type(move.old_ref);
    if (move.move != Move::into_blocks || !is_file_type(type)) continue;
    const BodyFile name{type, ref_stored_as(move.old_ref)};
    const platform::FileStamp stamp = platform::file_stamp(body_path(work.files, name));
    if (stamp.regular) {
      work.plan.looked_bodies.emplace_back(static_cast<int>(k + 1),
                                           work.plan.snapshot.bodies.size());
      snapshot_body(work.plan.snapshot, work.files, name, stamp);
    }
    if (!stamp.regular || stamp.size <= kMostBytes) continue;
    StoreResult result = StoreResult::ok;
    StoreReport looked;
    Body body = run.store.read_body(move.old_ref, work.files.stem, result, looked);
    if (body.state == BodyState::text && body.length > static_cast<size_t>(kMostBytes) &&
        fits_in_blocks(body))
      return store_failure(run, work, StoreResult::no_room);
  }
  return Step::go_on;
}

// Journal, up to the writing: the move list, and what the plan record holds. `reserved`: the
// TMPn.$$$ numbers that the bases before this one in its group will create (none is on the disk
// before the build), the base's own added to them.
Step fill_plan(PackRun& run, BaseWork& work, std::vector<uint16_t>& reserved) {
  decide_moves(run, work);
  work.plan.unchanged = rebuild_changes_nothing(run, work);
  work.plan.left_again = only_left_again(work);
  if (work.plan.target == 2 && !work.plan.unchanged) {
    Step step = too_large_for_blocks(run, work);
    if (step != Step::go_on) return step;
  }
  work.plan.changes_files = needs_journal(work);
  if (!work.plan.changes_files) return Step::go_on;
  // What the pack starts from, for a later run to tell that the journal is these files'; a dry
  // run stops where the pack would, for want of it.
  if (!work.plan.snapshot.data_sum_known)
    return stop(work, store_stop(StoreResult::data_file_missing),
                work.plan.snapshot.data_sum_failure);
  // Its blocks in use too, for the journal: a base with nothing to do never reads them.
  platform::Failure what;
  const BaseCheck blocks = snapshot_data_blocks(work.plan.snapshot, work.files, what);
  if (blocks == BaseCheck::unreadable)
    return stop(work, store_stop(StoreResult::data_file_missing), what);
  if (blocks == BaseCheck::changed)
    return skip(work, "Base skipped: changed during the pack",
                platform::describe_path(what.file) + " changed; the next run packs it");
  // A dry run writes no journal: nothing of its pack is written (rule 1).
  if (run.dry_run) return Step::go_on;
  work.plan.record.target = static_cast<uint8_t>(work.plan.target);
  work.plan.record.stem = work.files.stem;
  work.plan.record.old_index_size = static_cast<uint64_t>(work.plan.snapshot.index.size);
  // The old records, as read: the trim kept them before it changed the index, and an index not
  // trimmed still holds them. The snapshot keeps their sum for its checks.
  if (!work.plan.trimmed) work.plan.record.old_index = index_file_bytes(*work.index);
  work.plan.record.old_data_file = work.plan.snapshot.data_sum;
  if (work.plan.target == 2) {
    work.plan.record.temp_counter = run.store.free_temp_counter(reserved);
    if (work.plan.record.temp_counter == 0)  // every TMPn.$$$ name is taken
      return stop(work, store_stop(StoreResult::temp_create_failed),
                  platform::failure_at(work.files.message_directory, EEXIST));
    reserved.push_back(work.plan.record.temp_counter);
  }
  work.plan.journaled = true;
  return Step::go_on;
}

// A base built without drawing it, drawn as its build stands at message m (0: none begun).
void draw_quiet_base(const PackRun& run, BaseWork& work, int m) {
  if (m > 0)
    work.screen.action_text = platform::format("Working on message %d/%d", m, work.index->count);
  show_base(run, work);
  show_totals(run.totals);
  work.screen.shown_added = work.added;
}

// The build's messages in order, each with its row of progress; `reached`: the last one begun.
Step build_messages(PackRun& run, BaseWork& work, int& reached) {
  const int n = work.index->count;
  int q = 0;
  for (int m = 1; m <= n; ++m) {
    reached = m;
    if (!work.screen.quiet) show(work, kActionRow, platform::format("Working on message %d/%d", m, n));
    int p = std::max(1, kProgressWidth * m / n);
    while (q < p) {
      ++q;
      glyph(work, q + kProgressColumn, '*');
    }
    Step step = convert_message(run, work, m, p);
    if (step != Step::go_on) return step;
    glyph(work, p + kProgressColumn, '*');
    if (!work.screen.quiet) {
      show_totals_of(run, work);
      flush_screen_soon();
    } else if (points_watched()) {
      draw_quiet_base(run, work, m);  // the screen as the build stands, for the test at the point
    }
    step = at_point(PackPoint::building, work);
    if (step != Step::go_on) return step;
  }
  return Step::go_on;
}

}  // namespace

void tell_repairs(const BaseWork& work) {
  for (const BaseBuild::Repaired& repaired : work.build.repaired) {
    if (repaired.line.empty()) continue;
    std::string line = repaired.line;
    if (repaired.in_data_file && !work.build.data_file_aside.empty())
      line +=
          "; the old data file is kept as " + platform::describe_path(work.build.data_file_aside);
    note(work, NoteKind::repaired, line);
  }
}

Step begin_plan(PackRun& run, BaseWork& work, size_t b) {
  std::span<const uint8_t> sub = run.subboards.record(b);
  work.number = b;
  work.name = hostdata::sub_name(sub);
  work.stem = hostdata::sub_file_name(sub);
  work.screen.action_text = "Reading in Base";
  show_base(run, work);
  flush_screen();
  work.index.reset(new (std::nothrow) MessageIndex);
  if (!work.index) return stop(work, kNoMemory);
  Step step = check_base(run, sub, work);
  if (step == Step::go_on) step = read_index(work);
  return step;
}

Step plan_base(PackRun& run, BaseWork& work, std::vector<uint16_t>& reserved) {
  Step step = trim_index(run, run.subboards.record(work.number), work);
  if (step == Step::go_on) step = at_point(PackPoint::planned, work);
  if (step == Step::go_on) step = fill_plan(run, work, reserved);
  return step;
}

// Build: every kept message into the target storage type, with the progress row.
Step build_base(PackRun& run, BaseWork& work) {
  if (work.plan.target == 2 && !work.plan.unchanged) {
    StoreResult created = run.store.create_new_data_file(work.plan.record.temp_counter,
                                                         work.plan.snapshot.data_owner);
    if (created != StoreResult::ok) return store_failure(run, work, created);
  }
  // A base with nothing to do is drawn once, as its last message leaves it, not message by message.
  work.screen.quiet = !work.plan.changes_files;
  int reached = 0;
  Step step = build_messages(run, work, reached);
  if (work.screen.quiet) {
    draw_quiet_base(run, work, reached);
    work.screen.quiet = false;
  }
  if (step != Step::go_on) return step;
  flush_screen();  // the last message's frame, shown while the base is committed
  // A message left pointing past the old data file must not come to point into the new one.
  if (work.plan.target == 2 && !work.plan.unchanged &&
      work.build.lowest_outside < run.store.new_sections())
    return skip(work, "Base skipped: message outside the data file",
                platform::format("the rebuilt data file would have section %u, which a message "
                                 "left in place points into",
                                 static_cast<unsigned>(work.build.lowest_outside)));
  // Its repairs are told once its body files are written: one that was not did not move.
  if (!work.build.repaired.empty() && !work.build.pending.empty()) {
    Step taken = take_written_bodies(run, true, &work);
    if (taken != Step::go_on) return taken;
  }
  Step kept = keep_damaged_data_file(run, work);
  if (kept != Step::go_on) return kept;
  if (work.plan.target != 2) return Step::go_on;
  if (work.plan.unchanged) {  // the data file a rebuild would write: the one there
    add(run, work, {0, static_cast<uint64_t>(work.plan.snapshot.data_file.size), 0});
    return Step::go_on;
  }
  // The new data file completed (its table written), its sum taken as written for the commit
  // record.
  StoreReport report;
  StoreResult completed =
      run.store.complete_new_data_file(report, &work.build.commit.new_data_file);
  count(run, work, report);
  if (completed != StoreResult::ok) return store_failure(run, work, completed);
  return Step::go_on;
}

}  // namespace packer
