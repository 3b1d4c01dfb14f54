// Advisory locks on open files, with flock(2).
#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/retrying.h"

namespace platform {

// Makes one attempt that does not wait and sorts a refusal by errno, setting EBADF itself for a
// file that is not open.
LockResult lock_exclusive_now(const File& file) {
  if (!file.is_open()) {
    errno = EBADF;
    return LockResult::failed;
  }
  const int rc = retrying([&] { return ::flock(file.descriptor(), LOCK_EX | LOCK_NB); });
  if (rc == 0) return LockResult::locked;
  return errno == EWOULDBLOCK ? LockResult::held_elsewhere : LockResult::failed;
}

}  // namespace platform
