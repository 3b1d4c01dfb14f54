// What a sync of a directory reaches on the file system that holds it. On Linux, sync_directory
// (dos_file.h) syncs the whole file system (syncfs) where that is known to flush the data of every
// file too: ext2/3/4, XFS and Btrfs, told by the magic number fstatfs gives. One such sync then
// takes every file written there before. Anywhere else (FUSE and network mounts, tmpfs, other
// systems) it syncs the directory's own entries only (fsync of the directory), and a file whose
// data must be on the disk is synced by itself.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// True when a sync of this directory flushes the data of every file of its file system. The path
// is a directory prefix as the host's files hold it (with its closing backslash; an empty one is
// the current directory). The file system is asked once per directory; a directory that cannot be
// asked counts as one whose sync does not flush the files.
bool directory_sync_flushes_files(std::string_view dos_directory);
// The same for a host path.
bool host_directory_sync_flushes_files(const std::string& host);

// Test seam: the answer to give instead of asking the file system. Never set in the programs.
enum class DirectorySync { ask_file_system, flushes_files, entries_only };
void set_directory_sync(DirectorySync answer);

}  // namespace platform
