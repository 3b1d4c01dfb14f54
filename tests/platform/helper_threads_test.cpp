// The helper threads: tasks run beside the caller and are waited for, the threads are kept from one
// task to the next, they never take a stop signal, and a child made by fork() has helpers of its
// own (its parent's threads are not there).
#include <gtest/gtest.h>

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/helper_threads.h"

namespace {

size_t threads_of_this_process() {
  size_t n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') ++n;
    closedir(d);
  }
  return n;
}

TEST(HelperThreads, EveryShareIsDoneAndWaitedForOnThreadsKeptForTheNextTasks) {
  std::atomic<int> sum{0};
  for (int round = 0; round < 200; ++round) {
    platform::side_by_side(64, 4, [&](size_t k) { sum += static_cast<int>(k); });
    ASSERT_EQ(sum.load(), (round + 1) * (63 * 64 / 2)) << "round " << round;
  }
  // A task that takes a while is waited for.
  platform::HelperTask slow;
  std::atomic<bool> done{false};
  ASSERT_TRUE(slow.start([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    done = true;
  }));
  EXPECT_TRUE(slow.running());
  slow.wait();
  EXPECT_TRUE(done.load());
  EXPECT_FALSE(slow.running());
  // 200 rounds of three helpers each, and one more task: a few threads, not hundreds.
  EXPECT_LE(threads_of_this_process(), 1u + 8u);
}

TEST(HelperThreads, AHelperNeverTakesAStopSignal) {
  platform::HelperTask task;
  std::atomic<int> blocked{-1};
  ASSERT_TRUE(task.start([&] {
    sigset_t now;
    pthread_sigmask(SIG_BLOCK, nullptr, &now);
    blocked = sigismember(&now, SIGINT) == 1 && sigismember(&now, SIGTERM) == 1 &&
              sigismember(&now, SIGHUP) == 1;
  }));
  task.wait();
  EXPECT_EQ(blocked.load(), 1);
}

TEST(HelperThreads, AChildOfForkRunsItsTasksOnHelpersOfItsOwn) {
  // The parent's helpers are there, idle, when the child is made.
  platform::side_by_side(16, 4, [](size_t) {});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::atomic<int> sum{0};
    platform::side_by_side(16, 4, [&](size_t k) { sum += static_cast<int>(k); });
    platform::HelperTask task;
    bool ran = false;
    if (task.start([&] { ran = true; })) task.wait();
    _exit(sum.load() == 120 && ran ? 0 : 1);
  }
  int status = 0;
  // A child that waits for a helper that is not there never ends: it is given a few seconds.
  for (int k = 0; k < 500 && waitpid(child, &status, WNOHANG) == 0; ++k)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (waitpid(child, &status, WNOHANG) == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the child waited for its parent's helpers";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
