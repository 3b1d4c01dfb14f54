// The run's running totals: the bytes the bodies took before and after, and the messages kept.
// The run owns them (pack_run.h), the base's pack adds to them what the message store reports,
// and the status screen shows them on its totals row.
#pragma once

#include <cstdint>

namespace packer {

// Zero at the start of the run; bytes 64-bit (a data file may be longer than 4 GiB), shown in
// kilobytes.
struct PackTotals {
  uint64_t old_bytes = 0;
  uint64_t new_bytes = 0;
  uint32_t messages = 0;
};

}  // namespace packer
