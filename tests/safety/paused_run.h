// ornival as built, in a board's directory, pausing itself (SIGSTOP) at the points that
// ORNIVAL_TEST_PAUSE names (packer/pack_points.h): the test waits until it has paused, acts on the
// board or sends it a signal, and lets it go on. Standard output and standard error go to files
// outside the board; standard input is empty.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/fixture/board.h"

namespace safetytest {

class PausedRun {
 public:
  PausedRun(const fixture::TempTree& board, const std::string& pauses);
  ~PausedRun();  // a run still going is killed
  PausedRun(const PausedRun&) = delete;
  PausedRun& operator=(const PausedRun&) = delete;

  // Waits until the run pauses (true) or ends (false).
  bool wait_paused();
  void send(int signal) const;
  // Continues a paused run.
  void resume() const;
  // Waits for the end: the exit status, or 128 + the signal that ended it; -2 when it paused.
  int wait_end();
  std::string out() const;
  std::string err() const;

 private:
  fixture::TempTree logs_;
  pid_t pid_ = -1;
  int status_ = -1;
};

// A pack of `board` killed (SIGKILL) at the point `pause`, as a kill -9 or a crash there leaves it:
// true when it paused there and the kill ended it.
bool killed_at(const fixture::TempTree& board, const std::string& pause);

}  // namespace safetytest
