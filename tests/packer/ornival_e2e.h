// Running ornival as built in a board, for the packer's end-to-end tests: in the tree, under a
// UTF-8 locale, bounded by timeout(1) so that a run that waits (an open of a FIFO, a lock) fails
// its test instead of hanging it.
#pragma once

#include <string>
#include <vector>

#include "tests/fixture/board.h"
#include "tests/fixture/run.h"

namespace packtest {

inline fixture::RunResult run_ornival(const fixture::TempTree& tree,
                                      std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"120", ORNIVAL_BIN});
  fixture::RunOptions o{.cwd = tree.root(), .env = {{"LC_ALL", "C.UTF-8"}}, .args = args};
  return fixture::run_program("/usr/bin/timeout", o);
}

}  // namespace packtest
