// The run's account, kept base by base and written after the panel (run_account.h).
#include "packer/run_account.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "packer/run_notes.h"
#include "platform/console.h"
#include "platform/format.h"

namespace packer {

namespace {

// Gathers finished lines of text while the run goes and prints them together at its end, so
// nothing reaches the console before write_account. One function-local static holds them, and
// start_account must come first: until it sets `wanted`, keep drops every line it is given. The
// two account functions only build text and hand it to keep.
struct Account {
  bool wanted = false;
  std::vector<std::pair<size_t, std::string>> lines;  // by base
};

Account& account() {
  static Account kept;
  return kept;
}

void keep(size_t b, std::string line) {
  if (account().wanted) account().lines.emplace_back(b, std::move(line));
}

// Kilobytes as the totals row shows them: to the nearest, a half going up.
unsigned long long kilobytes(uint64_t bytes) { return (bytes + 512) / 1024; }

}  // namespace

// Replacing the whole struct also discards lines still held from an earlier run.
void start_account(bool wanted) { account() = Account{wanted, {}}; }

void account_packed(size_t b, std::string_view name, std::string_view stem,
                    const BaseAccount& done, const PackTotals& added, bool nothing_to_do) {
  std::string line = base_label(b, name, stem) + ": ";
  if (nothing_to_do) {
    line += platform::format("%d messages, nothing to do", done.held);
  } else {
    // Each size is rounded by itself: 1535 bytes show as 1 K, 1536 as 2 K.
    line += platform::format("%d messages, %d trimmed, %d moved, %d left, %llu K -> %llu K",
                             done.held, done.trimmed, done.moved, done.left,
                             kilobytes(added.old_bytes), kilobytes(added.new_bytes));
  }
  keep(b, std::move(line));
}

void account_note(size_t b, std::string_view name, std::string_view stem, std::string_view text) {
  keep(b, base_label(b, name, stem) + ": " + std::string(text));
}

void write_account() {
  auto& lines = account().lines;
  // The sort is stable, so several lines of one base stay in the order they were kept.
  std::stable_sort(lines.begin(), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [b, line] : lines) platform::console_write(line + "\n");
  lines.clear();
}

}  // namespace packer
