// Undoing and finishing a base's pack from its journal: the same steps serve the pack itself, once
// its commit record is on the disk, and the start of the next run, for a base whose pack was cut
// off. The steps, their syncs and what each leaves are the rules of pack_journal.h: undo is rule
// 5, finish rule 4, the start of the next run rule 7.
#pragma once

#include <string>

#include "packer/base_files.h"
#include "packer/message_store.h"
#include "packer/pack_journal.h"
#include "packer/pack_run.h"
#include "platform/file_flush.h"

namespace packer {

// Undo (rule 5): TMPn.$$$ and the new body files the plan names deleted where they are (a new body
// file linked to an old one loses only its new name), the message directory and STEM\ (when it is
// there) flushed, then the journal removed and the data directory synced. STEM\ itself stays when
// the pack created it: an empty directory, harmless, and the one a base of type 1 uses next time.
// False when something is left (the journal then stays, for the next run to try again).
bool undo_pack(MessageStore& store, const JournalPlan& plan, const BaseFiles& files);

enum class FinishStep {
  done,
  not_renamed,          // the new data file could not take its name: nothing was changed
  data_file_not_synced, // renamed, but the finish could not be synced: the journal stays
  index_not_written,    // the index could not be written, or (no data file renamed) the finish
                        // could not be synced: the journal stays
  not_cleaned,          // an old body or old data file could not be deleted (the base is whole)
  journal_not_removed,  // the base is whole, but its journal could not be removed
};
// Finishes a committed pack (rule 4): TMPn.$$$, if it is still there, renamed over STEM.DAT; the
// new index written in place; the old data file (when the commit says so) and the old bodies that
// the new index does not use deleted; all of it flushed at once, and only then the journal
// deleted. Each step can be done again: the rename is skipped once TMPn.$$$ is gone, the index's
// bytes are the same, deleting what is gone is done. `index_file` is the index opened for writing,
// or a closed File (the index is then opened here). What the clean-up measures (an old data file
// dropped) is added to `report`. When the flush fails the journal stays; the pack tries the finish
// once more, and when that fails too the run stops and the next run finishes the base. Once done
// (or not_cleaned) the journal is deleted but its removal is not synced: the caller sets
// PackRun::journal_removal_unsynced, and the next sync of the data directory puts it on the disk:
// the next group's plans, or the end of the run, which syncs the data directory before it says
// DONE, and before it ends at a stop.
FinishStep finish_pack(MessageStore& store, const JournalPlan& plan, const JournalCommit& commit,
                       const BaseFiles& files, platform::File& index_file, StoreReport& report);

// finish_pack in two halves, for a group of bases whose finishes share one flush (pack_base.h):
// the files finished, not synced, with what is to be synced; then, once the caller has synced the
// lists of the group (`synced`: it did), the journal removed. What finish_pack returns comes from
// one of them.
struct FinishSync {
  platform::FlushList list;  // what must be on the disk before the journal goes
  bool clean = true;         // every old body and old data file to delete is gone
};
FinishStep finish_unsynced(MessageStore& store, const JournalPlan& plan,
                           const JournalCommit& commit, const BaseFiles& files,
                           platform::File& index_file, StoreReport& report, FinishSync& sync);
FinishStep end_finish(const JournalPlan& plan, const BaseFiles& files, const FinishSync& sync,
                      bool synced);

// At the start of the run, before the first base (rule 7): undoes or finishes the pack of every
// base that has a journal, saying so on the status row. A journal with no valid plan was cut off
// while the plan was written, before anything else was done: it is removed. A valid plan without a
// valid commit (none, or a torn one) is undone; a valid commit is finished. Either only when the
// journal is the base's (its stem) and the base's files are in a state that its pack can have left
// (journal_check.h); a journal that does not fit is set aside (set_journal_aside), the base
// untouched, and the run stops ("journal does not match, left alone"). False when one cannot be
// undone or finished, or does not fit: the run's two stop messages are then on the screen.
bool recover_interrupted_packs(PackRun& run);

}  // namespace packer
