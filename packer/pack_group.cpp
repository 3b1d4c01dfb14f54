// The group's protocol (pack_group.h): forming a group of bases and planning them, their journals,
// the links made ahead, the builds, the commit and the finish, each phase for every base of the
// group before the next and each with its one flush; giving a base up and undoing it. Every change
// of a base's state is made here (enter). What happens to one base, and to one message, is in
// pack_base.cpp and pack_message.cpp.
#include "packer/pack_group.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "packer/pack_base.h"
#include "platform/board_view.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/failure.h"
#include "platform/file_batch.h"
#include "platform/file_flush.h"
#include "platform/file_stamp.h"
#include "platform/file_system.h"
#include "platform/stop_signals.h"

namespace packer {

namespace {

// A batch is at most this many bases, holding at most about kMaxGroupBytes (footprint below): a
// base's index is at most 255 records of 100 bytes. The two batches of a group in flight hold at
// most kMaxFlightBytes: the next batch is planned with the room the first leaves, when that is
// worth a batch.
constexpr size_t kMaxGroupBases = 64;
constexpr size_t kMaxGroupBytes = 1536 * 1024;
constexpr size_t kMaxFlightBytes = kMaxGroupBytes * 3 / 2;
constexpr size_t kLeastBatchBytes = 128 * 1024;

// The most bases of a batch: kMaxGroupBases, or fewer where ORNIVAL_TEST_BATCH_BASES asks for it
// (the safety tests run their sweeps again with batches of one base, so that every base's pack
// meets the next batch's beside it).
size_t batch_bases_set = 0;  // set_most_bases_in_a_batch
size_t most_bases_in_a_batch() {
  static const size_t asked = [] {
    const char* value = std::getenv("ORNIVAL_TEST_BATCH_BASES");
    const long n = value != nullptr ? std::strtol(value, nullptr, 10) : 0;
    return n > 0 ? static_cast<size_t>(n) : size_t{0};
  }();
  const size_t most = batch_bases_set != 0 ? batch_bases_set : asked;
  return most != 0 && most < kMaxGroupBases ? most : kMaxGroupBases;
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

// The bases of SUBS.DAT packed together, phase by phase (pack_group.h): one batch of them, and
// the next batch once it is planned, journaled and linked while the first is committed and
// finished. A stop, a skip, a failed flush or a stop signal treats them as one group.
struct Group {
  std::vector<std::unique_ptr<BaseWork>> bases;  // in the order of SUBS.DAT
  PackTotals before;                             // the run's totals before the group
  BaseWork* stopped = nullptr;      // the base whose stop ends the run
  BaseWork* interrupted = nullptr;  // the base at which a stop signal was seen
  size_t notes_from = 0;            // the run's notes kept before the group (run_notes.h)
};

// A batch of the group: its bases group.bases[lo, hi).
struct Batch {
  size_t lo = 0, hi = 0;
  bool empty() const { return lo == hi; }
};

// Every change of a base's state (base_state.h) is made here, and the new state's facts checked;
// a final state sets how the base ended, unless a skip, a stop or a stop signal said it first.
void enter(BaseWork& work, BaseState to) {
  move_to(work.state, to);
  if (to == BaseState::finished) work.end.how = BaseEnd::How::packed;
  if (to == BaseState::undone && work.end.how == BaseEnd::How::going)
    work.end.how = BaseEnd::How::undone;
  assert_base_state(work);
}

// ---- Giving a base up, and undoing it

// A base given up before the rename of its finish: what was written for it goes, its share of the
// totals too, and it is left as it was (undone); a commit record that may be on the disk is made
// invalid first. When that, or the undo, fails, the files stay as they are, for the next run to
// undo or finish the base (left_to_next_run), and the failure is returned.
platform::Failed undo_base(PackRun& run, BaseWork& work) {
  // Its body files are all made, or not, before the undo looks for them.
  take_written_bodies(run, true);
  run.totals.old_bytes -= work.added.old_bytes;
  run.totals.new_bytes -= work.added.new_bytes;
  run.totals.messages -= work.added.messages;
  work.added = PackTotals{};
  if (work.state == BaseState::planning || work.state == BaseState::unjournaled) {
    enter(work, BaseState::undone);  // rule 1
    return {};
  }
  // Rule 6: a commit that may be on the disk is made invalid before anything is undone.
  platform::Failed failed;
  if (work.state == BaseState::commit_on_disk)
    failed = cancel_commit(work.files.journal, work.plan.record_bytes);
  if (!failed) failed = undo_pack(run.store, work.plan.record, work.files);  // rule 5
  // The damaged data file's second name, made by this pack: STEM.DAT stays as it was. One that
  // cannot be deleted stays beside it, and is told.
  if (!failed && !work.build.data_file_aside.empty() && !run.dry_run)
    if (platform::Failed kept = platform::delete_file(work.build.data_file_aside))
      note(work, NoteKind::base_skipped,
           "the damaged data file's copy is left: " + platform::failure_text(*kept));
  enter(work, failed ? BaseState::left_to_next_run : BaseState::undone);
  return failed;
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
    snapshot_own_change(work.plan.snapshot, files);
    for (size_t m = 0; m < work.build.link_slots.size(); ++m) {
      if (work.build.link_slots[m] < 0) continue;
      platform::LinkOutcome& outcome =
          work.build.links[static_cast<size_t>(work.build.link_slots[m])];
      FileKey key;
      if (!outcome.made || !key_of(outcome.stamp, key) ||
          !std::binary_search(files.begin(), files.end(), key))
        continue;
      const PlannedMove& move = work.plan.moves[m];
      const platform::LinkRequest request =
          run.store.link_request(move.old_ref, new_ref(move), work.files.stem);
      restamp(outcome.stamp, platform::name_stamp(request.to));
    }
  }
}

// The files that the base's links gave a new name, which its undo deletes again.
void add_linked_files(const BaseWork& work, std::vector<FileKey>& files) {
  FileKey key;
  for (const platform::LinkOutcome& outcome : work.build.links)  // made ahead, while it is built
    if (outcome.made && key_of(outcome.stamp, key)) files.push_back(key);
  for (const WrittenBody& body : work.build.written) {
    if (!body.linked) continue;
    for (const SnapshotBody& stamped : work.plan.snapshot.bodies)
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
    work.end.how = BaseEnd::How::interrupted;
    group.interrupted = &work;
    reached(PackPoint::stopping, work.number);
    GroupUndo undo = undo_group(run, group, 0, unlinked);
    if (undo.failed != nullptr && group.stopped == nullptr) group.stopped = undo.failed;
    return;
  }
  // A skip is on the screen while the base is undone.
  if (step == Step::skip) show(work, kStatusRow, work.end.reason);
  platform::Failed not_undone;
  if (can_be_undone(work.state)) {
    not_undone = undo_base(run, work);
    add_linked_files(work, unlinked);
  } else {
    enter(work, BaseState::left_to_next_run);  // past the rename: the next run finishes it
  }
  run.store.close_data_files();
  // The journal stays, for the next run to undo or finish the base; this run goes no further.
  if (not_undone && step != Step::stop) step = stop(work, kUndoFailed, not_undone);
  if (step == Step::skip) {
    note(work, NoteKind::base_skipped,
         work.end.detail.empty() ? work.end.reason : work.end.reason + ": " + work.end.detail);
    if (work.screen.totals_shown) show_totals(run.totals);
    flush_screen();
    own_change(run, group, std::move(unlinked), nullptr);
    return;
  }
  if (group.stopped == nullptr || work.number < group.stopped->number) group.stopped = &work;
  // What is left, the next run undoes; a base whose undo fails keeps its journal, and its line.
  undo_group(run, group, work.number + 1, unlinked);
  own_change(run, group, std::move(unlinked), nullptr);  // for the bases before it
}

// The bases of the group still going whose body file could not be written (body writer), each
// given up as the stop its write's outcome made.
void give_up_failed_writes(PackRun& run, Group& group) {
  for (auto& work : group.bases)
    if (going(*work) && work->build.write_failed) give_up(run, group, *work, Step::stop);
}

// Whether a step ended the group: a stop, or a stop signal.
bool group_ends(const Group& group) {
  return group.stopped != nullptr || group.interrupted != nullptr;
}

// A step of each base still going, in order; a base whose step fails is given up.
template <typename Each>
void each_base(PackRun& run, Group& group, Batch batch, Each each) {
  for (size_t k = batch.lo; k < batch.hi; ++k) {
    BaseWork& work = *group.bases[k];
    if (group.interrupted != nullptr) return;
    if (!going(work)) continue;
    assert_base_state(work);
    Step step = each(work);
    if (step != Step::go_on) give_up(run, group, work, step);
  }
}

// ---- The group's flushes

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
  const bool aside = !work.build.data_file_aside.empty();
  if (work.plan.target != 2 && work.build.written_names.empty() && !aside) return {};
  platform::FlushList list{{work.files.message_directory}, {}};
  // The damaged data file kept: its name, and a copy's bytes, on the disk before the old name goes.
  if (work.build.aside_copied &&
      !platform::directory_sync_flushes_files(work.files.message_directory))
    list.files.push_back(work.build.data_file_aside);
  if (work.plan.target == 1 && !work.build.written_names.empty())
    list.directories.push_back(work.files.directory);
  if (!work.build.written_names.empty() &&
      !platform::directory_sync_flushes_files(list.directories.back()))
    for (const BodyFile& name : work.build.written_names)
      list.files.push_back(body_path(work.files, name));
  return list;
}

// ---- Plan: forming the group

// The base's plan written into its journal (rule 2; the batch's one flush puts it on the disk),
// once the base is planned: its old records are the journal's now, and the run needs them no
// more (the snapshot keeps their sum), so that a batch holds no more than one base's at a time.
Step write_journal(BaseWork& work) {
  enter(work, BaseState::plan_on_disk);  // rule 2
  if (platform::Failed failed = write_plan(work.files.journal, work.plan.record,
                                           work.plan.record_bytes, work.plan.snapshot.index_owner))
    return stop(work, kJournalNotWritten, failed);
  std::vector<uint8_t>().swap(work.plan.record.old_index);
  return Step::go_on;
}

// Whether the base's plan may depend on what a base of the group does to the type 0 body files of
// the message directory, which every base shares: a file that both indexes name, or a name that a
// message of the base (moving into type 0) may take and that a base of the group names or will
// create.
// Such a base starts the next group, planned once the group's new indexes are written, as it
// would be had the bases been packed one by one. Its index is the one its plan has just read.
bool shares_names_with_group(PackRun& run, const Group& group, const BaseWork& base) {
  std::span<const uint8_t> sub = run.subboards.record(base.number);
  const MessageIndex& index = *base.index;
  const bool into_type_0 = hostdata::sub_storage_type(sub) == 0;
  // The names the base may meet: its type 0 names, and the serials its messages moving into
  // type 0 may take. A base with none meets nobody's.
  std::vector<uint32_t> own;
  for (int m = 1; m <= index.count; ++m) {
    MessageRef ref = post_ref(index, m);
    if (ref_type(ref) == 0) own.push_back(ref_stored_as(ref));
    if (into_type_0) own.push_back(post_serial(index, m));
  }
  if (own.empty()) return false;
  std::sort(own.begin(), own.end());
  auto meets = [&](const BodyFile& file) {
    return file.type == 0 && std::binary_search(own.begin(), own.end(), file.stored_as);
  };
  // A base of the group: the names its index held as its plan read it, and those it will create.
  for (const auto& work : group.bases) {
    if (!going(*work)) continue;
    if (std::any_of(work->plan.old_names.begin(), work->plan.old_names.end(), meets) ||
        std::any_of(work->plan.record.new_bodies.begin(), work->plan.record.new_bodies.end(),
                    meets))
      return true;
  }
  return false;
}

// What a base of a group holds in memory, at most: its index, its move list, and the stamps its
// snapshot takes of body files as the build touches them (one a message, its path on the heap).
// The old records go with the plan once it is written, the commit's copy of the new index once
// the commit record is, and again once the index is written.
size_t footprint(const BaseWork& work) {
  const size_t messages = work.index ? static_cast<size_t>(work.index->count) : 0;
  const size_t links =
      static_cast<size_t>(std::count_if(work.plan.moves.begin(), work.plan.moves.end(),
                                        [](const PlannedMove& move) { return linking(move); }));
  return sizeof(BaseWork) + sizeof(MessageIndex) + work.plan.moves.size() * sizeof(PlannedMove) +
         work.plan.looked_bodies.size() * sizeof(std::pair<int, size_t>) +
         messages * (sizeof(SnapshotBody) + 32) + work.plan.moves.size() * sizeof(int) +
         links * sizeof(platform::LinkOutcome);
}

// Forming the group, and its plans: base after base from `first`, each planned in turn (plan_base)
// until the batch is full (kMaxGroupBases, `most_bytes`), a base shares type 0 body names with
// it (it starts the next group), or a step ends the group; a base whose pack changes no file writes
// no journal (rule 1).
Batch plan_batch(PackRun& run, Group& group, size_t first, size_t most_bytes) {
  Batch batch{group.bases.size(), group.bases.size()};
  // The TMPn.$$$ names the group's bases still going have taken.
  std::vector<uint16_t> reserved;
  for (const auto& work : group.bases)
    if (going(*work) && work->plan.record.temp_counter != 0)
      reserved.push_back(work->plan.record.temp_counter);
  size_t bytes = 0;
  for (size_t b = first; b < run.subboards.count && batch.hi - batch.lo < most_bases_in_a_batch() &&
                         bytes < most_bytes && !group_ends(group);
       ++b) {
    auto base = std::make_unique<BaseWork>();
    BaseWork& work = *base;
    Step step = begin_plan(run, work, b);  // its index read once, for the group and its plan
    if (step == Step::go_on && !group.bases.empty() && shares_names_with_group(run, group, work))
      break;
    group.bases.push_back(std::move(base));
    if (step == Step::go_on) step = plan_base(run, work, reserved);
    if (step == Step::go_on && !work.plan.journaled) enter(work, BaseState::unjournaled);  // rule 1
    else if (step == Step::go_on) step = write_journal(work);
    if (step != Step::go_on) give_up(run, group, work, step);
    bytes += footprint(work);
    batch.hi = group.bases.size();
  }
  return batch;
}

// ---- Journal

// The batch's plans, each written once its base was planned (write_journal), put on the disk by
// one flush (rule 2); it also takes the removals of the journals of the batch before (rule 4).
void journal_batch(PackRun& run, Group& group, Batch batch) {
  bool any = std::any_of(group.bases.begin() + static_cast<long>(batch.lo),
                         group.bases.begin() + static_cast<long>(batch.hi), [](const auto& work) {
                           return going(*work) && work->state == BaseState::plan_on_disk;
                         });
  bool synced = flush_group(
      run, group, [](const BaseWork& work) { return journal_of(work, BaseState::plan_on_disk); },
      [](BaseWork& work, const platform::Failure& failure) {
        return stop(work, kJournalNotWritten, failure);
      });
  if (any && synced) run.journal_removal_unsynced = false;
  each_base(run, group, batch,
            [](BaseWork& work) { return at_point(PackPoint::journaled, work); });
}

// ---- Links and build

// The links of the whole group, made at once before its builds (platform/file_batch.h): a base's
// links go into its own directory, so those of several bases do not wait for each other. They are
// asked base after base (names resolved near one another), a few thousand at a time; a base whose
// directory cannot be made links nothing ahead, its build then meets the failure itself.
void link_batch(PackRun& run, Group& group, Batch batch) {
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
      work.build.link_slots[asked[k].message] = static_cast<int>(work.build.links.size());
      work.build.links.push_back(std::move(made[k]));
    }
    requests.clear();
    asked.clear();
  };
  for (size_t k = batch.lo; k < batch.hi; ++k) {
    BaseWork& work = *group.bases[k];
    if (!going(work)) continue;
    work.build.link_slots.assign(work.plan.moves.size(), -1);
    bool directory_made = false;
    for (size_t m = 0; m < work.plan.moves.size(); ++m) {
      const PlannedMove& move = work.plan.moves[m];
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
    for (const platform::LinkOutcome& outcome : base->build.links)
      if (outcome.made && key_of(outcome.stamp, key)) linked.push_back(key);
    for (const SnapshotBody& body : base->plan.snapshot.bodies)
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
void build_batch(PackRun& run, Group& group, Batch batch) {
  each_base(run, group, batch, [&](BaseWork& work) {
    show_base(run, work);
    flush_screen();
    Step step = build_base(run, work);
    run.store.close_data_files();
    own_change(run, group, std::move(work.build.built_links), nullptr);
    std::vector<platform::LinkOutcome>().swap(work.build.links);  // taken by its build
    std::vector<int>().swap(work.build.link_slots);
    // What the body writer has made so far acted on: a base before this one whose write failed
    // stops the run there (and undoes this one).
    take_written_bodies(run, false);
    for (auto& other : group.bases) {
      if (other.get() == &work) break;
      if (going(*other) && other->build.write_failed) give_up(run, group, *other, Step::stop);
    }
    if (!going(work)) return Step::go_on;
    if (step == Step::go_on && work.build.write_failed) step = Step::stop;
    // What the build wrote sent towards the disk while the next bases are built: the commit's
    // flush of the new files then has less to wait for.
    if (step == Step::go_on && !run.dry_run && work.plan.changes_files)
      platform::start_writeback(work.files.message_directory);
    if (step == Step::go_on) step = at_point(PackPoint::built, work);
    return step;
  });
}

// ---- Commit

// The old data file's length as the look just made found it the same (its stamp), for the count:
// 0 where there is none.
int64_t looked_length(const BaseWork& work) {
  const platform::FileStamp& stamp = work.plan.snapshot.data_file;
  return stamp.present ? stamp.size : 0;
}

// The commit record of a base whose new files are on the disk (rule 3): the index file is opened
// first, so that a base whose index cannot be written back is given up before anything changes;
// the base is seen unchanged since its plan. A base with no journal writes nothing: it is looked
// at once more here, and is done. The record is written, not synced: its group's one sync takes it.
Step commit_base(PackRun& run, BaseWork& work) {
  // A base with no journal has nothing to write: its index is left as it is, never written back
  // with the same bytes (nor, in a dry run, anything else). It is looked at whole (its stamps
  // proof enough by the margin of a look after which nothing is written), and counted as its pack
  // counts it: a data file rebuilt as the one there, or (a dry run) the one its pack would replace
  // or drop.
  if (work.state == BaseState::unjournaled) {
    Step same = still_as_planned(work, BaseLook::nothing_written);
    if (same != Step::go_on) return same;
    StoreReport report;
    if (work.plan.target == 2)
      run.store.retire_old_data_file(work.files.stem, report, looked_length(work));
    else if (run.dry_run && old_data_file_goes(work))
      run.store.drop_old_data_file(work.files.stem, report);  // measured: the store writes nothing
    count(run, work, report);
    enter(work, BaseState::finished);  // rule 1
    return Step::go_on;
  }
  work.build.index_file = open_index_for_save(work.files.index);
  if (!work.build.index_file.is_open())
    return stop(work, kIndexNotSaved, work.build.index_file.failure());
  // A base with a journal is looked at whole once more after its commit (rule 3).
  Step same = still_as_planned(work, BaseLook::before_commit);
  if (same != Step::go_on) return same;
  JournalCommit& commit = work.build.commit;
  commit.drop_old_data_file = work.plan.target != 2 && old_data_file_goes(work);
  commit.doomed = work.build.doomed;
  commit.index = index_file_bytes(*work.index);
  commit.written = work.build.written;
  enter(work, BaseState::commit_on_disk);  // rule 3
  if (platform::Failed failed =
          write_commit(work.files.journal, work.plan.record_bytes, commit, CommitSync::by_caller))
    return stop(work, kJournalNotWritten, failed);
  // Until the finish the base's own index holds the same bytes: the copy is made again there.
  std::vector<uint8_t>().swap(commit.index);
  return Step::go_on;
}

// Commit: the new files of the group on the disk by one flush, then every commit record by another
// (rule 3).
void commit_batch(PackRun& run, Group& group, Batch batch) {
  // Every body file written (or its failure acted on) before the new files are flushed.
  take_written_bodies(run, true);
  give_up_failed_writes(run, group);
  flush_group(run, group, new_files_of, [](BaseWork& work, const platform::Failure& failure) {
    return stop(work,
                store_stop(work.plan.target == 2 ? StoreResult::data_write_failed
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
  each_base(run, group, batch, [&](BaseWork& work) { return commit_base(run, work); });
  flush_group(
      run, group, [](const BaseWork& work) { return journal_of(work, BaseState::commit_on_disk); },
      [](BaseWork& work, const platform::Failure& failure) {
        return stop(work, kJournalNotWritten, failure);
      });
  for (size_t k = batch.lo; k < batch.hi; ++k)
    if (going(*group.bases[k]) && group.bases[k]->state == BaseState::commit_on_disk) {
      group.bases[k]->build.committed = true;
      reached(PackPoint::committed, group.bases[k]->number);
    }
}

// ---- Finish

// The files that the stamps of more than one base of the group are of, sorted: a base's clean-up
// deletes names of its own files, which only such a file's stamps of other bases see (those of
// the links made ahead for a base of the next batch among them).
std::vector<FileKey> files_stamped_twice(const Group& group) {
  std::vector<FileKey> all;
  for (const auto& work : group.bases) {
    if (!going(*work)) continue;
    std::vector<FileKey> own;
    FileKey key;
    for (const SnapshotBody& body : work->plan.snapshot.bodies)
      if (key_of(body.stamp, key)) own.push_back(key);
    for (const platform::LinkOutcome& outcome : work->build.links)
      if (outcome.made && key_of(outcome.stamp, key)) own.push_back(key);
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
  for (const MessageRef& ref : work.build.commit.doomed)
    doomed.push_back({ref_type(ref), ref_stored_as(ref)});
  std::vector<FileKey> files;
  for (const SnapshotBody& body : work.plan.snapshot.bodies) {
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
    finishes[k].plan = &work.plan.record;
    finishes[k].commit = &work.build.commit;
    finishes[k].files = &work.files;
    finishes[k].index_file = &work.build.index_file;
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
    if (work.plan.target == 2)
      run.store.retire_old_data_file(work.files.stem, finish.report, looked_length(work));
    work.build.commit.index = index_file_bytes(*work.index);
    return true;
  };
  auto after = [&](Finish& finish) {
    BaseWork& work = work_of(finish);
    if (!shared.empty()) own_change(run, group, deleted_files(work, shared), &work);
    std::vector<uint8_t>().swap(work.build.commit.index);  // written
    count(run, work, finish.report);
    if (finish.result.step == FinishStep::not_renamed) {
      give_up(run, group, work, stop(work, kNotRenamed, finish.result.cause));
      return;
    }
    enter(work, BaseState::finishing);  // rule 4
  };
  // The moved bodies' old names in the message directory go beside the next bases' finishes,
  // unless a file of one base's is stamped by another's (its removal would change what that one's
  // look before its finish sees).
  finish_packs(run.store, each, before, after, shared.empty());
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
    enter(work, BaseState::finished);  // rule 4
    run.journal_removal_unsynced = true;  // rule 4: the next sync of the data directory takes it
  }
  run.store.close_data_files();
}

// ---- The group's end: what the run tells of its bases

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
  std::string what =
      work.end.stop.first_row == kStatusRow ? work.end.stop.first : work.end.stop.second;
  if (work.end.cause) what += ": " + platform::failure_text(*work.end.cause);
  return what;
}

// Whether the base's stop is told: the one the run stopped at, and each base after it left to
// the next run by a failure of its own.
bool stop_told(const Group& group, const BaseWork& work) {
  return work.end.how == BaseEnd::How::stopped &&
         (&work == group.stopped || work.state == BaseState::left_to_next_run);
}

// The account of the group's bases that the run tells of (run_account.h): each one packed,
// skipped, or stopped at.
void account_batch(const Group& group, Batch batch, const BaseWork* last) {
  for (size_t k = batch.lo; k < batch.hi; ++k) {
    const BaseWork& work = *group.bases[k];
    if (!told(work, last)) continue;
    if (work.state == BaseState::finished) {
      const BaseAccount& done = work.account;
      // A base stored in files whose old data file goes has something to do.
      const bool nothing_to_do =
          done.trimmed == 0 && done.moved == 0 && done.left == 0 &&
          (work.plan.target == 2 ? work.plan.unchanged : !old_data_file_goes(work));
      account_packed(work.number, work.name, work.stem, done, work.added, nothing_to_do);
    } else if (stop_told(group, work)) {
      account_note(
          work.number, work.name, work.stem,
          work.end.stop.first_row == kStatusRow ? work.end.stop.first : work.end.stop.second);
    } else if (work.end.how == BaseEnd::How::skipped) {
      account_note(work.number, work.name, work.stem, work.end.reason);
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
  if (stopped.screen.totals_shown) add(shown, stopped.screen.shown_added);
  return shown;
}

// A dry run's base done: the old bodies and the old data file that the pack's clean-up deletes
// are taken away from the board as the run sees it (platform/board_view.h), so that a later base
// finds their names free, as the pack's does.
void view_clean_up(const PackRun& run, BaseWork& work) {
  if (!run.dry_run || work.state != BaseState::finished) return;
  if (work.plan.target != 2 && work.build.old_data_file_used && !work.build.old_data_file_needed)
    platform::view_removed(work.files.data_file);
  const std::vector<BodyFile> kept = index_body_files(index_file_bytes(*work.index));
  for (const MessageRef& ref : work.build.doomed) {
    BodyFile name{ref_type(ref), ref_stored_as(ref)};
    if (name.type <= 1 && !contains(kept, name))
      platform::view_removed(body_path(work.files, name));
  }
}

// A batch's end: each base finished has its new index's names for the board's shared bodies (and,
// in a dry run, its clean-up in the run's view); the account and the notes of the bases the run
// tells of; the screen as the batch leaves it (`draw`: when no batch follows). `next`: the first
// base after the batch, or, at a stop signal, the first base of it not packed. At a stop the run
// ends, unless the stop is at a base after the batch (of the next one, which ends there in turn).
BaseOutcome end_batch(PackRun& run, Group& group, Batch batch, size_t& next, bool draw) {
  // Nothing of the batch is left with the body writer (its commit, or its undo, took it all).
  take_written_bodies(run, true);
  for (size_t k = batch.lo; k < batch.hi; ++k) {
    BaseWork& work = *group.bases[k];
    if (work.state != BaseState::finished) continue;
    // Its new index is written: names read from now on are its; those read before, replaced.
    if (run.shared_read) set_base_bodies(run.shared, work.number, *work.index);
    view_clean_up(run, work);
    reached(PackPoint::packed, work.number);
  }
  const BaseWork* last = group.stopped != nullptr ? group.stopped : group.interrupted;
  account_batch(group, batch, last);
  std::vector<size_t> untold;
  for (size_t k = batch.lo; k < batch.hi; ++k) {
    BaseWork& work = *group.bases[k];
    if (!told(work, last)) {
      untold.push_back(work.number);
      continue;
    }
    if (work.state == BaseState::finished ||
        (work.state == BaseState::left_to_next_run && work.build.committed))
      tell_repairs(work);
    if (stop_told(group, work)) note(work, NoteKind::stopped, stop_line(work));
  }
  order_notes_by_base(group.notes_from, untold);
  const BaseWork& final_base = *group.bases[batch.hi - 1];
  next = final_base.number + 1;
  if (group.stopped != nullptr && group.stopped->number <= final_base.number) {
    BaseWork& work = *group.stopped;
    show_base(run, work);
    show_totals(totals_at(group, work));
    show_centred(work.end.stop.first_row, work.end.stop.first);
    show_centred(work.end.stop.second_row, work.end.stop.second);
    if (work.end.cause) show_stop_detail(failure_detail(*work.end.cause));
    flush_screen();
    return BaseOutcome::stopped;
  }
  if (group.interrupted) {
    BaseWork& work = *group.interrupted;
    next = work.number;
    for (size_t k = batch.lo; k < batch.hi; ++k)
      if (group.bases[k]->state != BaseState::finished) {
        next = group.bases[k]->number;
        break;
      }
    show_base(run, work);
    show_totals(run.totals);
    flush_screen();
    return BaseOutcome::interrupted;
  }
  if (draw) {
    show_base(run, final_base);
    show_totals(run.totals);
    flush_screen();
  }
  return BaseOutcome::packed;
}

// Whether a base of the batch has a plan on the disk: files to write.
bool batch_writes(const Group& group, Batch batch) {
  for (size_t k = batch.lo; k < batch.hi; ++k)
    if (going(*group.bases[k]) && group.bases[k]->state == BaseState::plan_on_disk) return true;
  return false;
}

// The batch that follows `batch` made the group's only one: the bases of `batch` are done with,
// and the totals and notes before the group are those before the next batch's bases.
void drop_batch(Group& group, Batch batch, const PackRun& run) {
  group.before = run.totals;
  for (size_t k = batch.hi; k < group.bases.size(); ++k) {
    const PackTotals& added = group.bases[k]->added;
    group.before.old_bytes -= added.old_bytes;
    group.before.new_bytes -= added.new_bytes;
    group.before.messages -= added.messages;
  }
  group.bases.erase(group.bases.begin(), group.bases.begin() + static_cast<long>(batch.hi));
  if (!group.bases.empty())
    group.notes_from = first_note_of_base(group.notes_from, group.bases.front()->number);
}

}  // namespace

void set_most_bases_in_a_batch(size_t most) { batch_bases_set = most; }

BaseOutcome pack_group(PackRun& run, size_t first, size_t& next) {
  Group group;
  group.before = run.totals;
  group.notes_from = notes_kept();
  Batch batch = plan_batch(run, group, first, kMaxGroupBytes);
  journal_batch(run, group, batch);
  link_batch(run, group, batch);
  build_batch(run, group, batch);
  for (;;) {
    // The next batch planned, journaled and linked while this one's last body files are written;
    // committed and finished, this one gives way to it.
    const size_t following = group.bases.back()->number + 1;
    Batch after{group.bases.size(), group.bases.size()};
    size_t held = 0;
    for (const auto& work : group.bases) held += footprint(*work);
    const size_t room =
        held < kMaxFlightBytes ? std::min(kMaxGroupBytes, kMaxFlightBytes - held) : 0;
    // While an index of the board could not be read, a plan's fate for a shared body file may
    // change with this batch's end (shared_bodies.h): the next batch is planned after it. A batch
    // that writes nothing (each base with nothing to do, or a dry run) has no files for the next
    // one's plans to go beside: those are planned once it is done with, in the room it leaves.
    if (!group_ends(group) && following < run.subboards.count && room >= kLeastBatchBytes &&
        batch_writes(group, batch) && board_bodies(run).unknown_count == 0) {
      after = plan_batch(run, group, following, room);
      journal_batch(run, group, after);
      link_batch(run, group, after);
    }
    commit_batch(run, group, batch);
    finish_group(run, group);
    // A stop in this batch, or a stop signal, ends the run with every base of the group told of.
    const bool ends = group.interrupted != nullptr ||
                      (group.stopped != nullptr && group.stopped->number < following);
    if (ends) batch.hi = group.bases.size();
    const BaseOutcome outcome = end_batch(run, group, batch, next, ends || after.empty());
    if (ends || outcome != BaseOutcome::packed || after.empty()) return outcome;
    drop_batch(group, batch, run);
    batch = Batch{0, group.bases.size()};
    build_batch(run, group, batch);
  }
}

}  // namespace packer
