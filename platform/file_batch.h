// Many file operations of one kind at once, where doing them side by side saves waiting: removals
// (one that frees a file's blocks can wait on the disk: on a file system mounted with `discard`,
// each freed extent is discarded before unlink returns) and hard links (a link into one directory
// does not wait for one into another). Names are resolved, and the directory listings told of
// each change, on the calling thread; the system calls run from up to eight threads. The test
// seam (dos_file.h) sees a batch as the operations it is, in the order given, on the calling
// thread, and the batch goes the same way with it set or not: the hook is asked for every
// operation before any is made (one it refuses is not made, and fails with EIO; a hook that ends
// the process at one of them ends it before the batch), and once the threads are done the observer
// is told of each as delete_file and link_file tell it. Removals can also be made beside the
// calling thread's other work (RemovalsAside), waited for later.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/file_stamp.h"
#include "platform/helper_threads.h"

namespace platform {

// What the removals free: a file's last name frees its blocks (and may wait on the disk); a name
// of a file that keeps another frees only the entry, done under its directory's lock, where more
// threads only wait for each other.
enum class Removal { last_names, second_names };

// Deletes the files named by DOS paths; second names on the calling thread alone. Nothing when
// none of the files is there afterwards (a file that was not there counts as deleted); otherwise
// the first failure, in their order, about its file.
Failed delete_files(std::span<const std::string> dos_paths, Removal removal);

// Removals as delete_files makes them, made on a thread of their own while the calling thread goes
// on: start() resolves the names, asks the test seam's hook for each and tells the directory
// listings of the change coming, on the calling thread; wait() (or the destructor) waits for the
// removals, tells the listings and the observer of each, and gives the first failure. With the
// test seam set (dos_file.h), start() waits for them itself, so the seam sees the operations in
// one order on every run, as delete_files makes them.
struct RemovalBatch;
class RemovalsAside {
 public:
  RemovalsAside();
  ~RemovalsAside();
  RemovalsAside(const RemovalsAside&) = delete;
  RemovalsAside& operator=(const RemovalsAside&) = delete;
  void start(std::vector<std::string> dos_paths, Removal removal);
  // Nothing when every file of every batch started is gone (or none was started); else the first
  // failure of them, kept from the batch it came in.
  Failed wait();

 private:
  void keep(Failed failed);
  std::vector<std::string> paths_;
  std::unique_ptr<RemovalBatch> batch_;
  HelperTask task_;
  Failed failure_;
};

// A hard link to make: the file `from` names gets the name `to` too (DOS paths).
struct LinkRequest {
  std::string from;
  std::string to;
};
struct LinkOutcome {
  bool made = false;  // the new name was made
  // Not made: why, about the new name when a file has it (EEXIST), else the old name (failure.h,
  // two_names_failure_at). Held apart: a group keeps thousands of outcomes, nearly all made.
  std::unique_ptr<Failure> failure;
  FileStamp stamp;    // made: the new name's own stamp (lstat), looked at once after the link
};

// Makes the links, never over a file that is there; the links into one directory in their order,
// those into different directories side by side.
std::vector<LinkOutcome> link_files(std::span<const LinkRequest> links);

}  // namespace platform
