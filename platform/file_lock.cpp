// Advisory locks on open files, with flock(2).
#include "platform/file_lock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/retrying.h"

namespace platform {

LockResult lock_exclusive_now(const File& file, Failure* why) {
  auto failed = [&](int error) {
    if (why != nullptr) {
      *why = file.failure();  // names the file as it was opened
      why->error = error;
      why->reason.clear();
    }
    return LockResult::failed;
  };
  if (!file.is_open()) return failed(file.failure().error != 0 ? file.failure().error : EBADF);
  const int rc = retrying([&] { return ::flock(file.descriptor(), LOCK_EX | LOCK_NB); });
  if (rc == 0) return LockResult::locked;
  const int error = errno;
  return error == EWOULDBLOCK ? LockResult::held_elsewhere : failed(error);
}

}  // namespace platform
