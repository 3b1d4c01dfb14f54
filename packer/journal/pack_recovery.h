// Undoing and finishing a base's pack from its journal: the same steps serve the pack itself, once
// its commit record is on the disk, and the start of the next run, for a base whose pack was cut
// off. The steps, their syncs and what each leaves are the rules of pack_journal.h: undo is rule
// 5, finish rule 4, the start of the next run rule 7.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "packer/store/base_files.h"
#include "packer/store/message_store.h"
#include "packer/journal/pack_journal.h"
#include "packer/pack_context.h"
#include "platform/failure.h"
#include "platform/file_batch.h"
#include "platform/file_flush.h"

namespace packer {

// Undo (rule 5): TMPn.$$$ and the new body files the plan names deleted where they are (a new body
// file linked to an old one loses only its new name), the message directory and STEM\ (when it is
// there) flushed, then the journal removed and the data directory synced. STEM\ itself stays when
// the pack created it: an empty directory, harmless, and the one a base of type 1 uses next time.
// Its failure when something is left (the journal then stays, for the next run to try again).
platform::Failed undo_pack(MessageStore& store, const JournalPlan& plan, const BaseFiles& files);

enum class FinishStep {
  done,
  not_renamed,           // the new data file could not take its name: nothing was changed
  index_not_written,     // the index could not be opened or written: the journal stays
  data_file_not_synced,  // the finish (STEM.DAT renamed) could not be put on the disk: it stays
  index_not_synced,      // the finish (no data file renamed) could not be put on the disk: it stays
                         // (either: the flush's failure, about the file whose sync failed)
  not_cleaned,           // an old body or old data file could not be deleted: the base is whole,
                         // and its journal stays for the next run's finish to delete it
  journal_not_removed,   // the base is whole, but its journal could not be removed
};
// What finishing a base came to: the step that failed (done: none) and, for a failure, its cause
// as the failing call found it.
struct FinishResult {
  FinishStep step = FinishStep::done;
  platform::Failure cause;
};

// One base's finish (rule 4), from its journal's plan and commit record: TMPn.$$$, if it is still
// there, renamed over STEM.DAT; the new index written in place, whole, from the commit record's
// bytes; the old data file (when the commit says so) and the old bodies that the new index does
// not use deleted; all of it flushed, and only then the journal deleted. Each step can be done
// again: the rename is skipped once TMPn.$$$ is gone, the index's bytes are written again (the
// same bytes: a write that a failed flush lost is made anew, never taken as done), deleting what
// is gone is done. A failed flush is final: the journal stays, and the next run's finish does
// every step again from the journal's records before it flushes. The journal's
// removal is not synced: the caller sets PackRun::journal_removal_unsynced, and the next sync of
// the data directory puts it on the disk: the next group's plans, or the end of the run, which
// syncs the data directory before it says DONE, and before it ends at a stop.
struct Finish {
  const JournalPlan* plan = nullptr;
  JournalCommit* commit = nullptr;       // its new index is made ready by `before` (below)
  const BaseFiles* files = nullptr;
  platform::File* index_file = nullptr;  // the index opened for writing, or closed (opened here)
  StoreReport report;                    // what its clean-up measured (an old data file dropped)
  FinishResult result;
  // Between its files and its journal: what must be on the disk before the journal goes.
  platform::FlushList to_sync;
  platform::Failed not_clean;  // an old body or old data file to delete that is not gone
  // The old names of its linked bodies, removed beside the next bases' finishes (finish_packs
  // with `aside`), and whether dropping the old data file failed first.
  platform::RemovalsAside moved_names;
  bool not_dropped = false;
};

// Finishes the bases, one way for the pack's group and for the start of the next run alike: for
// each in turn, `before` (false: it is not finished now), then its files (STEM.DAT replaced, the
// index written, the clean-up; none of it synced), then `after`; then one flush of all that the
// bases finished, and each one's journal removed, not synced (the caller sets
// PackRun::journal_removal_unsynced: the next sync of the data directory takes it). Nothing is
// tried twice: a base whose files could not all be finished keeps its journal (its result says
// which step failed), and when the flush fails every base it covered keeps its journal, its
// result the flush's failure; the next run finishes them. `before` and `after` may be empty.
// With `aside`, the old names of each base's linked bodies (in the message directory, where each
// removal holds its lock) are removed on a thread of their own while the next bases are finished,
// all of them done before the flush: only for bases no two of which have a file in common (no
// base's `before` looks at a file whose name another's clean-up removes).
void finish_packs(MessageStore& store, std::span<Finish*> finishes,
                  const std::function<bool(Finish&)>& before,
                  const std::function<void(Finish&)>& after, bool aside = false);

// What the start of the run did with a base's journal: nothing (no journal), the pack undone or
// finished, or a stop, with its texts for the run to show and tell (pack_run.h).
struct Recovery {
  enum { none, done, stopped } outcome = none;
  const char* what = "";  // done: "interrupted pack finished", "... undone"
  std::string status;     // stopped: the status row
  std::string detail;     // and the row below it (status_screen.h), when it names no failure:
  platform::Failed cause; // the failing call's file and reason, shown there (failure_detail)
  std::string line;       // stopped: the line for standard error
};

// At the start of the run, before the first base (rule 7): undoes or finishes the pack of base b
// (0-based) of SUBS.DAT when it has a journal (the run does so for every base, saying each on the
// status row: recover_interrupted_packs, pack_run.h). A journal with no valid plan was cut off
// while the plan was written, before anything else was done: it is removed. A valid plan without a
// valid commit (none, or a torn one) is undone; a valid commit is finished. Either only when the
// journal is the base's (its stem) and the base's files are in a state that its pack can have left
// (journal_check.h); a journal that does not fit is set aside (set_journal_aside), the base
// untouched, and the run stops ("journal does not match, left alone"). Which of these, is
// judge_journal's (journal_check.h). A stop when it cannot be undone or finished, or does not fit:
// the run's two stop messages, the file and reason below them, and the stop's line (why the
// journal is not carried out) for standard error. A dry run writes nothing: it says and stops as
// the pack would, and sees the board from then on as the recovery would leave it
// (platform/board_view.h).
Recovery recover_interrupted_pack(PackRun& run, size_t b);

}  // namespace packer
