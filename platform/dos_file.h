// Files named by DOS paths: the opens the programs use on the BBS's files, reading and writing
// whole buffers, length, and the directory operations. Every name goes through host_path() at the
// moment of the call. A File closes itself when it goes out of scope; close() reports the result.
// Every call that can fail gives its failure (failure.h) made right after the system call: the
// DOS path it was about, its host path and the system's reason, so that no caller reads errno.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"
#include "platform/file_owner.h"
#include "platform/file_stamp.h"

namespace platform {

enum class Access {
  read_only,         // existing file, read access
  read_write,        // existing file, read and write access; a file that cannot be written is missing
  create_truncate,   // created if missing, emptied if present; read and write access
  create_exclusive,  // created; fails when the name exists already
};

class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(int fd, const FileStamp& opened, const FileOwner& owner = {})
      : fd_(fd), stamp_(opened), owner_(owner) {}
  File(File&& o) noexcept
      : fd_(o.fd_), stamp_(o.stamp_), owner_(o.owner_), path_(std::move(o.path_)),
        host_(std::move(o.host_)), failure_(std::move(o.failure_)) {
    o.fd_ = -1;
  }
  File& operator=(File&& o) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const { return fd_ >= 0; }
  int descriptor() const { return fd_; }

  // Reads until `buf` is full or the file ends; the bytes read, or -1 on a read error (failure()
  // then says why).
  int64_t read(std::span<uint8_t> buf);
  // Reads at `offset` without moving the file position; the bytes read, or -1.
  int64_t read_at(int64_t offset, std::span<uint8_t> buf);
  // Writes all of `buf`; its failure when any of it could not be written (a write that moved
  // nothing without an error: ENOSPC).
  Failed write(std::span<const uint8_t> buf);
  // Writes all of `buf` at `offset` without moving the file position.
  Failed write_at(int64_t offset, std::span<const uint8_t> buf);
  // The file's length in bytes, or -1 (failure() then says why): as its open found it while
  // nothing has been written through this File, asked of the system otherwise.
  int64_t length() const;
  // Where the file's first bytes at or after `offset` that are not a hole lie (lseek SEEK_DATA):
  // `offset` itself where the file system cannot tell (every byte may be data), -1 when only a
  // hole follows it. A hole reads as zeros: what it holds need not be read to be known.
  int64_t next_data(int64_t offset) const;
  // Where the first hole at or after `offset` starts (lseek SEEK_HOLE): the file's end where it
  // has none there, or where the file system cannot tell.
  int64_t next_hole(int64_t offset) const;
  // The file as its open found it (read_only and read_write opens, which look at it anyway to
  // tell a regular file); not present for a created file.
  const FileStamp& opened_stamp() const { return stamp_; }
  // Its owner, group and mode as that open found them (file_owner.h); not present for a created
  // file.
  const FileOwner& opened_owner() const { return owner_; }
  // Forces the written data to the disk. A sync that fails is final: the system may have dropped
  // the data it could not write, and a later sync would not write it again.
  Failed sync();
  // Closes the file; its failure when the close failed. A closed File may be closed again.
  Failed close();
  // Why the last call on it that failed did (its open, when it is not open; a read or length()
  // that gave -1): the file as it was opened (its DOS path and host path) and the system's reason.
  const Failure& failure() const { return failure_; }
  // For the opens: the name it was opened by (a DOS path, or the host path for open_host_file),
  // which its failures name, and why an open failed.
  void set_name(std::string dos_path, std::string host);
  void set_open_failure(int error);

 private:
  Failure failed(int error) const;  // kept as failure_, and returned
  int64_t read_failed(int error) const;  // kept as failure_; -1

  int fd_ = -1;
  FileStamp stamp_;  // present: as the open found it, and nothing written since
  FileOwner owner_;  // present: as the open found it
  std::string path_, host_;  // as set_name gave them
  mutable Failure failure_;  // a length() asked of the system may fail too
};

// Opens a DOS path; the File is not open when the path cannot be resolved or opened (its failure()
// says why: the system's reason, ENAMETOOLONG or ENOENT for a path that resolves to nothing). An
// open never
// waits (a FIFO or a device under the name does not hold it); read_only and read_write open only
// regular files: anything else under the name fails (EISDIR for a directory, EINVAL otherwise).
File open_file(std::string_view dos_path, Access access);
// Opens a host path (already resolved) in the same way.
File open_host_file(const std::string& host, Access access);
// Opens for reading a file that a look just made (file_stamp) found a regular file, without
// looking at it again: its opened_stamp() is that look's, its owner not known. A name that was
// replaced since (by anything that is not a regular file, whose reads then fail or come short,
// or by another file) is found by the next look at it, which compares the stamps.
File open_looked_at_file(std::string_view dos_path, const FileStamp& looked);
// Creates a file as open_file does (create_truncate or create_exclusive), for the owner, group and
// mode of `like` (file_owner.h): made with access for its owner alone, then given like's owner and
// group where they differ and like's mode, so that it is never more open than like meanwhile and
// the umask never narrows it; a file created exclusively that the create itself gives like's
// owner, group and mode (creates_with_final_mode, file_owner.h) is created with that mode, and no
// more is done. A symbolic link under the name is never followed (the create fails).
// `owned` says how giving the owner went; a file whose owner was refused is open all the same.
// With like not present, the same as open_file.
File create_file_like(std::string_view dos_path, Access access, const FileOwner& like,
                      Owned& owned);
