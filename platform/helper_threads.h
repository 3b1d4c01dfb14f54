// The program's helper threads, for the file operations done beside the calling thread (file_flush.h,
// file_batch.h): a thread is started when a task finds none idle, and kept, waiting for the next
// task, until the program ends; each blocks the stop signals, so that the main thread takes them.
// A pack hands such threads hundreds of short tasks: starting a thread for each cost as many
// thread starts and ends, each a dozen system calls.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

// One task on a helper thread. wait() (or the destructor) waits for it to be done.
class HelperTask {
 public:
  HelperTask() = default;
  ~HelperTask() { wait(); }
  HelperTask(const HelperTask&) = delete;
  HelperTask& operator=(const HelperTask&) = delete;
  // Starts `work` on a helper thread; false when no thread could be had (`work` was not started:
  // the caller does it itself). A task still going is waited for first.
  bool start(std::function<void()> work);
  // Waits for the task started, if any; at once when it is done or none was started.
  void wait();
  // Whether a task was started and is not done yet.
  bool running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Runs `work` on the calling thread and on up to `threads` - 1 helper threads at once, and waits
// for them all. A helper that cannot be had is done without: the others, the calling one among
// them, take its share (`work` takes its tasks from a shared counter until none are left, as
// side_by_side's do).
template <typename Work>
void run_on_threads(size_t threads, Work& work) {
  std::unique_ptr<HelperTask[]> helpers(threads > 1 ? new HelperTask[threads - 1] : nullptr);
  for (size_t t = 0; t + 1 < threads; ++t)
    if (!helpers[t].start([&work] { work(); })) break;
  work();
  for (size_t t = 0; t + 1 < threads; ++t) helpers[t].wait();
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
