// The files a run created that could not be given their owner (not_owned.h).
#include "packer/store/not_owned.h"

#include <cstring>

#include "platform/diagnostics.h"
#include "platform/format.h"

namespace packer {

namespace {

struct NotOwned {
  std::string first;  // the first file not given its owner, and why
  size_t more = 0;    // and how many more
};

NotOwned& not_owned() {
  static NotOwned kept;
  return kept;
}

}  // namespace

void note_not_owned(std::string_view dos_path, const platform::FileOwner& like,
                    const platform::Owned& owned) {
  if (owned.ok()) return;
  NotOwned& kept = not_owned();
  if (!kept.first.empty()) {
    ++kept.more;
    return;
  }
  const std::string what =
      owned.failure == platform::OwnerFailure::owner
          ? platform::format("the owner of the board's files (user %u, group %u)", like.user,
                             like.group)
          : platform::format("the mode of the board's files (%04o)", like.mode);
  kept.first = platform::describe_path(dos_path) + ": could not be given " + what;
  if (owned.error != 0) kept.first += std::string(": ") + std::strerror(owned.error);
}

const std::string& first_not_owned() { return not_owned().first; }

size_t more_not_owned() { return not_owned().more; }

void clear_not_owned() { not_owned() = NotOwned{}; }

}  // namespace packer
