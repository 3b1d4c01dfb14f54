// Files and directories named by DOS paths, on POSIX calls.
#include "platform/dos_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_path.h"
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
    o.fd_ = -1;
  }
  return *this;
}

File::~File() { close(); }

namespace {

// The whole of a buffer of `size` bytes moved by `step` (one read, pread, write or pwrite of what
// is left past `done`, made again when a signal interrupts it), until the buffer is done or a
// call moves nothing (the file's end): the bytes moved, or -1 when a call failed.
template <typename Step>
int64_t whole_buffer(size_t size, Step step) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = retrying([&] { return step(done); });
    if (n < 0) return -1;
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
  if (fd_ < 0 || !allowed(FileOp::read)) return -1;
  Reported report(FileOp::read, fd_);
  const int64_t n = whole_buffer(
      buf.size(), [&](size_t done) { return ::read(fd_, buf.data() + done, buf.size() - done); });
  report.succeeded(n >= 0);
  return n;
}

int64_t File::read_at(int64_t offset, std::span<uint8_t> buf) {
  if (fd_ < 0 || offset < 0 || !allowed(FileOp::read)) return -1;
  Reported report(FileOp::read, fd_);
  const int64_t n = whole_buffer(buf.size(), [&](size_t done) {
    return ::pread(fd_, buf.data() + done, buf.size() - done, at(offset, done));
  });
  report.succeeded(n >= 0);
  return n;
}

bool File::write(std::span<const uint8_t> buf) {
  if (fd_ < 0 || !allowed(FileOp::write)) return false;
  stamp_ = FileStamp{};  // its length and times move
  Reported report(FileOp::write, fd_);
  return report.succeeded(whole_buffer(buf.size(), [&](size_t done) {
                            return ::write(fd_, buf.data() + done, buf.size() - done);
                          }) == static_cast<int64_t>(buf.size()));
}

bool File::write_at(int64_t offset, std::span<const uint8_t> buf) {
  if (fd_ < 0 || offset < 0 || !allowed(FileOp::write)) return false;
  stamp_ = FileStamp{};
  Reported report(FileOp::write, fd_);
  return report.succeeded(whole_buffer(buf.size(), [&](size_t done) {
                            return ::pwrite(fd_, buf.data() + done, buf.size() - done,
                                            at(offset, done));
                          }) == static_cast<int64_t>(buf.size()));
}

