// File identities, with stat(2), and the clock they are stamped by.
#include "platform/file_stamp.h"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <time.h>

#include <mutex>
#include <utility>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace platform {

namespace {

// Turns one stat result into a value that can be compared with ==. file_stamp and name_stamp
// resolve the DOS path, look once and hand the result to stamp_of; a path that does not resolve or
// a failed call gives the default stamp, so two missing files compare equal. Times become one
// integer: 2 s and 5 ns give 2000000005.
int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + static_cast<int64_t>(t.tv_nsec);
}

// The devices whose file system file_stamp() has learnt (statfs(2)), and whether it is a local disk
// file system that stamps a write with this kernel's clock. A device not learnt counts as not one.
std::mutex devices_lock;
std::vector<std::pair<uint64_t, bool>> devices_learnt;

bool local_file_system(const std::string& host) {
  struct statfs fs;
  if (::statfs(host.c_str(), &fs) != 0) return false;
  switch (static_cast<uint64_t>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0xF2F52010:  // F2FS
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

void learn_device(uint64_t device, const std::string& host) {
  {
    std::lock_guard<std::mutex> held(devices_lock);
    for (const auto& [dev, local] : devices_learnt)
      if (dev == device) return;
  }
  const bool local = local_file_system(host);
  std::lock_guard<std::mutex> held(devices_lock);
  devices_learnt.emplace_back(device, local);
}

bool stamps_with_kernel_clock(uint64_t device) {
  std::lock_guard<std::mutex> held(devices_lock);
  for (const auto& [dev, local] : devices_learnt)
    if (dev == device) return local;
  return false;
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

FileStamp file_stamp(std::string_view dos_path, FileOwner* owner, uint64_t* names) {
  if (owner != nullptr) *owner = FileOwner{};
  if (names != nullptr) *names = 0;
  auto host = host_path(dos_path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return FileStamp{};
  if (owner != nullptr) *owner = owner_of(st);
  if (names != nullptr) *names = static_cast<uint64_t>(st.st_nlink);
  learn_device(static_cast<uint64_t>(st.st_dev), *host);
  return stamp_of(st);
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

int64_t stamp_step_bound_ns(int64_t stamp_ns) {
  constexpr int64_t kSecond = 1000000000;
  int64_t part = stamp_ns % kSecond;
  if (part < 0) part += kSecond;
  if (part == 0) return kSecond;
  int64_t twos = 1, fives = 1;
  for (int k = 0; k < 9 && part % (twos * 2) == 0; ++k) twos *= 2;
  for (int k = 0; k < 9 && part % (fives * 5) == 0; ++k) fives *= 5;
  return twos * fives;
}

namespace {

// A stamp of a local disk file system whose own digits show a clock step under 10 ms.
bool fine_local_stamp(const FileStamp& stamp) {
  constexpr int64_t kFinestCoarseStep = int64_t{10} * 1000000;
  return stamp.present && stamps_with_kernel_clock(stamp.device) &&
         stamp_step_bound_ns(stamp.modified_ns) < kFinestCoarseStep;
}

// Whether a present stamp, fine or not (fine_local_stamp), is too recent at `now_ns`.
bool too_recent(const FileStamp& stamp, bool fine, int64_t now_ns,
                StampMargin margin = StampMargin::guarded) {
  // Two steps of the coarsest clock (FAT's 2 s), and a second more for the look itself.
  constexpr int64_t kMargin = int64_t{5} * 1000000000;
  // Two ticks of the slowest kernel clock (10 ms) and a step under 10 ms, five times over.
  constexpr int64_t kLocalMargin = int64_t{100} * 1000000;
  // Three ticks of the slowest kernel clock: two for the step, one for the look.
  constexpr int64_t kTicksMargin = int64_t{30} * 1000000;
  const int64_t local = margin == StampMargin::ticks ? kTicksMargin : kLocalMargin;
  return stamp.modified_ns >= now_ns - (fine ? local : kMargin);
}

}  // namespace

bool stamp_too_recent(const FileStamp& stamp, int64_t now_ns) {
  return stamp.present && too_recent(stamp, fine_local_stamp(stamp), now_ns);
}

bool stamp_shows_every_write(const FileStamp& stamp, int64_t now_ns, StampMargin margin) {
  // Under the test seam the operations come in one order on every run (dos_file.h): a margin
  // that a run's own pace may cross (30 ms, under the sanitizers) would make its reads differ.
  if (margin == StampMargin::ticks && file_seam_set()) margin = StampMargin::guarded;
  return fine_local_stamp(stamp) && !too_recent(stamp, true, now_ns, margin);
}

}  // namespace platform
