// make-sample-board DIR: writes a sample WWIV 4.xx main directory into DIR (new, or empty), to try
// the suite's programs on. The same files come out on every run.
#include <cstdio>
#include <string>
#include <string_view>

#include "tools/sample_board.h"

namespace {

constexpr const char* kUsage =
    "usage: make-sample-board DIR\n"
    "Writes a sample WWIV 4.xx main directory into DIR, which must be new or empty: CONFIG.DAT,\n"
    "DATA\\ (SUBS.DAT, the bases' index files, DIRS.DAT, CHAINS.DAT, GFILE.DAT, USER.LST) and\n"
    "MSGS\\ (message bodies and data files). Then, in DIR: ornival, halmeck, tesmik, drosti.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).starts_with('-')) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::string error;
  if (!sample::write_board(argv[1], sample::sample_board(), error)) {
    std::fprintf(stderr, "make-sample-board: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
