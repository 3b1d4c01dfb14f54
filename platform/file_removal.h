// Deleting many files at once. A removal that frees a file's blocks can wait on the disk (on a file
// system mounted with `discard`, each freed extent is discarded before unlink returns); removals
// done from a few threads wait side by side.
#pragma once

#include <span>
#include <string>

namespace platform {

// What the removals free: a file's last name frees its blocks (and may wait on the disk); a name
// of a file that keeps another frees only the entry, done under its directory's lock, where more
// threads only wait for each other.
enum class Removal { last_names, second_names };

// Deletes the files named by DOS paths. Each name is resolved, and its directory's listing told of
// the change, on the calling thread; last names are removed from up to eight threads. Where a
// test seam is set (dos_file.h), the files go one by one in order, each asked of the hook and told
// to the observer as delete_file does. True when none of the files is there afterwards (a file
// that was not there counts as deleted); errno then holds the first failure's reason otherwise.
bool delete_files(std::span<const std::string> dos_paths, Removal removal);

}  // namespace platform
