// Deleting many files at once. A removal that frees a file's blocks can wait on the disk (on a file
// system mounted with `discard`, each freed extent is discarded before unlink returns); removals
// done from a few threads wait side by side.
#pragma once

#include <span>
#include <string>

namespace platform {

// Deletes the files named by DOS paths. Each name is resolved, and its directory's listing told of
// the change, on the calling thread; the removals themselves run from up to eight threads. Where a
// test seam is set (dos_file.h), the files go one by one in order, each asked of the hook and told
// to the observer as delete_file does. True when none of the files is there afterwards (a file
// that was not there counts as deleted); errno then holds the first failure's reason otherwise.
bool delete_files(std::span<const std::string> dos_paths);

}  // namespace platform
