// The program's helper threads and the tasks handed to them (see helper_threads.h).
#include "platform/helper_threads.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/stop_signals.h"

namespace platform {

// A task's end. Most tasks end within microseconds of their caller's own share of the work: the
// caller looks a little while before it sleeps, and the helper wakes it only when it sleeps.
struct HelperTask::State {
  std::atomic<bool> done{false};
  std::atomic<bool> sleeping{false};  // the caller waits on done_cv
  std::mutex mutex;
  std::condition_variable done_cv;
};

namespace {

// The tasks waiting for a thread, and how many threads wait for a task. Made at its first use and
// never freed: its threads wait in it until the program ends.
struct Helpers {
  std::mutex mutex;
  std::condition_variable task_cv;
  std::deque<std::function<void()>> tasks;
  size_t idle = 0;     // threads waiting for a task
  size_t threads = 0;  // threads started
};

// A child made by fork() has none of its parent's threads: it starts with helpers of its own,
// taken while no thread of the parent held them.
Helpers* made = nullptr;
std::once_flag made_once;

Helpers& helpers() {
  std::call_once(made_once, [] {
    made = new Helpers;
    ::pthread_atfork([] { made->mutex.lock(); }, [] { made->mutex.unlock(); },
                     [] { made = new Helpers; });  // the parent's are left as they are
  });
  return *made;
}

void serve(Helpers& h) {
  keep_stop_signals_off_this_thread();
  std::unique_lock<std::mutex> lock(h.mutex);
  for (;;) {
    ++h.idle;
    h.task_cv.wait(lock, [&] { return !h.tasks.empty(); });
    --h.idle;
    std::function<void()> task = std::move(h.tasks.front());
    h.tasks.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

// Hands `task` to an idle thread, or to a new one; false when there is none and none can be had.
// The idle thread is woken once the lock is let go, so that it does not wait for it.
bool hand_over(std::function<void()> task) {
  Helpers& h = helpers();
  bool start_one = false;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    start_one = h.idle <= h.tasks.size();
    if (start_one) ++h.threads;
    h.tasks.push_back(std::move(task));
  }
  if (!start_one) {
    h.task_cv.notify_one();
    return true;
  }
  try {
    std::thread(serve, std::ref(h)).detach();
    return true;
  } catch (const std::system_error&) {
  }
  // No new thread: a busy one takes the task when it is done, or, with none, the caller does it
  // (tasks are handed over from the main thread alone: the last one is this one).
  std::lock_guard<std::mutex> lock(h.mutex);
  --h.threads;
  if (h.threads > 0) return true;
  h.tasks.pop_back();
  return false;
}

}  // namespace

bool HelperTask::start(std::function<void()> work) {
  wait();
  auto state = std::make_shared<State>();
  const bool started = hand_over([state, work = std::move(work)] {
    work();
    state->done.store(true);
    if (state->sleeping.load()) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->done_cv.notify_all();
    }
  });
  if (started) state_ = std::move(state);
  return started;
}

void HelperTask::wait() {
  if (!state_) return;
  // About 20 microseconds of looking, then sleep.
  for (int k = 0; k < 2000 && !state_->done.load(); ++k) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  if (!state_->done.load()) {
    state_->sleeping.store(true);
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->done.load(); });
  }
  state_.reset();
}

bool HelperTask::running() const { return state_ && !state_->done.load(); }

}  // namespace platform
