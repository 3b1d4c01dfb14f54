// File identities, with stat(2), and the clock they are stamped by.
#include "platform/file_stamp.h"

#include <sys/stat.h>
#include <time.h>

#include "platform/dos_path.h"

namespace platform {

namespace {

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

}  // namespace

FileStamp stamp_of(const struct ::stat& st) {
  FileStamp id;
  id.present = true;
  id.regular = S_ISREG(st.st_mode);
  id.size = static_cast<int64_t>(st.st_size);
#ifdef __APPLE__
  id.modified_ns = nanoseconds(st.st_mtimespec);
  id.changed_ns = nanoseconds(st.st_ctimespec);
#else
  id.modified_ns = nanoseconds(st.st_mtim);
  id.changed_ns = nanoseconds(st.st_ctim);
#endif
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.device = static_cast<uint64_t>(st.st_dev);
  return id;
}

FileStamp file_stamp(std::string_view dos_path, FileOwner* owner) {
  if (owner != nullptr) *owner = FileOwner{};
  auto host = host_path(dos_path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return FileStamp{};
  if (owner != nullptr) *owner = owner_of(st);
  return stamp_of(st);
}

uint64_t name_count(std::string_view dos_path) {
  auto host = host_path(dos_path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_nlink);
}

FileStamp name_stamp(std::string_view dos_path) {
  auto host = host_path(dos_path);
  struct stat st;
  if (!host || ::lstat(host->c_str(), &st) != 0) return FileStamp{};
  return stamp_of(st);
}

int64_t stamp_clock_ns() {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

bool stamp_too_recent(const FileStamp& stamp, int64_t now_ns) {
  // Two steps of the coarsest clock (FAT's 2 s), and a second more for the look itself.
  constexpr int64_t kMargin = int64_t{5} * 1000000000;
  return stamp.present && stamp.modified_ns >= now_ns - kMargin;
}

}  // namespace platform
