// What a sync of a directory reaches on the file system that holds it; how flushes use the answer
// is told in file_flush.h.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when a sync of this directory flushes the data of every file of its file system; false when
// that cannot be asked. The path is a directory prefix as the host's files hold it (with its
// closing backslash; an empty one is the current directory); each directory is asked once.
bool directory_sync_flushes_files(std::string_view dos_directory);
// The same for a host path.
bool host_directory_sync_flushes_files(const std::string& host);

// Test seam: the answer to give instead of asking the file system. Never set in the programs.
enum class DirectorySync { ask_file_system, flushes_files, entries_only };
void set_directory_sync(DirectorySync answer);

}  // namespace platform
