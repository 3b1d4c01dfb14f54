// What the packer's tests share: snapshots of whole trees, running the packer in-process on the
// screen model alone, and a spy on the file-operation seam that counts operations, fails a chosen
// one and records what the status row said as the run went.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "tests/fixture/board.h"

namespace packtest {

using fixture::Bytes;

// Every regular file below the root (relative path) with its bytes.
std::map<std::string, Bytes> snapshot(const fixture::TempTree& tree);

// Starts the screen model with no output device, as the packer's in-process tests want it.
void start_quiet_screen();

// Runs the packer with the tree as the current directory; the exit status.
int pack_in_process(const fixture::TempTree& tree);

// What a row shows inside the frame (columns 16-65), without leading or trailing blanks.
std::string screen_text(int row);

// The file-operation spy. Installed for its lifetime.
class FileOpSpy {
 public:
  // Fails the fail_at'th operation of kind `fail` (1-based; 0: none).
  explicit FileOpSpy(platform::FileOp fail = platform::FileOp::open, int fail_at = 0);
  ~FileOpSpy();
  int count(platform::FileOp op) const;
  // The status row's texts, each time it had changed when a file operation began.
  const std::vector<std::string>& statuses() const;
  bool saw_status(const std::string& text) const;
};

}  // namespace packtest