// For a create made on a thread of its own: create_file_like's exclusive create of a file whose
// host path the caller has resolved, the directory listings (dos_path.h) left for the caller to
// tell on its own thread (they are the calling thread's alone). The test seam is asked and told
// on the thread that makes the call.
File create_host_file_like(std::string_view dos_path, const std::string& host,
                           const FileOwner& like, Owned& owned);

// The operations on names below give their failure, about the name they were given (for a rename
// or a link, the name whose call failed: the old one, or the new one when the old one resolves);
// a path that resolves to nothing gives the one open_file gives it (ENAMETOOLONG past 80
// characters, else ENOENT).
Failed delete_file(std::string_view dos_path);
// Deletes a file where there is one; nothing when none is there afterwards (a file that was not
// there counts as deleted), else the removal's failure.
Failed delete_file_if_there(std::string_view dos_path);
// Renames in one step: an existing file under the new name is replaced.
Failed rename_file(std::string_view from_dos, std::string_view to_dos);
// Gives an existing file a second name (a hard link): both names then hold the same bytes, and
// removing either frees nothing while the other stays. Fails where the file system keeps no links
// (FAT, NTFS through most drivers), across devices, at the file's link limit, or when the new
// name is taken: the caller then copies instead.
Failed link_file(std::string_view from_dos, std::string_view to_dos);
Failed make_directory(std::string_view dos_path);
// Creates a directory as make_directory does, for the owner, group and mode of `like`, in the same
// way as create_file_like (nothing when it was created, whatever `owned` says).
Failed make_directory_like(std::string_view dos_path, const FileOwner& like, Owned& owned);
// Forces a directory's entries (files created, renamed or deleted in it) to the disk. The path is
// a directory prefix as the host's files hold it, with its closing backslash; an empty one is the
// current directory. A file system that cannot sync a directory counts as done. Where
// directory_sync_flushes_files (file_system.h) holds, the whole file system is synced with it
// (file_flush.h); elsewhere only the directory's entries. A failed sync is final (File::sync).
Failed sync_directory(std::string_view dos_path);
bool is_directory(std::string_view dos_path);
// The names in a directory (a prefix as the host's files hold it, with its closing backslash; an
// empty one is the current directory), without "." and "..", in no set order; its failure when it
// cannot be read. The directory is opened for reading only.
Failed list_directory(std::string_view dos_directory, std::vector<std::string>& names);
bool file_exists(std::string_view dos_path);
// Whether the program, with its rights as they are now (the effective ones), may read the file a
// DOS path names, as an open for reading would find it (faccessat(2)); false when it is not there.
bool file_readable(std::string_view dos_path);
// After an open of `dos_path` failed with `err`: true when the file is missing (the name resolves
// and nothing is there); false when the path cannot be addressed (too long, on a drive nothing
// maps) or something is there that could not be opened (a FIFO, a directory, no permission).
bool open_found_no_file(std::string_view dos_path, int err);
// True when the host path names the very file that `f` has open (the same file through any name
// or link).
bool is_same_file(const File& f, const std::string& host);

// Test seam: every file operation of these kinds asks the hook first, when one is set; a hook that
// returns false makes that operation fail as the system call would (EIO). Tests use it to fail
// the Nth operation of a kind, or to end the process at a chosen point. Never set in the programs.
enum class FileOp { open, read, write, rename, remove, make_directory, close, sync, link };
inline constexpr int kFileOpKinds = 9;
// The kind's name as the tests print it ("make_directory").
const char* file_op_name(FileOp op);
using FileOpHook = bool (*)(FileOp op);
void set_file_op_hook(FileOpHook hook);

// Test seam: every operation that the hook let through is told to the observer, when one is set,
// once its system calls are done; so is a sync that the hook failed, as a failed sync (a failed
// sync may have lost what it was to put on the disk: the model of a power cut must know whose).
// Tests use it to follow what each operation did to which file (a model of what a power cut would
// leave). Never set in the programs.
struct FileEvent {
  FileOp op = FileOp::open;
  bool ok = false;                    // the operation succeeded
  int descriptor = -1;                // the file's descriptor (open: the new one); -1 for names
  std::string_view path;              // open, remove, make_directory, sync of a directory: the
                                      // host path; rename, link: the old name
  std::string_view to;                // rename, link: the new name
  Access access = Access::read_only;  // open
  bool whole_file_system = false;     // sync of a directory: done by syncing its file system
  int64_t bytes = 0;                  // read: the bytes it read
};
using FileObserver = void (*)(const FileEvent& event);
void set_file_observer(FileObserver observer);

// The seam for file operations done outside this file's calls: asks the hook whether the operation
// may go ahead (false: errno is EIO), and tells the observer what it did. The operations done
// several at once from helper threads (file_flush.h's syncs, file_batch.h's removals and links) go
// the same way with the seam set or not: on the calling thread, the hook is asked for each of them
// in order before any of them is made, and the observer told of each in the same order once all
// are done. A hook that ends the process at one of them so ends it before the whole batch.
bool file_op_allowed(FileOp op);
// Whether a hook or an observer is set: work done beside the calling thread is then waited for as
// it is started, so that the operations come in one order on every run.
bool file_seam_set();
void tell_file_observer(const FileEvent& event);

}  // namespace platform
