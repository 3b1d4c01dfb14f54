// Files and directories named by DOS paths, on POSIX calls.
#include "platform/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "platform/dos_path.h"
#include "platform/file_flush.h"
#include "platform/file_system.h"
#include "platform/retrying.h"

namespace platform {

namespace {

FileOpHook file_op_hook = nullptr;

// False when the test seam fails this operation.
bool allowed(FileOp op) {
  if (file_op_hook == nullptr || file_op_hook(op)) return true;
  errno = EIO;
  return false;
}

FileObserver file_observer = nullptr;

// Tells the observer what an operation did when it goes out of scope, on every way out of it.
struct Reported {
  FileEvent event;
  Reported(FileOp op, int fd, std::string_view path = {}) {
    event.op = op;
    event.descriptor = fd;
    event.path = path;
  }
  ~Reported() {
    int saved = errno;  // the operation's reason stays for its caller
    if (file_observer != nullptr) file_observer(event);
    errno = saved;
  }
  bool succeeded(bool ok) {
    event.ok = ok;
    return ok;
  }
};

}  // namespace

void set_file_op_hook(FileOpHook hook) { file_op_hook = hook; }

const char* file_op_name(FileOp op) {
  static constexpr const char* kNames[kFileOpKinds] = {
      "open", "read", "write", "rename", "remove", "make_directory", "close", "sync", "link"};
  const auto k = static_cast<size_t>(op);
  return k < kFileOpKinds ? kNames[k] : "?";
}

void set_file_observer(FileObserver observer) { file_observer = observer; }

bool file_seam_set() { return file_op_hook != nullptr || file_observer != nullptr; }

bool file_op_allowed(FileOp op) { return allowed(op); }

void tell_file_observer(const FileEvent& event) {
  int saved = errno;
  if (file_observer != nullptr) file_observer(event);
  errno = saved;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    close();
    fd_ = o.fd_;
    stamp_ = o.stamp_;
    owner_ = o.owner_;
    path_ = std::move(o.path_);
    host_ = std::move(o.host_);
    failure_ = std::move(o.failure_);
    o.fd_ = -1;
  }
  return *this;
}

File::~File() { close(); }

void File::set_name(std::string dos_path, std::string host) {
  path_ = std::move(dos_path);
  host_ = std::move(host);
}

void File::set_open_failure(int error) { failed(error); }

Failure File::failed(int error) const {
  failure_ = failure_at(path_, host_, error);
  return failure_;
}

int64_t File::read_failed(int error) const {
  failed(error);
  return -1;
}

namespace {

// The whole of a buffer of `size` bytes moved by `step` (one read, pread, write or pwrite of what
// is left past `done`, made again when a signal interrupts it), until the buffer is done or a
// call moves nothing (the file's end): the bytes moved, or -1 when a call failed, its errno in
// `error`.
template <typename Step>
int64_t whole_buffer(size_t size, int& error, Step step) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = retrying([&] { return step(done); });
    if (n < 0) {
      error = errno;
      return -1;
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<int64_t>(done);
}

off_t at(int64_t offset, size_t done) {
  return static_cast<off_t>(offset + static_cast<int64_t>(done));
}

}  // namespace

int64_t File::read(std::span<uint8_t> buf) {
  if (fd_ < 0) return read_failed(EBADF);
  if (!allowed(FileOp::read)) return read_failed(EIO);
  Reported report(FileOp::read, fd_);
  int error = 0;
  const int64_t n = whole_buffer(buf.size(), error, [&](size_t done) {
    return ::read(fd_, buf.data() + done, buf.size() - done);
  });
  report.event.bytes = std::max<int64_t>(n, 0);
  if (report.succeeded(n >= 0)) return n;
  return read_failed(error);
}

int64_t File::read_at(int64_t offset, std::span<uint8_t> buf) {
  if (fd_ < 0) return read_failed(EBADF);
  if (offset < 0) return read_failed(EINVAL);
  if (!allowed(FileOp::read)) return read_failed(EIO);
  Reported report(FileOp::read, fd_);
  int error = 0;
  const int64_t n = whole_buffer(buf.size(), error, [&](size_t done) {
    return ::pread(fd_, buf.data() + done, buf.size() - done, at(offset, done));
  });
  report.event.bytes = std::max<int64_t>(n, 0);
  if (report.succeeded(n >= 0)) return n;
  return read_failed(error);
}

