// The account of a run, base by base, that `ornival --verbose` and `--dry-run` print on standard
// output after the panel (or its 25 plain lines):
//
//   base N (NAME, STEM): T messages, D trimmed, M moved, L left, O K -> W K
//   base N (NAME, STEM): T messages, nothing to do
//   base N (NAME, STEM): Base skipped: damaged index
//
// T the messages the base held, D those trimmed, M those whose storage type changed, L those
// that stay where they were with a note ("Message N left: ..."); O and W the base's old and new
// kilobytes as the totals row counts them. A base with nothing trimmed, moved or left and no file
// rewritten or deleted has nothing to do; a base skipped, or the one a run stopped at, gets the text of its
// status row.
#pragma once

#include <cstddef>
#include <string_view>

#include "packer/pack_totals.h"

namespace packer {

// What a base's pack did to its messages.
struct BaseAccount {
  int held = 0;
  int trimmed = 0;
  int moved = 0;
  int left = 0;
};

// Starts the account of a run; nothing is kept unless it is wanted.
void start_account(bool wanted);
// Base b (0-based) packed: what it did, and the bytes it added to the totals (old and new).
void account_packed(size_t b, std::string_view name, std::string_view stem,
                    const BaseAccount& account, const PackTotals& added, bool nothing_to_do);
// Base b skipped, or stopped at: the text of its status row.
void account_note(size_t b, std::string_view name, std::string_view stem, std::string_view text);
// Writes the lines kept, in the order of their bases, on standard output, and forgets them.
void write_account();

}  // namespace packer
