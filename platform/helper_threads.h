// Running one piece of work on a few threads at once, for the file operations done side by side
// (file_flush.h, file_batch.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/stop_signals.h"

namespace platform {

// Runs `work` on the calling thread and on up to `threads` - 1 more, and waits for them all. A
// thread that cannot be started is done without: the others, the calling one among them, take its
// share (`work` takes its tasks from a shared counter until none are left, as side_by_side's do).
template <typename Work>
void run_on_threads(size_t threads, Work& work) {
  std::vector<std::thread> helpers;
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back([&work] {
        keep_stop_signals_off_this_thread();
        work();
      });
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : helpers) t.join();
}

// Runs do_one(k) for every k in [0, n), each once, from up to `threads` threads (the calling one
// among them), each taking the next k until none is left.
template <typename DoOne>
void side_by_side(size_t n, size_t threads, DoOne do_one) {
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < n; k = next++) do_one(k);
  };
  run_on_threads(threads, work);
}

}  // namespace platform
