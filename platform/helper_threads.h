// Running one piece of work on a few threads at once, for the file operations done side by side
// (file_flush.h, file_batch.h).
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace platform {

// Runs `work` on the calling thread and on up to `threads` - 1 more, and waits for them all. A
// thread that cannot be started is done without: the others, the calling one among them, take its
// share (`work` takes its tasks from a shared counter until none are left).
template <typename Work>
void run_on_threads(size_t threads, Work& work) {
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

}  // namespace platform
