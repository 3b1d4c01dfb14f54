// Running ornival as built, paused at chosen points.
#include "tests/safety/paused_run.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace safetytest {

// Forks a child that becomes ornival in the board's directory, then follows it with waitpid.
// wait_paused tells a stop from an end and keeps the result in status_ once the child is reaped.
// While status_ is -1 the pid is still the child's, so send and resume belong before that end.
PausedRun::PausedRun(const fixture::TempTree& board, const std::string& pauses) {
  std::string out = logs_.path("out").string(), err = logs_.path("err").string();
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || o < 0 || e < 0 || chdir(board.root().c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    setenv("ORNIVAL_TEST_PAUSE", pauses.c_str(), 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    // An ignored signal stays ignored across exec, so a test runner that ignores one of these
    // would otherwise pass that on to ornival.
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, SIG_DFL);
    execl(ORNIVAL_BIN, ORNIVAL_BIN, static_cast<char*>(nullptr));
    _exit(127);
  }
}

PausedRun::~PausedRun() {
  // A reaped pid may already belong to another process, so it must not be killed.
  if (status_ != -1 || pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool PausedRun::wait_paused() {
  if (status_ != -1) return false;
  int st = 0;
  if (waitpid(pid_, &st, WUNTRACED) != pid_) throw std::runtime_error("waitpid");
  if (WIFSTOPPED(st)) return true;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return false;
}

void PausedRun::send(int signal) const { kill(pid_, signal); }

void PausedRun::resume() const { kill(pid_, SIGCONT); }

int PausedRun::wait_end() {
  if (status_ == -1 && wait_paused()) return -2;
  return status_;
}

bool killed_at(const fixture::TempTree& board, const std::string& pause) {
  PausedRun cut(board, pause);
  if (!cut.wait_paused()) return false;
  // SIGKILL ends a stopped process without a SIGCONT, so no further step of the pack runs.
  cut.send(SIGKILL);
  return cut.wait_end() == 128 + SIGKILL;
}

std::string PausedRun::out() const { return fixture::text_of(logs_.read("out")); }

std::string PausedRun::err() const { return fixture::text_of(logs_.read("err")); }

}  // namespace safetytest
