// Advisory locks on open files, with flock(2).
#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/retrying.h"

namespace platform {

namespace {

int locked_descriptor = -1;  // the descriptor of the lock this process holds, or -1

}  // namespace

LockResult lock_exclusive_now(const File& file) {
  if (!file.is_open()) {
    errno = EBADF;
    return LockResult::failed;
  }
  const int rc = retrying([&] { return ::flock(file.descriptor(), LOCK_EX | LOCK_NB); });
  if (rc == 0) {
    locked_descriptor = file.descriptor();
    listings_trusted(true);
    return LockResult::locked;
  }
  return errno == EWOULDBLOCK ? LockResult::held_elsewhere : LockResult::failed;
}

void descriptor_closing(int fd) {
  if (fd < 0 || fd != locked_descriptor) return;
  locked_descriptor = -1;
  listings_trusted(false);
}

}  // namespace platform
