// Packing one message base: trimming it to its maximum, moving every body into the base's storage
// type, rebuilding its data file, and writing its index back, in four phases:
//
//   plan     load and check the index; trim it in memory (bodies of trimmed messages are only
//            measured and listed for removal)
//   build    write the new bodies: files of their own, or blocks in a temporary data file that is
//            created exclusively; every write checked
//   commit   the temporary data file (complete with its table) is renamed over STEM.DAT in one
//            step, then the index is written in place
//   clean up only now are the old bodies of trimmed and converted messages deleted (never one the
//            new index points to), and an old data file that no kept message needs any more
//
// A failure before the commit leaves the base as it was: old index, old bodies, old data file; the
// temporary data file and the new body files written for it are removed.
#pragma once

#include <cstddef>
#include <memory>

#include "hostdata/hostdata.h"
#include "packer/message_index.h"
#include "packer/message_store.h"

namespace packer {

// What the run holds for all bases.
struct PackRun {
  hostdata::HostConfig syscfg;
  hostdata::Table subboards;
  std::unique_ptr<MessageIndex> index;
  MessageStore store;
  PackTotals totals;
};

enum class BaseOutcome {
  packed,
  skipped,  // left as it was, with a message on the status row; the run goes on
  stopped,  // the run ends: its two messages are on the screen
};

// Base b (0-based position in SUBS.DAT).
BaseOutcome process_base(PackRun& run, size_t b);

// The totals row: old and new kilobytes (nearest, halves up) and messages, as 16-bit numbers.
void show_totals(const PackTotals& totals);

// True for a plain DOS file name: not empty, no "\", "/" or ":", and not "." or "..".
bool is_plain_file_name(std::string_view stem);

}  // namespace packer
