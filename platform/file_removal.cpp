// Deleting many files at once (file_removal.h): names resolved on the calling thread, unlink(2)
// from a few threads.
#include "platform/file_removal.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>
#include <vector>

#include "platform/dos_file.h"
#include "platform/dos_path.h"

namespace platform {

namespace {

// Removes a batch in three passes: paths are resolved on the calling thread, the unlinks are
// shared among threads, and the outcomes are reported in order after the join. With the file seam
// set, files go one by one through delete_file instead.
constexpr size_t kRemovalThreads = 8;
// Fewer files than this a thread does not pay for.
constexpr size_t kFilesPerThread = 4;

}  // namespace

bool delete_files(std::span<const std::string> dos_paths, Removal removal) {
  bool ok = true;
  int first_errno = 0;
  auto failed = [&](int err) {
    if (ok) first_errno = err;
    ok = false;
  };
  if (file_seam_set()) {
    for (const std::string& path : dos_paths) {
      if (!file_exists(path) || delete_file(path)) continue;
      // Saved now because the file_exists call below may change errno.
      const int reason = errno;
      if (file_exists(path)) failed(reason);
    }
    if (!ok) errno = first_errno;
    return ok;
  }
  std::vector<std::string> hosts;
  hosts.reserve(dos_paths.size());
  for (const std::string& path : dos_paths) {
    Presence presence;
    // Cleared so that an old value is not taken for host_path's reason.
    errno = 0;
    std::optional<std::string> host = host_path(path, presence);
    if (!host) {
      failed(errno != 0 ? errno : ENOENT);
      continue;
    }
    if (presence == Presence::missing) continue;
    hosts.push_back(std::move(*host));
  }
  const size_t n = hosts.size();
  std::vector<int> reasons(n, 0);
  for (const std::string& host : hosts) entry_changing(host);
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to one thread, so each slot of `reasons` has a single
    // writer and needs no lock.
    for (size_t k = next++; k < n; k = next++)
      if (::unlink(hosts[k].c_str()) != 0 && errno != ENOENT) reasons[k] = errno;
  };
  std::vector<std::thread> helpers;
  // 20 files give 5 threads, four helpers and the caller; 3 files give 0, and the caller still
  // does them all.
  const size_t threads =
      removal == Removal::second_names ? 1 : std::min(kRemovalThreads, n / kFilesPerThread);
  for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
  work();
  for (std::thread& t : helpers) t.join();
  for (size_t k = 0; k < n; ++k) {
    entry_changed(hosts[k], reasons[k] == 0 ? EntryChange::removed : EntryChange::unknown);
    if (reasons[k] != 0) failed(reasons[k]);
  }
  if (!ok) errno = first_errno;
  return ok;
}

}  // namespace platform
