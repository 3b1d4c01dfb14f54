// Whether a base's files are in a state that the pack its journal describes can have left, before
// the journal is carried out; and, from that, what a run does with the journal (judge_journal). A journal acts only on the files it was written for: one left behind
// when the board was restored from a backup, or copied from another board with the same stem,
// would otherwise undo or finish a pack over files it was never written for.
//
// The states a pack can leave, file by file, in the order of its protocol (pack_journal.h):
//
//   planned (undo):  the index and the data file as the plan found them (the temporary data file
//                    and the new body files may be there in any state: the undo removes them)
//   committed:       the index as the plan found it, as the commit wrote it, or between the two
//                    (each byte the one or the other: a write in place cut off by a power cut);
//                    the new body files there as the commit says they were written (a linked
//                    one: the old body file under its new name, and its old name too until the
//                    clean-up takes it);
//                    for a base rebuilt in blocks: the temporary data file there as completed and
//                    STEM.DAT as the plan found it, or no temporary data file and STEM.DAT as
//                    completed; for a base whose old data file goes: STEM.DAT as the plan found it,
//                    or gone; otherwise STEM.DAT as the plan found it. The finish's rename, index
//                    write and deletions are synced together, so a cut may keep any of them
//                    without the others: each of these states goes with each state of the index.
//
// Files are compared by their bytes (length and CRC-32; the index byte for byte; STEM.DAT as the
// plan found it by its length and the CRC-32 of its tables and blocks in use, pack_journal.h,
// never read beyond them; the temporary data file as completed by its length before its bytes),
// not by inode or times, so that a board copied whole to another disk after a cut-off pack is
// still recovered. A
// linked body file, whose bytes the pack never read, is the old file while the old name is there:
// the same inode, or (after a copy that made two files of the two names) the same bytes; once the
// old name is gone, its length is what the commit holds. The index, compared byte for byte with
// both its states, is what ties a journal to its base.
#pragma once

#include <string>

#include "packer/store/base_files.h"
#include "packer/journal/pack_journal.h"
#include "platform/failure.h"

namespace packer {

enum class JournalFit {
  fits,          // the journal can be carried out
  does_not_fit,  // a file is in a state the pack cannot have left; `why` names it
  unreadable,    // a file could not be read to tell
};

// `cause`, for unreadable: the read that failed.
JournalFit check_journal_fits(const Journal& journal, const BaseFiles& files, std::string& why,
                              platform::Failure* cause = nullptr);

// What a run does with a base's journal, from the journal and the base's files as they are now:
// the one answer that the pack carries out before its first base (rule 7), that a dry run tells
// and then packs the base as it would be after it, and that a check tells.
enum class JournalAction {
  none,       // no journal
  remove,     // no valid plan: cut off while its plan was written, before anything else
  undo,       // a valid plan and no valid commit, the base's files as the plan found them
  finish,     // a valid commit, the base's files in a state that its pack can have left
  set_aside,  // written for other files than the base's: kept aside as STEM.Jnn, the base
              // untouched, and the run stops
  stop,       // cannot be carried out (it, or a file it is checked against, cannot be read; or
              // it is another base's): the run stops at it, and it stays
};
struct JournalVerdict {
  JournalAction action = JournalAction::none;
  bool read = false;       // the journal could be read (else: stop, its cause the read's)
  Journal journal;         // as read
  std::string why;         // set_aside, stop: why the journal is not the base's, or is not told
  platform::Failed cause;  // stop: the read that failed, when one did
};
JournalVerdict judge_journal(const BaseFiles& files);

// Keeps a journal that does not fit aside, for the sysop: renamed to the first free name of
// data directory + stem + ".J01" .. ".J99", synced. Its failure when it cannot be; `aside` is its
// name. free_aside_name: the name it takes (empty: every one is taken).
std::string free_aside_name(const BaseFiles& files);
platform::Failed set_journal_aside(const BaseFiles& files, std::string& aside);

}  // namespace packer
