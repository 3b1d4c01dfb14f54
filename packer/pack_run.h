// The packer run: every message base of SUBS.DAT in file order, on the status screen, from the
// BBS's main directory (the current directory).
#pragma once

namespace packer {

struct PackRun;

// At the start of the run, before the first base (rule 7 of pack_journal.h): the pack of every
// base that has a journal undone or finished (journal/pack_recovery.h), each said on the status
// row and for standard error. False when one cannot be undone or finished, or does not fit: the
// run's two stop messages are then on the screen, the file and reason below them, and the stop's
// line is kept for standard error.
bool recover_interrupted_packs(PackRun& run);

// Packs the whole board. Returns the exit status: 0 at the normal end, 4 when it ended normally but
// left a base or a message as it was, or a file it created without the board's owner
// (run_notes.h), 1 at an error stop (another run holding the board among them), 128 + N when it
// stopped cleanly on signal N (platform/stop_signals.h; the program's main installs the handlers).
struct PackOptions {
  bool dry_run = false;  // plan and build every base as a pack would, writing nothing
  bool verbose = false;  // the run's account after the panel (run_account.h)
};
int run_packer(const PackOptions& options = {});

}  // namespace packer
