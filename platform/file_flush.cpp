// Flushing files and directories with few flushes (file_flush.h): the file systems told apart by
// their device numbers, and the files synced from a few threads.
#include "platform/file_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_system.h"
#include "platform/helper_threads.h"
#include "platform/retrying.h"

namespace platform {

namespace {

constexpr size_t kSyncThreads = 4;

// The device that holds a DOS path (a directory prefix or a file), when it can be told.
std::optional<dev_t> device_of(std::string_view dos_path) {
  auto host = dos_path.empty() ? std::optional<std::string>(".") : host_path(dos_path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// The writeback started ahead (start_writeback): its task on a helper thread, the directory it
// was started through, and the reason of a sync that failed, left for the next flush to give (the
// failure is made on the thread that gives it). The task is waited for before the program ends.
struct Writeback {
  std::mutex mutex;
  HelperTask task;
  int error = 0;         // under mutex: the first failed sync's errno, not yet given
  std::string dos, host; // of that sync
};
Writeback writeback;

}  // namespace

Failed writeback_failure() {
  writeback.task.wait();
  std::lock_guard<std::mutex> lock(writeback.mutex);
  if (writeback.error == 0) return {};
  return failure_at(writeback.dos, writeback.host, std::exchange(writeback.error, 0));
}

void start_writeback(std::string_view dos_directory) {
#ifdef __linux__
  if (file_seam_set() || !directory_sync_flushes_files(dos_directory)) return;
  if (writeback.task.running()) return;
  {
    std::lock_guard<std::mutex> lock(writeback.mutex);
    if (writeback.error != 0) return;
  }
  writeback.task.wait();  // done: what it leaves is taken
  auto host = dos_directory.empty() ? std::optional<std::string>(".") : host_path(dos_directory);
  if (!host) return;
  const int fd = ::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  {
    std::lock_guard<std::mutex> lock(writeback.mutex);
    writeback.dos = std::string(dos_directory);
    writeback.host = *host;
  }
  const bool started = writeback.task.start([fd] {
    const int rc = ::syncfs(fd);
    const int error = rc == 0 ? 0 : errno;
    ::close(fd);
    std::lock_guard<std::mutex> lock(writeback.mutex);
    if (error != EINVAL && error != ENOTSUP) writeback.error = error;
  });
  if (!started) ::close(fd);
#else
  (void)dos_directory;
#endif
}

Failed sync_files(std::span<const std::string> dos_paths) {
  const size_t n = dos_paths.size();
  std::vector<File> files;
  files.reserve(n);
  std::vector<char> allowed(n, 0), done(n, 0);
  std::vector<int> reasons(n, 0);
  Failed first;
  auto failed = [&](Failure failure) {
    if (!first) first = std::move(failure);
  };
  for (size_t k = 0; k < n; ++k) {
    files.push_back(open_file(dos_paths[k], Access::read_only));
    if (!files[k].is_open()) {
      failed(files[k].failure());
      continue;
    }
    allowed[k] = file_op_allowed(FileOp::sync) ? 1 : 0;
    if (!allowed[k]) failed(failure_at(dos_paths[k], EIO));
  }
  const size_t syncing = static_cast<size_t>(std::count(allowed.begin(), allowed.end(), 1));
  side_by_side(n, std::min(kSyncThreads, syncing), [&](size_t k) {
    if (!allowed[k]) return;
    const int rc = retrying([&] { return ::fsync(files[k].descriptor()); });
    done[k] = rc == 0 ? 1 : 0;
    reasons[k] = rc == 0 ? 0 : errno;
  });
  for (size_t k = 0; k < n; ++k) {
    if (!files[k].is_open()) continue;
    // A sync the seam failed is told as a failed one (dos_file.h).
    FileEvent event;
    event.op = FileOp::sync;
    event.ok = done[k] != 0;
    event.descriptor = files[k].descriptor();
    tell_file_observer(event);
    if (allowed[k] && !done[k]) failed(failure_at(dos_paths[k], reasons[k]));
  }
  for (File& f : files)
    if (Failed closing = f.close()) failed(std::move(*closing));
  return first;
}

void add_to(FlushList& all, const FlushList& list) {
  for (const std::string& dir : list.directories)
    if (std::find(all.directories.begin(), all.directories.end(), dir) == all.directories.end())
      all.directories.push_back(dir);
  for (const std::string& file : list.files)
    if (std::find(all.files.begin(), all.files.end(), file) == all.files.end())
      all.files.push_back(file);
}

Failed flush(const FlushList& list) {
  // A writeback started ahead that failed is this flush's failure (it is final).
  if (Failed failure = writeback_failure()) return failure;
  // The first sync that fails ends the flush: it is final, and nothing synced after it could
  // say more (a sync of the same file system again would succeed, and prove nothing).
  // The file systems synced whole, by their devices.
  std::vector<dev_t> synced;
  std::vector<const std::string*> entries_only;
  for (const std::string& dir : list.directories) {
    if (!directory_sync_flushes_files(dir)) {
      entries_only.push_back(&dir);
      continue;
    }
    std::optional<dev_t> device = device_of(dir);
    if (device && std::find(synced.begin(), synced.end(), *device) != synced.end()) continue;
    if (Failed failure = sync_directory(dir)) return failure;
    if (device) synced.push_back(*device);
  }
  // A file is taken by a sync of its whole file system; with none synced so, it is synced itself.
  std::vector<std::string> files;
  for (const std::string& file : list.files) {
    std::optional<dev_t> device = synced.empty() ? std::nullopt : device_of(file);
    bool taken = device && std::find(synced.begin(), synced.end(), *device) != synced.end();
    if (!taken) files.push_back(file);
  }
  if (!files.empty())
    if (Failed failure = sync_files(files)) return failure;
  for (const std::string* dir : entries_only)
    if (Failed failure = sync_directory(*dir)) return failure;
  return {};
}

}  // namespace platform
