// Flushing written files and changed directories to the disk with as few flushes as the file
// systems allow: one sync of the whole file system where a directory sync flushes the data of its
// files (file_system.h), each file's and each directory's own sync elsewhere, several files at once
// from a few threads.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace platform {

// Syncs the data of existing files, named by DOS paths: each is opened again read-only and synced,
// from up to four threads at once. The test seam (dos_file.h) is asked for each sync and told of
// it in the order of `dos_paths`, on the calling thread. False when any could not be opened or
// synced; errno then holds the first failure's reason.
bool sync_files(std::span<const std::string> dos_paths);

// What must be on the disk before the next step: directories (DOS prefixes, as sync_directory
// takes them) whose entries changed, and files whose data was written.
struct FlushList {
  std::vector<std::string> directories;
  std::vector<std::string> files;
};

// Puts everything of the list on the disk: where a directory's sync flushes its file system, one
// such sync for each file system (it also takes every file of the list there); every other
// directory synced by itself, every file not so taken by sync_files. False when any sync failed,
// with its reason in errno.
bool flush(const FlushList& list);

}  // namespace platform
