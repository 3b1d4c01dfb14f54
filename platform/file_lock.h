// Advisory locks on open files: an exclusive lock taken without waiting, held by the open file
// until it is closed, and released by the kernel when the process ends in any way (a kill, a
// crash), so that no lock outlives its holder.
#pragma once

#include "platform/dos_file.h"

namespace platform {

enum class LockResult {
  locked,          // this process holds the lock now
  held_elsewhere,  // another open of the file holds it (another process)
  failed,          // the file system cannot lock it: `why` tells why
};

// flock(LOCK_EX | LOCK_NB) on the open file. A lock on one open of a file is not released when
// another descriptor of the same file is closed (as fcntl record locks would be). Taking the lock
// changes nothing else: what a holder may then take for granted (the directory listings of
// dos_path.h trusted, say) it decides for itself.
// `why`, when given, holds a failure's cause: the file as it was opened, and the system's reason.
LockResult lock_exclusive_now(const File& file, Failure* why = nullptr);

}  // namespace platform
