// Many removals or links at once (file_batch.h): names resolved, and the test seam asked and told,
// on the calling thread; unlink(2) and link(2) from a few threads, removals also beside the
// calling thread's other work.
#include "platform/file_batch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/helper_threads.h"

namespace platform {

namespace {

constexpr size_t kThreads = 8;
// Fewer operations than this a thread does not pay for.
constexpr size_t kOpsPerThread = 4;

// The threads that `ops` operations pay for: at least one, the calling thread.
size_t threads_for(size_t ops) {
  return std::max<size_t>(1, std::min(kThreads, ops / kOpsPerThread));
}

// The directory part of a host path ("" for a name in the current directory).
std::string_view directory_of(const std::string& host) {
  const size_t slash = host.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(host).substr(0, slash);
}

// `dos_path`'s host path; none, with `error` as a call on it would have it, when it cannot be
// held or is on a drive that nothing maps.
std::optional<std::string> resolved(std::string_view dos_path, Presence& presence, int& error) {
  std::optional<std::string> host = host_path(dos_path, presence);
  if (!host) error = unresolved_error(dos_path);
  return host;
}

}  // namespace

// A batch of removals, prepared on the calling thread (names resolved, the hook asked, the
// listings told of the changes coming), made (from any thread), then concluded on the calling
// thread (the listings and the observer told).
struct RemovalBatch {
  Failed first;
  std::vector<std::string> hosts;
  std::vector<const std::string*> names;  // each host path's DOS path
  std::vector<int> results;               // unlink's: 0, or its errno
  Removal removal = Removal::last_names;
};

namespace {

void failed_at(RemovalBatch& batch, std::string_view dos_path, int err) {
  if (!batch.first) batch.first = failure_at(dos_path, err);
}

void prepare(RemovalBatch& batch, std::span<const std::string> dos_paths, Removal removal) {
  batch.removal = removal;
  batch.hosts.reserve(dos_paths.size());
  batch.names.reserve(dos_paths.size());
  for (const std::string& path : dos_paths) {
    Presence presence;
    int error = 0;
    std::optional<std::string> host = resolved(path, presence, error);
    if (!host) failed_at(batch, path, error);
    else if (presence == Presence::missing) continue;
    // The test seam's hook is asked for every removal, in order, before any is made.
    else if (!file_op_allowed(FileOp::remove)) failed_at(batch, path, EIO);
    else {
      batch.hosts.push_back(std::move(*host));
      batch.names.push_back(&path);
    }
  }
  batch.results.assign(batch.hosts.size(), 0);
  for (const std::string& host : batch.hosts) entry_changing(host);
}

void make(RemovalBatch& batch) {
  const size_t n = batch.hosts.size();
  side_by_side(n, batch.removal == Removal::second_names ? 1 : threads_for(n), [&](size_t k) {
    if (::unlink(batch.hosts[k].c_str()) != 0) batch.results[k] = errno;
  });
}

Failed conclude(RemovalBatch& batch) {
  for (size_t k = 0; k < batch.hosts.size(); ++k) {
    const int result = batch.results[k];
    const bool gone = result == 0 || result == ENOENT;  // gone already: deleted
    entry_changed(batch.hosts[k], gone ? EntryChange::removed : EntryChange::unknown);
    if (!gone) failed_at(batch, *batch.names[k], result);
    FileEvent event;
    event.op = FileOp::remove;
    event.ok = result == 0;
    event.path = batch.hosts[k];
    tell_file_observer(event);
  }
  return std::move(batch.first);
}

}  // namespace

Failed delete_files(std::span<const std::string> dos_paths, Removal removal) {
  RemovalBatch batch;
  prepare(batch, dos_paths, removal);
  make(batch);
  return conclude(batch);
}

RemovalsAside::RemovalsAside() = default;
RemovalsAside::~RemovalsAside() { wait(); }

void RemovalsAside::start(std::vector<std::string> dos_paths, Removal removal) {
  wait();  // the batch before, if any: its failure stays failure_ until wait() is asked for it
  paths_ = std::move(dos_paths);
  batch_ = std::make_unique<RemovalBatch>();
  prepare(*batch_, paths_, removal);
  if (batch_->hosts.empty()) {
    keep(conclude(*batch_));
    batch_.reset();
    return;
  }
  // With the test seam set they are made and told now, as delete_files makes and tells them.
  const bool now = file_seam_set();
  if (!task_.start([batch = batch_.get()] { make(*batch); }))
    make(*batch_);  // no thread to be had: made here
  if (now) wait();
}

void RemovalsAside::keep(Failed failed) {
  if (failed && !failure_) failure_ = std::move(failed);
}

Failed RemovalsAside::wait() {
  task_.wait();
  if (batch_) {
    keep(conclude(*batch_));
    batch_.reset();
  }
  return failure_;
}

std::vector<LinkOutcome> link_files(std::span<const LinkRequest> links) {
  const size_t n = links.size();
  std::vector<LinkOutcome> outcomes(n);
  std::vector<std::string> from(n), to(n);
  std::vector<char> making(n, 0);
  std::vector<int> errors(n, 0);  // each link's errno, from the thread that made it
  for (size_t k = 0; k < n; ++k) {
    Presence presence;
    int error = 0;
    std::optional<std::string> old_host = resolved(links[k].from, presence, error);
    if (!old_host) {
      outcomes[k].failure = std::make_unique<Failure>(failure_at(links[k].from, {}, error));
      continue;
    }
    std::optional<std::string> new_host = resolved(links[k].to, presence, error);
    if (!new_host) {
      outcomes[k].failure = std::make_unique<Failure>(failure_at(links[k].to, {}, error));
      continue;
    }
    // The test seam's hook is asked for every link, in order, before any is made.
    if (!file_op_allowed(FileOp::link)) {
      outcomes[k].failure = std::make_unique<Failure>(failure_at(links[k].from, *old_host, EIO));
      continue;
    }
    from[k] = std::move(*old_host);
    to[k] = std::move(*new_host);
    making[k] = 1;
    entry_changing(to[k]);
  }
  // Each thread takes the links into one directory at a time, in their order: a link holds its
  // directory's lock, so two threads in one directory would only wait for each other.
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return directory_of(to[a]) < directory_of(to[b]);
  });
  std::vector<size_t> starts;  // where each directory's links begin in `order`
  for (size_t i = 0; i < n; ++i)
    if (i == 0 || directory_of(to[order[i]]) != directory_of(to[order[i - 1]])) starts.push_back(i);
  const size_t directories = starts.size();
  starts.push_back(n);
  const size_t threads = std::min(threads_for(n), directories);
  side_by_side(directories, threads, [&](size_t d) {
    for (size_t i = starts[d]; i < starts[d + 1]; ++i) {
      const size_t k = order[i];
      if (!making[k]) continue;
      LinkOutcome& outcome = outcomes[k];
      outcome.made = ::link(from[k].c_str(), to[k].c_str()) == 0;
      if (!outcome.made) errors[k] = errno;
      struct stat st;
      if (outcome.made && ::lstat(to[k].c_str(), &st) == 0) outcome.stamp = stamp_of(st);
    }
  });
  for (size_t k = 0; k < n; ++k) {
    if (!making[k]) continue;
    if (!outcomes[k].made)
      outcomes[k].failure = std::make_unique<Failure>(
          two_names_failure_at(links[k].from, from[k], links[k].to, to[k], errors[k]));
    entry_changed(to[k], outcomes[k].made ? EntryChange::added : EntryChange::unknown);
    FileEvent event;
    event.op = FileOp::link;
    event.ok = outcomes[k].made;
    event.path = from[k];
    event.to = to[k];
    tell_file_observer(event);
  }
  return outcomes;
}

}  // namespace platform
