// Flushing written files and changed directories to the disk with as few flushes as the file
// systems allow. Every flush of several files and directories (a FlushList: a group's flushes, an
// undo's, a finish's) is made here, by the one rule below.
//
// Where a directory sync flushes the whole file system (directory_sync_flushes_files,
// file_system.h: on Linux, ext2/3/4, XFS and Btrfs), sync_directory (dos_file.h) is one syncfs,
// which writes out the data of every file there and commits every directory entry: one such sync
// for each file system takes everything of the list on it. Anywhere else (FUSE and network mounts,
// tmpfs, other systems) a directory's sync is an fsync of its own entries only, so each file is
// synced by itself, several at once from a few threads (sync_files), then each directory. A
// directory whose file system cannot be asked is taken to be of this second kind.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace platform {

// Syncs the data of existing files, named by DOS paths: each is opened again read-only and synced,
// from up to four threads at once. The test seam (dos_file.h) is asked for each sync and told of
// it in the order of `dos_paths`, on the calling thread. The first failure (in that order) when
// any could not be opened or synced, about that file.
Failed sync_files(std::span<const std::string> dos_paths);

// What must be on the disk before the next step: directories (DOS prefixes, as sync_directory
// takes them) whose entries changed, and files whose data was written.
struct FlushList {
  std::vector<std::string> directories;
  std::vector<std::string> files;
  bool empty() const { return directories.empty() && files.empty(); }
};
// Adds to `all` the directories and files of `list` that it does not hold yet.
void add_to(FlushList& all, const FlushList& list);

// Puts everything of the list on the disk, as above: one sync for each file system synced whole
// (told apart by their devices), every file not so taken by sync_files, then every other
// directory by itself. The first sync that fails ends it, and is its failure, about the file or
// directory whose sync it was (a file system synced whole: the directory it was synced through).
// A failed flush is final: what it was to put on the disk may be lost, though a later flush would
// succeed, so no caller flushes it again to decide anything.
Failed flush(const FlushList& list);

// Writeback started ahead of a flush: the data written so far on the file system of a directory
// (a DOS prefix) sent to the disk on a thread of its own while the caller goes on writing, so
// that the flush that must follow has less left to wait for. It decides nothing and puts nothing
// on the disk for a later step to rely on: the flush still does that. A sync of the whole file
// system (syncfs) on a descriptor of its own, at most one at a time (none is started while one is
// running); only where a directory sync flushes the whole file system, and never while the test
// seam is set (dos_file.h), whose sweeps see every sync. A writeback that fails is a failed flush
// (final): the next flush, or the next sync of a directory (sync_directory, dos_file.h), gives its
// failure, about the directory, before it syncs anything.
void start_writeback(std::string_view dos_directory);
// The writeback started ahead, waited for: its failure, given once (none when it succeeded, or
// none was started).
Failed writeback_failure();

}  // namespace platform
