// Packing one message base: trimming it to its maximum, moving every body into the base's storage
// type, rebuilding its data file, and writing its index back, in phases:
//
//   plan     load and check the index; trim it in memory (bodies of trimmed messages are only
//            measured and listed for removal); list the body files the pack may create (names no
//            file has yet) and pick the temporary data file's name
//   journal  the plan goes into the base's pack journal, synced (pack_journal.h)
//   build    write the new bodies: files of their own, or blocks in the temporary data file that
//            is created exclusively; every write checked, every new file synced
//   commit   the base is checked against what the plan was made from (base_snapshot.h); the new
//            index and the deletions to come go into the journal, synced: from here on the pack
//            is finished, by this run or the next (pack_recovery.h); the base is checked once
//            more (a change found now still undoes the pack); the temporary data file goes over
//            STEM.DAT in one step, then the index is written in place and synced
//   clean up only now are the old bodies of trimmed and converted messages deleted (never one the
//            new index points to), and an old data file that no kept message needs any more; the
//            journal goes last
//
// A failure before the commit leaves the base as it was: old index, old bodies, old data file; the
// temporary data file and the new body files written for it are removed, and the journal with
// them. So does a base that changed under the pack ("Base skipped: changed during the pack"), and a
// stop signal that comes before the commit (pack_points.h: the points where it is looked at); one
// that comes after it lets the base be finished. An undo that fails stops the run. A failure after the commit is met by finishing the base from its journal once more; when
// that fails too the run stops, and the next run finishes the base before anything else. A base
// whose pack changes no file (nothing trimmed or moved, no data file rebuilt: its index is written
// back as it was) has no journal.
#pragma once

#include <cstddef>
#include <string_view>

#include "packer/pack_run.h"

namespace packer {

enum class BaseOutcome {
  packed,
  skipped,      // left as it was, with a message on the status row; the run goes on
  stopped,      // the run ends: its two messages are on the screen
  interrupted,  // a stop signal came: the base is left as it was, and the run ends
};

// Base b (0-based position in SUBS.DAT).
BaseOutcome process_base(PackRun& run, size_t b);


}  // namespace packer
