// One pack per board. A run holds an exclusive advisory lock (flock) on the board's CONFIG.DAT, in
// the BBS's main directory, from before it looks at any pack journal until it ends; the kernel
// releases it when the process ends in any way, so a killed run never leaves the board locked.
// CONFIG.DAT is the one file every run opens, and locking it creates no file on the board. A second
// run that finds it locked changes nothing: it reads no journal and touches no file.
// A run as root on a board of another user's opens it with that user's rights
// (platform/run_as_owner.h), as a run of that user does: the two exclude each other as any two do.
#pragma once

#include <string>

#include "platform/dos_file.h"

namespace packer {

struct BoardLock {
  platform::File config;  // CONFIG.DAT, open and locked while the run holds the board
};

// Why the lock was not taken: the text of the status row (a pack's panel then shows it above
// "Terminating Program") and the line for standard error, "CONFIG.DAT: why".
struct LockRefusal {
  const char* status = "";
  std::string line;
};

// Takes the lock without waiting. False when it cannot: another run holds it, or the file system
// cannot lock; `refused` then says why, for the run to show and note.
bool lock_board(BoardLock& lock, LockRefusal& refused);

}  // namespace packer
