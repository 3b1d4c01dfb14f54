// New body files written on a thread of their own (body_writer.h).
#include "packer/store/body_writer.h"

#include <cerrno>
#include <span>
#include <utility>

#include "platform/dos_file.h"

namespace packer {

namespace {

// The write made: the file created new, given its owner and mode, written and closed; its bytes
// freed.
void make(BodyWrite& w) {
  platform::File file = platform::create_host_file_like(w.path, w.host, w.body.owner, w.owned);
  if (!file.is_open()) {
    w.failure = file.failure();
    w.result = w.failure.error == EEXIST ? StoreResult::name_taken : StoreResult::body_write_failed;
  } else {
    w.opened = true;
    // On the disk before the index that will point to it by the flush of the base's new files
    // (pack_journal.h, rule 3), with every other new file of its group.
    platform::Failed failed = file.write(std::span<const uint8_t>(w.body.buffer.get(), w.length));
    if (platform::Failed not_closed = file.close(); !failed) failed = std::move(not_closed);
    if (failed) {
      w.failure = std::move(*failed);
      w.result = StoreResult::body_write_failed;
    }
  }
  w.body.buffer.reset();
}

}  // namespace

BodyWriter::~BodyWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  task_.wait();
}

void BodyWriter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return ending_ || (made_ < writes_.size() && !held_); });
    if (made_ == writes_.size() || held_) return;  // ending, and nothing it may make
    BodyWrite& w = writes_[made_];  // stays in place while the calling thread adds or takes
    lock.unlock();
    make(w);
    lock.lock();
    ++made_;
    bytes_ahead_ -= w.length;
    // A name taken, or a failure: nothing more is made until the caller has taken it.
    if (w.result != StoreResult::ok) held_ = true;
    // The caller waits for room (half the bytes ahead free, so that it is not woken for every
    // write) or for every write made.
    const bool room = waits_for_room_ && bytes_ahead_ <= kBodyBytesAhead / 2;
    const bool all = waits_for_all_ && made_ == writes_.size();
    if (room || all || (held_ && (waits_for_room_ || waits_for_all_))) changed_.notify_all();
  }
}

void BodyWriter::write(BodyWrite w) {
  w.length = w.body.length;
  if (platform::file_seam_set()) {
    // Made here, in the order the seam sees every other operation.
    make(w);
    std::lock_guard<std::mutex> lock(mutex_);
    if (w.result != StoreResult::ok) held_ = true;
    writes_.push_back(std::move(w));
    ++made_;
    return;
  }
  if (!task_.running() && !task_.start([this] { run(); })) {
    make(w);  // no thread to be had: made here
    std::lock_guard<std::mutex> lock(mutex_);
    if (w.result != StoreResult::ok) held_ = true;
    writes_.push_back(std::move(w));
    ++made_;
    return;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  // Room for it first, unless the thread is held (its caller then takes the outcome soon).
  if (bytes_ahead_ + w.length > kBodyBytesAhead && !held_) {
    waits_for_room_ = true;
    changed_.wait(lock, [&] { return bytes_ahead_ <= kBodyBytesAhead / 2 || held_; });
    waits_for_room_ = false;
  }
  bytes_ahead_ += w.length;
  writes_.push_back(std::move(w));
  changed_.notify_all();
}

bool BodyWriter::take(BodyWrite& outcome, bool wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (writes_.empty()) return false;
  if (made_ == 0) {
    if (!wait) return false;
    waits_for_all_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return made_ == writes_.size() || held_; });
    waits_for_all_ = false;
  }
  outcome = std::move(writes_.front());
  writes_.pop_front();
  --made_;
  if (outcome.result != StoreResult::ok) {
    held_ = false;
    changed_.notify_all();
  }
  return true;
}

bool BodyWriter::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !writes_.empty();
}

}  // namespace packer