namespace {

// A write's failure: its errno, or ENOSPC for a write that moved nothing without an error.
int write_error(int64_t written, int error) { return written < 0 ? error : ENOSPC; }

}  // namespace

Failed File::write(std::span<const uint8_t> buf) {
  if (fd_ < 0) return failed(EBADF);
  if (!allowed(FileOp::write)) return failed(EIO);
  stamp_ = FileStamp{};  // its length and times move
  Reported report(FileOp::write, fd_);
  int error = 0;
  const int64_t n = whole_buffer(buf.size(), error, [&](size_t done) {
    return ::write(fd_, buf.data() + done, buf.size() - done);
  });
  if (report.succeeded(n == static_cast<int64_t>(buf.size()))) return {};
  return failed(write_error(n, error));
}

Failed File::write_at(int64_t offset, std::span<const uint8_t> buf) {
  if (fd_ < 0) return failed(EBADF);
  if (offset < 0) return failed(EINVAL);
  if (!allowed(FileOp::write)) return failed(EIO);
  stamp_ = FileStamp{};
  Reported report(FileOp::write, fd_);
  int error = 0;
  const int64_t n = whole_buffer(buf.size(), error, [&](size_t done) {
    return ::pwrite(fd_, buf.data() + done, buf.size() - done, at(offset, done));
  });
  if (report.succeeded(n == static_cast<int64_t>(buf.size()))) return {};
  return failed(write_error(n, error));
}

int64_t File::length() const {
  if (fd_ >= 0 && stamp_.present) return stamp_.size;
  if (fd_ < 0) return read_failed(EBADF);
  struct stat st;
  if (::fstat(fd_, &st) != 0) return read_failed(errno);
  return static_cast<int64_t>(st.st_size);
}

int64_t File::next_data(int64_t offset) const {
  if (fd_ < 0) return offset;
  const off_t at = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
  if (at >= 0) return static_cast<int64_t>(at);
  return errno == ENXIO ? -1 : offset;
}

int64_t File::next_hole(int64_t offset) const {
  const off_t at = fd_ < 0 ? -1 : ::lseek(fd_, static_cast<off_t>(offset), SEEK_HOLE);
  return at >= 0 ? static_cast<int64_t>(at) : length();
}

Failed File::sync() {
  if (fd_ < 0) return failed(EBADF);
  const bool let_through = allowed(FileOp::sync);
  Reported report(FileOp::sync, fd_);  // a sync the seam fails is told as failed (dos_file.h)
  if (!let_through) return failed(EIO);
  if (report.succeeded(::fsync(fd_) == 0)) return {};
  return failed(errno);
}

Failed File::close() {
  if (fd_ < 0) return {};
  bool ok = allowed(FileOp::close);
  Reported report(FileOp::close, fd_);
  int rc = ::close(fd_);  // the descriptor is released even when the seam fails the close
  const int error = !ok ? EIO : rc != 0 ? errno : 0;
  fd_ = -1;
  stamp_ = FileStamp{};
  if (report.succeeded(ok && rc == 0)) return {};
  return failed(error);
}

