// The one way the platform layer calls a system call that a signal can interrupt: again, until
// it is not interrupted (the stop signals are caught, so a slow call can come back with EINTR).
#pragma once

#include <cerrno>

namespace platform {

// Calls `call` until it does not fail with EINTR; its last result, errno as it left it.
template <typename Call>
auto retrying(Call call) {
  auto result = call();
  while (result < 0 && errno == EINTR) result = call();
  return result;
}

}  // namespace platform
