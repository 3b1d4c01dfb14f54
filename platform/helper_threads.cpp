// The program's helper threads and the tasks handed to them (see helper_threads.h).
#include "platform/helper_threads.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// A helper thread and the task handed to it: each waits on its own, so that handing a task over
// wakes that thread alone, and only when it sleeps.
struct Worker {
  std::mutex mutex;
  std::condition_variable go;
  std::function<void()> task;  // under mutex: the next task, empty while it has none
};

// The threads idle, the last to become idle first. Made at its first use and never freed: its
// threads wait until the program ends.
struct Helpers {
  std::mutex mutex;
  std::vector<Worker*> idle;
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

// A helper's life: its first task, then, idle, each task handed to it.
void serve(Worker* w, std::function<void()> first) {
  keep_stop_signals_off_this_thread();
  std::function<void()> task = std::move(first);
  for (;;) {
    task();
    task = nullptr;
    Helpers& h = helpers();
    {
      std::lock_guard<std::mutex> lock(h.mutex);
      h.idle.push_back(w);
    }
    std::unique_lock<std::mutex> lock(w->mutex);
    w->go.wait(lock, [&] { return static_cast<bool>(w->task); });
    task = std::move(w->task);
    w->task = nullptr;
  }
}

// Hands `task` to an idle thread, or to a new one; false when there is none and none can be had.
bool hand_over(std::function<void()> task) {
  Helpers& h = helpers();
  Worker* w = nullptr;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (!h.idle.empty()) {
      w = h.idle.back();
      h.idle.pop_back();
    }
  }
  if (w != nullptr) {
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      w->task = std::move(task);
    }
    w->go.notify_one();
    return true;
  }
  auto* fresh = new Worker;  // never freed: its thread keeps it to the program's end
  try {
    std::thread(serve, fresh, std::move(task)).detach();
    return true;
  } catch (const std::system_error&) {
    delete fresh;
    return false;
  }
}

}  // namespace

bool HelperTask::start(std::function<void()> work) {
  wait();
  auto state = std::make_shared<State>();
  const bool started = hand_over([state, work = std::move(work)] {
    work();
    state->done.store(true);
    if (state->sleeping.load()) {
      // Past the caller's look at `done` under the lock, then woken without the lock held, so
      // that it does not wait for it again.
      { std::lock_guard<std::mutex> lock(state->mutex); }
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