namespace {

// A file that is there is opened without its access time changing where the system lets the
// program say so (its owner, or a run with the right to act as every owner): a pack reads every
// index and data file of the board each night, and would otherwise make each a change for the
// file system to write back. Once the system refuses it (EPERM: a file of another owner), the
// program asks for it no more.
std::atomic<bool> atime_kept_refused{false};
#ifdef O_NOATIME
constexpr int kNoAtime = O_NOATIME;
#else
constexpr int kNoAtime = 0;
#endif

int open_keeping_atime(const std::string& host, int flags, mode_t create_mode) {
  if (kNoAtime != 0 && (flags & O_CREAT) == 0 &&
      !atime_kept_refused.load(std::memory_order_relaxed)) {
    const int fd = retrying([&] { return ::open(host.c_str(), flags | kNoAtime, create_mode); });
    if (fd >= 0 || errno != EPERM) return fd;
    atime_kept_refused.store(true, std::memory_order_relaxed);
  }
  return retrying([&] { return ::open(host.c_str(), flags, create_mode); });
}

// Created files get `create_mode` (narrowed by the umask); `no_follow`: a symbolic link under the
// name is not followed. `dos_path` names the file in its failures.
File open_host(std::string_view dos_path, const std::string& host, Access access,
               mode_t create_mode, bool no_follow, bool tell_listings = true,
               const FileStamp* looked = nullptr) {
  int flags = O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  switch (access) {
    case Access::read_only: flags |= O_RDONLY; break;
    case Access::read_write: flags |= O_RDWR; break;
    case Access::create_truncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Access::create_exclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  auto not_opened = [&](int error) {
    File none;
    none.set_name(std::string(dos_path), host);
    none.set_open_failure(error);
    return none;
  };
  if (!allowed(FileOp::open)) return not_opened(EIO);
  Reported report(FileOp::open, -1, host);
  report.event.access = access;
  const bool creating = (flags & O_CREAT) != 0 && tell_listings;
  if (creating) entry_changing(host);
  // Without waiting: a FIFO or a device under the name must not hold the program at its open. A
  // name created exclusively is a new regular file, so that open needs no such care.
  const bool exclusive = access == Access::create_exclusive;
  const int no_wait = exclusive ? 0 : O_NONBLOCK;
  const int fd = open_keeping_atime(host, flags | no_wait, create_mode);
  const int open_errno = fd < 0 ? errno : 0;
  if (creating) entry_changed(host, fd >= 0 ? EntryChange::added : EntryChange::unknown);
  if (fd < 0) return not_opened(open_errno);
  // The BBS's own files are regular files: a directory or a device under such a name is missing.
  bool regular = exclusive;
  FileStamp opened;
  FileOwner owner;
  if (looked != nullptr) {
    regular = true;  // as the look found it: O_NONBLOCK stays, and changes nothing for such a file
    opened = *looked;
  } else if (access == Access::read_only || access == Access::read_write) {
    struct stat st;
    const bool seen = ::fstat(fd, &st) == 0;
    if (!seen || !S_ISREG(st.st_mode)) {
      int err = seen && S_ISDIR(st.st_mode) ? EISDIR : seen ? EINVAL : errno;
      ::close(fd);
      return not_opened(err);
    }
    regular = true;
    opened = stamp_of(st);
    owner = owner_of(st);
  }
  // Reads and writes wait as usual. On a regular file O_NONBLOCK changes nothing (reads and writes
  // of a disk file never return early), so only a file that may be something else has it cleared:
  // of the status flags that F_SETFL sets (the access mode is kept), the open asked for none but
  // O_NONBLOCK, so one call with none clears it.
  if (!regular && ::fcntl(fd, F_SETFL, 0) < 0) {
    int err = errno;
    ::close(fd);
    return not_opened(err);
  }
  report.event.descriptor = fd;
  report.succeeded(fd >= 0);
  File file(fd, opened, owner);
  file.set_name(std::string(dos_path), host);
  return file;
}

// The host path of a file or directory to open, remove, rename, link, make or sync; none, with
// `error` as the call would have it, when it is too long to hold, or on a drive (or current
// drive) that nothing maps.
std::optional<std::string> host_for(std::string_view dos_path, int& error) {
  auto host = host_path(dos_path);
  if (!host) error = unresolved_error(dos_path);
  return host;
}

// The failure of a call about a DOS path that resolves to nothing.
Failure unresolved(std::string_view dos_path, int error) { return failure_at(dos_path, {}, error); }

// A File not opened because its DOS path resolves to nothing.
File unresolved_file(std::string_view dos_path, int error) {
  File none;
  none.set_name(std::string(dos_path), {});
  none.set_open_failure(error);
  return none;
}

}  // namespace

File open_host_file(const std::string& host, Access access) {
  return open_host(host, host, access, 0666, false);
}

File open_looked_at_file(std::string_view dos_path, const FileStamp& looked) {
  int error = 0;
  auto host = host_for(dos_path, error);
  return host ? open_host(dos_path, *host, Access::read_only, 0666, false, true, &looked)
              : unresolved_file(dos_path, error);
}

File open_file(std::string_view dos_path, Access access) {
  int error = 0;
  auto host = host_for(dos_path, error);
  return host ? open_host(dos_path, *host, access, 0666, false) : unresolved_file(dos_path, error);
}

File create_file_like(std::string_view dos_path, Access access, const FileOwner& like,
                      Owned& owned) {
  owned = Owned{};
  if (!like.present) return open_file(dos_path, access);
  int error = 0;
  auto host = host_for(dos_path, error);
  if (!host) return unresolved_file(dos_path, error);
  // Made for its owner alone until it is given its own, unless the create gives it that itself.
  if (access == Access::create_exclusive && creates_with_final_mode(like))
    return open_host(dos_path, *host, access, static_cast<mode_t>(like.mode), true);
  File file = open_host(dos_path, *host, access, 0600, true);
  if (file.is_open()) owned = give_owner(file, like);
  return file;
}

File create_host_file_like(std::string_view dos_path, const std::string& host,
                           const FileOwner& like, Owned& owned) {
  owned = Owned{};
  if (!like.present) return open_host(dos_path, host, Access::create_exclusive, 0666, false, false);
  if (creates_with_final_mode(like))
    return open_host(dos_path, host, Access::create_exclusive, static_cast<mode_t>(like.mode), true,
                     false);
  File file = open_host(dos_path, host, Access::create_exclusive, 0600, true, false);
  if (file.is_open()) owned = give_owner(file, like);
  return file;
}

Failed delete_file(std::string_view dos_path) {
  int error = 0;
  auto host = host_for(dos_path, error);
  if (!host) return unresolved(dos_path, error);
  if (!allowed(FileOp::remove)) return failure_at(dos_path, *host, EIO);
  Reported report(FileOp::remove, -1, *host);
  entry_changing(*host);
  const bool ok = report.succeeded(::unlink(host->c_str()) == 0);
  const int unlink_errno = ok ? 0 : errno;
  entry_changed(*host, ok ? EntryChange::removed : EntryChange::unknown);
  if (ok) return {};
  return failure_at(dos_path, *host, unlink_errno);
}

Failed delete_file_if_there(std::string_view dos_path) {
  if (!file_exists(dos_path)) return {};
  Failed failed = delete_file(dos_path);
  if (failed && !file_exists(dos_path)) return {};
  return failed;
}

namespace {

// A call about two names (a rename, a link): its failure names the old one, or the new one when
// only that one resolves to nothing.
enum class TwoNames { rename, link };
Failed two_names(TwoNames kind, std::string_view from_dos, std::string_view to_dos) {
  int error = 0;
  auto from = host_for(from_dos, error);
  if (!from) return unresolved(from_dos, error);
  auto to = host_for(to_dos, error);
  if (!to) return unresolved(to_dos, error);
  const FileOp op = kind == TwoNames::rename ? FileOp::rename : FileOp::link;
  if (!allowed(op)) return failure_at(from_dos, *from, EIO);
  Reported report(op, -1, *from);
  report.event.to = *to;
  if (kind == TwoNames::rename) entry_changing(*from);
  entry_changing(*to);
  const int rc = kind == TwoNames::rename ? ::rename(from->c_str(), to->c_str())
                                          : ::link(from->c_str(), to->c_str());
  const int call_errno = rc == 0 ? 0 : errno;
  const bool ok = report.succeeded(rc == 0);
  if (kind == TwoNames::rename)
    entry_changed(*from, ok ? EntryChange::removed : EntryChange::unknown);
  entry_changed(*to, ok ? EntryChange::added : EntryChange::unknown);
  if (ok) return {};
  return two_names_failure_at(from_dos, *from, to_dos, *to, call_errno);
}

}  // namespace

Failed rename_file(std::string_view from_dos, std::string_view to_dos) {
  return two_names(TwoNames::rename, from_dos, to_dos);
}

Failed link_file(std::string_view from_dos, std::string_view to_dos) {
  return two_names(TwoNames::link, from_dos, to_dos);
}

namespace {

// A directory made with `mode` (narrowed by the umask) and, when like is present, given its owner.
Failed make_host_directory(std::string_view dos_path, mode_t mode, const FileOwner& like,
                           Owned& owned) {
  owned = Owned{};
  int error = 0;
  auto host = host_for(dos_path, error);
  if (!host) return unresolved(dos_path, error);
  if (!allowed(FileOp::make_directory)) return failure_at(dos_path, *host, EIO);
  Reported report(FileOp::make_directory, -1, *host);
  entry_changing(*host);
  const bool ok = report.succeeded(::mkdir(host->c_str(), mode) == 0);
  const int mkdir_errno = ok ? 0 : errno;
  entry_changed(*host, ok ? EntryChange::added : EntryChange::unknown);
  if (!ok) return failure_at(dos_path, *host, mkdir_errno);
  if (!like.present) return {};
  // The directory just made, never what a symbolic link put in its place since would name.
  const int fd = retrying([&] {
    return ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  });
  if (fd < 0) {
    owned = {OwnerFailure::mode, errno};
    return {};
  }
  owned = give_descriptor_owner(fd, like);
  ::close(fd);
  return {};
}

}  // namespace

Failed make_directory(std::string_view dos_path) {
  Owned owned;
  return make_host_directory(dos_path, 0777, FileOwner{}, owned);
}

Failed make_directory_like(std::string_view dos_path, const FileOwner& like, Owned& owned) {
  return make_host_directory(dos_path, like.present ? 0700 : 0777, like, owned);
}

Failed sync_directory(std::string_view dos_path) {
  // A writeback started ahead that failed is this sync's failure (file_flush.h): a sync of the
  // same file system now would report nothing of what it lost.
  if (Failed failed = writeback_failure()) return failed;
  int error = 0;
  auto host = dos_path.empty() ? std::optional<std::string>(".") : host_for(dos_path, error);
  if (!host) return unresolved(dos_path, error);
  const bool let_through = allowed(FileOp::sync);
  Reported report(FileOp::sync, -1, *host);  // a sync the seam fails is told as failed
#ifdef __linux__
  report.event.whole_file_system = host_directory_sync_flushes_files(*host);
#endif
  if (!let_through) return failure_at(dos_path, *host, EIO);
  const int fd = retrying(
      [&] { return ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return failure_at(dos_path, *host, errno);
#ifdef __linux__
  int rc = report.event.whole_file_system ? ::syncfs(fd) : ::fsync(fd);
#else
  int rc = ::fsync(fd);
#endif
  const int sync_errno = rc == 0 ? 0 : errno;
  const bool ok = report.succeeded(rc == 0 || sync_errno == EINVAL || sync_errno == ENOTSUP);
  ::close(fd);
  if (ok) return {};
  return failure_at(dos_path, *host, sync_errno);  // the sync's reason, not the close's
}

bool is_directory(std::string_view dos_path) {
  Presence presence;
  auto host = host_path(dos_path, presence);
  if (!host || presence == Presence::missing) return false;
  // A directory whose listing is trusted needs no look of its own.
  if (is_listed_directory(*host)) return true;
  struct stat st;
  return ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Failed list_directory(std::string_view dos_directory, std::vector<std::string>& names) {
  names.clear();
  int error = 0;
  auto host =
      dos_directory.empty() ? std::optional<std::string>(".") : host_for(dos_directory, error);
  if (!host) return unresolved(dos_directory, error);
  const int fd = retrying(
      [&] { return ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return failure_at(dos_directory, *host, errno);
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    return failure_at(dos_directory, *host, err);
  }
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;  // 0 at the end of the entries
  ::closedir(dir);
  if (err == 0) return {};
  return failure_at(dos_directory, *host, err);
}

bool open_found_no_file(std::string_view dos_path, int err) {
  return err == ENOENT && host_path(dos_path) && !file_exists(dos_path);
}

bool file_readable(std::string_view dos_path) {
  auto host = host_path(dos_path);
  return host && ::faccessat(AT_FDCWD, host->c_str(), R_OK, AT_EACCESS) == 0;
}

bool file_exists(std::string_view dos_path) {
  Presence presence;
  auto host = host_path(dos_path, presence);
  if (!host) return false;
  // Resolving the path has often looked at the file already.
  if (presence != Presence::unknown) return presence == Presence::present;
  struct stat st;
  return ::lstat(host->c_str(), &st) == 0;
}

bool is_same_file(const File& f, const std::string& host) {
  struct stat open_st, named_st;
  return f.is_open() && ::fstat(f.descriptor(), &open_st) == 0 &&
         ::stat(host.c_str(), &named_st) == 0 && open_st.st_dev == named_st.st_dev &&
         open_st.st_ino == named_st.st_ino;
}

}  // namespace platform
