// The board's type 0 body files: every body file of the shared message directory that an index of
// the board (every base of SUBS.DAT, whether or not it is packed) names. A pack deletes such a
// file only when no other base's index names it too. The names are read once per run, when a
// base's pack first asks whether another base names a file (a run with nothing to delete or move
// out of the message directory never reads them), and from then on each base's are replaced by its
// new index's once that is written. Read later, they are the same as read at the start: a base's
// type 0 names change only by a trim, or by a body moving out of a type 0 file or into one, and
// each of those asks first; so until the first question no base has changed its names (in a dry
// run, which writes no index, neither).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>


#include "hostdata/hostdata.h"
#include "packer/store/message_index.h"
#include "platform/failure.h"

namespace packer {

// A lookup is a binary search in each base's names: at most 64 bases of 254 messages.
struct SharedBodies {
  std::vector<std::vector<uint32_t>> names;  // per base: its type 0 stored-as numbers, sorted
  // An index that is there but could not be read names files nobody knows: while one does, every
  // type 0 body file counts as named by another base.
  std::vector<bool> unknown;
  size_t unknown_count = 0;
  std::map<size_t, platform::Failure> unknown_why;  // for each such base: the open or read that failed
};

// Reads every base's index (read-only; a damaged one counts with every whole record it holds).
SharedBodies read_shared_bodies(const hostdata::HostConfig& syscfg,
                                const hostdata::Table& subboards);

// The base, other than b, whose index names type 0 body file `stored_as`; nothing when none does.
// kUnknownBase: an index that could not be read may.
inline constexpr size_t kUnknownBase = static_cast<size_t>(-1);
std::optional<size_t> other_base_naming(const SharedBodies& shared, size_t b, uint32_t stored_as);

// Base b's names are now those of `index` (records 1..N): its new index has been written.
void set_base_bodies(SharedBodies& shared, size_t b, const MessageIndex& index);

}  // namespace packer
