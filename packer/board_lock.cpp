// The board lock on CONFIG.DAT, and why it cannot be taken.
#include "packer/board_lock.h"

#include <cstring>
#include <string>

#include "platform/diagnostics.h"
#include "platform/file_lock.h"

namespace packer {

namespace {

constexpr const char* kConfigFile = "CONFIG.DAT";

// Returns false in every case, so lock_board can fill in the reason and fail in one statement. The
// status pointer is stored without copying its text, so pass a string literal.
bool refuse(LockRefusal& refused, const char* status, const std::string& why) {
  refused.status = status;
  refused.line = platform::describe_path(kConfigFile) + ": " + why;
  return false;
}

}  // namespace

// On success the file stays open in `lock`, which holds the lock for as long as it does, and
// `refused` is left untouched.
bool lock_board(BoardLock& lock, LockRefusal& refused) {
  lock.config = platform::open_file(kConfigFile, platform::Access::read_only);
  if (!lock.config.is_open())
    return refuse(refused, "Error locking CONFIG.DAT",
                  std::string("cannot lock: ") + std::strerror(lock.config.failure().error));
  platform::Failure not_locked;
  switch (platform::lock_exclusive_now(lock.config, &not_locked)) {
    case platform::LockResult::locked:
      return true;
    case platform::LockResult::held_elsewhere:
      lock.config.close();
      return refuse(refused, "Another ornival is packing this board",
                    "locked: another ornival is packing this board");
    case platform::LockResult::failed:
      break;
  }
  // The reason is in not_locked, apart from the file, so closing first does not lose it.
  lock.config.close();
  return refuse(refused, "Error locking CONFIG.DAT",
                std::string("cannot lock: ") + std::strerror(not_locked.error));
}

}  // namespace packer
