// New body files written on a thread of their own, while the pack goes on reading and building:
// each one created new (never over a file that is there), given its owner and mode, written and
// closed there, in the order handed over. Creates in one directory wait for each other under its
// lock, and a message directory of some thousands of files makes each one slow: the pack's other
// work runs beside them.
//
// The calling thread resolves each name and tells the directory listings (platform/dos_path.h)
// itself, and takes the outcomes back in the same order (take), acting on each as on a write made
// at once. A name found taken, or a write that failed, holds the thread until its outcome is
// taken: nothing more is created after it before the caller has answered (a name taken is dropped
// from the journal's plan first, pack_journal.h). The bytes handed over and not yet written are
// kept within kBodyBytesAhead: a write waits for room, unless the thread is held. With the test
// seam set (platform/dos_file.h), each write is made before write() returns, so the seam sees the
// operations in one order on every run, each where a write made at once would be.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "packer/store/message_store.h"
#include "platform/failure.h"
#include "platform/file_owner.h"
#include "platform/helper_threads.h"

namespace packer {

// The most bytes of bodies handed over and not yet written.
inline constexpr size_t kBodyBytesAhead = 384 * 1024;

// A body file to write, and what came of it.
struct BodyWrite {
  std::string path;  // the DOS path, for its failures
  std::string host;  // resolved by the caller
  Body body;         // its text: body.length bytes; its owner (body.owner). Freed once written.
  size_t length = 0;
  size_t tag = 0;    // the caller's own: which base and message it is
  int message = 0;
  // The outcome: ok (written and closed), name_taken (nothing made), body_write_failed.
  StoreResult result = StoreResult::ok;
  platform::Failure failure;
  bool opened = false;  // the file was created (its owner then given: owned)
  platform::Owned owned;
};

class BodyWriter {
 public:
  BodyWriter() = default;
  ~BodyWriter();  // waits for the thread; outcomes not taken are dropped
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // Hands a write over (made here when no thread can be had, or with the test seam set).
  void write(BodyWrite write);
  // The oldest outcome not yet taken, when it is made (`wait`: waits until it is); false when
  // none is. One that is not ok holds the thread until it is taken.
  bool take(BodyWrite& outcome, bool wait);
  // Whether writes are handed over and not yet taken back.
  bool busy() const;

 private:
  void run();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Handed over and not yet taken back, in order: the first `made_` are made. Only the calling
  // thread adds or takes; the thread makes each in place.
  std::deque<BodyWrite> writes_;
  size_t made_ = 0;
  size_t bytes_ahead_ = 0;       // of those not yet made
  bool held_ = false;            // a made outcome that is not ok is not taken yet
  bool waits_for_room_ = false;  // the caller waits in write(), for room
  bool waits_for_all_ = false;   // in take(), for every write handed over
  bool ending_ = false;
  platform::HelperTask task_;  // run() on a helper thread, for the writer's life
};

}  // namespace packer
