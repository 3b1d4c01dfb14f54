// The group's protocol: packing the message bases, a group of consecutive bases at a time: each
// base trimmed to its maximum, every body moved into the base's storage type, its data file rebuilt
// and its index written back, in phases done for every base of the group before the next. The
// protocol (pack_group.cpp) forms the group, runs the phases and their flushes, gives bases up and
// undoes them, and alone changes a base's state (base_state.h); what happens to one base and to one
// message on the way is pack_base.h's (pack_base.cpp, pack_message.cpp).
//
//   plan     load and check the index; trim it in memory (bodies of trimmed messages are only
//            measured and listed for removal); decide each kept message's move, listing the body
//            files the pack may create (names no file has yet), and pick the temporary data
//            file's name
//   journal  the plan on the disk (pack_journal.h, rules 1 and 2)
//   build    carry out the plan's move list (storage_rule.h): the new bodies written as files of
//            their own (or, between types 0 and 1, the old file linked under its new name), or
//            as blocks in the temporary data file; every write checked; an old data file whose
//            damaged chains it repaired kept as STEM.Dnn (message_store.h)
//   commit   the new files on the disk, the base checked, the commit record written (rule 3)
//   finish   STEM.DAT replaced, the index written, the old bodies and data file deleted, all
//            flushed at once, then the journal removed, its removal synced with the next
//            group's plans or at the end of the run (rule 4, pack_recovery.h)
//
// Bases are packed in groups of consecutive bases, a batch at a time (at most 64 bases, and about
// 1.5 MB of indexes and plans): each phase is done for every base of the batch before the next (the
// links of every base made before the first build), and each phase's flush is one for the whole
// batch (pack_journal.h: the plans, the new files, the commit records, the finishes). The new body
// files are written on a thread of their own (store/body_writer.h), and while a batch's last ones
// are written, the next batch is planned, journaled and linked; then the batch is committed and
// finished, and the next one built. The two are one group: a flush ends every base whose files
// it may have taken, of either batch, a stop in the first undoes the second, and a base of the
// second whose type 0 names meet the first's waits for a new group. Each base has its own journal, and
// the next run undoes or finishes each by its journal alone. The names a base may create
// (TMPn.$$$, new body files) are kept apart within a group: no two of its bases plan the same
// TMPn.$$$, and a base whose type 0 body files (shared by every base) meet those of an earlier
// base of the group, named or to be created, starts the next group. A skip drops only its base
// from the group; an error stop at a base undoes it and the bases after it (one past its commit
// is finished, and told: its lines, its account and its share of the totals), the bases before it
// going on to their end; a stop signal undoes every base of the group not yet committed. A stop
// shows its file and reason below the status row (status_screen.h) and in its line.
//
// Giving a base up: before its commit the base is left as it was (rule 5: the undo), and so it is
// for a base that changed under the pack ("Base skipped: changed during the pack") and for a stop
// signal that comes before the commit (pack_points.h: the points where it is looked at; rule 6
// once the commit may be written); one that comes after it lets the base be finished. An undo that
// fails stops the run. A failure after the commit is never met by trying again: the run stops,
// the base keeps its journal, and the next run finishes it (rule 7). A failed flush ends every
// base of the group it covered (pack_journal.h, rule 8).
#pragma once

#include <cstddef>
#include <string_view>

#include "packer/pack_context.h"

namespace packer {

enum class BaseOutcome {
  packed,
  skipped,      // left as it was, with a message on the status row; the run goes on
  stopped,      // the run ends: its two messages are on the screen
  interrupted,  // a stop signal came: the base is left as it was, and the run ends
};

// The group of bases that starts at base `first` (0-based position in SUBS.DAT); `next` is set to
// the first base after the group, or, when a stop signal came, the first base of it not packed.
// packed: the run goes on (a base of the group may have been skipped).
BaseOutcome pack_group(PackRun& run, size_t first, size_t& next);

// For tests: batches of at most `most` bases (0: as many as a group takes, or what the
// environment's ORNIVAL_TEST_BATCH_BASES asks for, as the built program reads it).
void set_most_bases_in_a_batch(size_t most);


}  // namespace packer