int64_t File::length() const {
  if (fd_ >= 0 && stamp_.present) return stamp_.size;
  struct stat st;
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool File::sync() {
  if (fd_ < 0 || !allowed(FileOp::sync)) return false;
  Reported report(FileOp::sync, fd_);
  return report.succeeded(::fsync(fd_) == 0);
}

bool File::close() {
  if (fd_ < 0) return true;
  bool ok = allowed(FileOp::close);
  Reported report(FileOp::close, fd_);
  int rc = ::close(fd_);  // the descriptor is released even when the seam fails the close
  fd_ = -1;
  stamp_ = FileStamp{};
  return report.succeeded(ok && rc == 0);
}

namespace {

// Created files get `create_mode` (narrowed by the umask); `no_follow`: a symbolic link under the
// name is not followed.
File open_host(const std::string& host, Access access, mode_t create_mode, bool no_follow) {
  int flags = O_CLOEXEC | (no_follow ? O_NOFOLLOW : 0);
  switch (access) {
    case Access::read_only: flags |= O_RDONLY; break;
    case Access::read_write: flags |= O_RDWR; break;
    case Access::create_truncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Access::create_exclusive: flags |= O_RDWR | O_CREAT | O_EXCL; break;
  }
  if (!allowed(FileOp::open)) return File();
  Reported report(FileOp::open, -1, host);
  report.event.access = access;
  const bool creating = (flags & O_CREAT) != 0;
  if (creating) entry_changing(host);
  // Without waiting: a FIFO or a device under the name must not hold the program at its open. A
  // name created exclusively is a new regular file, so that open needs no such care.
  const bool exclusive = access == Access::create_exclusive;
  const int no_wait = exclusive ? 0 : O_NONBLOCK;
  const int fd = retrying([&] { return ::open(host.c_str(), flags | no_wait, create_mode); });
  if (creating) entry_changed(host, fd >= 0 ? EntryChange::added : EntryChange::unknown);
  if (fd < 0) return File();
  // The BBS's own files are regular files: a directory or a device under such a name is missing.
  bool regular = exclusive;
  FileStamp opened;
  FileOwner owner;
  if (access == Access::read_only || access == Access::read_write) {
    struct stat st;
    const bool seen = ::fstat(fd, &st) == 0;
    if (!seen || !S_ISREG(st.st_mode)) {
      int err = seen && S_ISDIR(st.st_mode) ? EISDIR : seen ? EINVAL : errno;
      ::close(fd);
      errno = err;
      return File();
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
    errno = err;
    return File();
  }
  report.event.descriptor = fd;
  report.succeeded(fd >= 0);
  return File(fd, opened, owner);
}

// The host path of a file or directory to open, remove, rename, link, make or sync; none (errno
// set, as the call would have it) when it is too long to hold, or on a drive (or current drive)
// that nothing maps.
std::optional<std::string> host_for(std::string_view dos_path) {
  auto host = host_path(dos_path);
  if (!host) errno = dos_path.size() > kMaxDosPath ? ENAMETOOLONG : ENOENT;
  return host;
}

}  // namespace

File open_host_file(const std::string& host, Access access) {
  return open_host(host, access, 0666, false);
}

File open_file(std::string_view dos_path, Access access) {
  auto host = host_for(dos_path);
  return host ? open_host_file(*host, access) : File();
}

File create_file_like(std::string_view dos_path, Access access, const FileOwner& like,
                      Owned& owned) {
  owned = Owned{};
  if (!like.present) return open_file(dos_path, access);
  auto host = host_for(dos_path);
  if (!host) return File();
  File file = open_host(*host, access, 0600, true);
  if (file.is_open()) owned = give_owner(file, like);
  return file;
}

bool delete_file(std::string_view dos_path) {
  auto host = host_for(dos_path);
  if (!host || !allowed(FileOp::remove)) return false;
  Reported report(FileOp::remove, -1, *host);
  entry_changing(*host);
  bool ok = report.succeeded(::unlink(host->c_str()) == 0);
  entry_changed(*host, ok ? EntryChange::removed : EntryChange::unknown);
  return ok;
}

bool delete_file_if_there(std::string_view dos_path) {
  if (!file_exists(dos_path) || delete_file(dos_path)) return true;
  const int reason = errno;
  if (!file_exists(dos_path)) return true;
  errno = reason;
  return false;
}

bool rename_file(std::string_view from_dos, std::string_view to_dos) {
  auto from = host_for(from_dos);
  auto to = from ? host_for(to_dos) : std::nullopt;
  if (!from || !to || !allowed(FileOp::rename)) return false;
  Reported report(FileOp::rename, -1, *from);
  report.event.to = *to;
  entry_changing(*from);
  entry_changing(*to);
  bool ok = report.succeeded(::rename(from->c_str(), to->c_str()) == 0);
  entry_changed(*from, ok ? EntryChange::removed : EntryChange::unknown);
  entry_changed(*to, ok ? EntryChange::added : EntryChange::unknown);
  return ok;
}

bool link_file(std::string_view from_dos, std::string_view to_dos) {
  auto from = host_for(from_dos);
  auto to = from ? host_for(to_dos) : std::nullopt;
  if (!from || !to || !allowed(FileOp::link)) return false;
  Reported report(FileOp::link, -1, *from);
  report.event.to = *to;
  entry_changing(*to);
  bool ok = report.succeeded(::link(from->c_str(), to->c_str()) == 0);
  entry_changed(*to, ok ? EntryChange::added : EntryChange::unknown);
  return ok;
}

namespace {

// A directory made with `mode` (narrowed by the umask) and, when like is present, given its owner.
bool make_host_directory(std::string_view dos_path, mode_t mode, const FileOwner& like,
                         Owned& owned) {
  owned = Owned{};
  auto host = host_for(dos_path);
  if (!host || !allowed(FileOp::make_directory)) return false;
  Reported report(FileOp::make_directory, -1, *host);
  entry_changing(*host);
  bool ok = report.succeeded(::mkdir(host->c_str(), mode) == 0);
  entry_changed(*host, ok ? EntryChange::added : EntryChange::unknown);
  if (!ok || !like.present) return ok;
  // The directory just made, never what a symbolic link put in its place since would name.
  const int fd = retrying([&] {
    return ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  });
  if (fd < 0) {
    owned = {OwnerFailure::mode, errno};
    return ok;
  }
  owned = give_descriptor_owner(fd, like);
  ::close(fd);
  return ok;
}

}  // namespace

bool make_directory(std::string_view dos_path) {
  Owned owned;
  return make_host_directory(dos_path, 0777, FileOwner{}, owned);
}

bool make_directory_like(std::string_view dos_path, const FileOwner& like, Owned& owned) {
  return make_host_directory(dos_path, like.present ? 0700 : 0777, like, owned);
}

bool sync_directory(std::string_view dos_path) {
  auto host = dos_path.empty() ? std::optional<std::string>(".") : host_for(dos_path);
  if (!host || !allowed(FileOp::sync)) return false;
  Reported report(FileOp::sync, -1, *host);
  const int fd = retrying(
      [&] { return ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return false;
#ifdef __linux__
  report.event.whole_file_system = host_directory_sync_flushes_files(*host);
  int rc = report.event.whole_file_system ? ::syncfs(fd) : ::fsync(fd);
#else
  int rc = ::fsync(fd);
#endif
  const int sync_errno = rc == 0 ? 0 : errno;
  bool ok = report.succeeded(rc == 0 || sync_errno == EINVAL || sync_errno == ENOTSUP);
  ::close(fd);
  if (!ok) errno = sync_errno;  // the sync's reason, not the close's, stays for the caller
  return ok;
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

bool list_directory(std::string_view dos_directory, std::vector<std::string>& names) {
  names.clear();
  auto host = dos_directory.empty() ? std::optional<std::string>(".") : host_path(dos_directory);
  if (!host) {
    errno = dos_directory.size() > kMaxDosPath ? ENAMETOOLONG : ENOENT;
    return false;
  }
  const int fd = retrying(
      [&] { return ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  errno = 0;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  const int err = errno;  // 0 at the end of the entries
  ::closedir(dir);
  errno = err;
  return err == 0;
}

bool open_found_no_file(std::string_view dos_path, int err) {
  return err == ENOENT && host_path(dos_path) && !file_exists(dos_path);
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
