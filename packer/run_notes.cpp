// The lines a pack keeps for standard error, and whether it left something as it was.
#include "packer/run_notes.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "packer/store/not_owned.h"
#include "platform/diagnostics.h"
#include "platform/format.h"

namespace packer {

namespace {

// Collects lines for standard error in one function-local static, each tagged with its base, and
// records separately whether something was left as it was. Both note functions go through keep;
// the tail of the list can then be put in base order, and write_notes prints the list and empties
// it. That also resets the flag, so run_left_something has to be asked before write_notes.
struct Notes {
  std::vector<std::pair<size_t, std::string>> lines;  // the base (kRunNote: the run's) and line
  bool left_something = false;
};

Notes& notes() {
  static Notes kept;
  return kept;
}

// The largest size_t, so a sort by base puts the run's own lines after those of every base.
constexpr size_t kRunNote = static_cast<size_t>(-1);

void keep(NoteKind kind, size_t b, std::string line) {
  // Notes of the other kinds (recovered, stopped, found) are kept without setting the flag.
  if (kind == NoteKind::base_skipped || kind == NoteKind::message_left ||
      kind == NoteKind::repaired || kind == NoteKind::not_owned)
    notes().left_something = true;
  notes().lines.emplace_back(b, std::move(line));
}

}  // namespace

std::string base_label(size_t b, std::string_view name, std::string_view stem) {
  std::string label = platform::format("base %u (", static_cast<unsigned>(b + 1));
  label += platform::printable(name);
  label += ", ";
  label += platform::printable(stem);
  label += ")";
  return label;
}

void note_base(NoteKind kind, size_t b, std::string_view name, std::string_view stem,
               std::string_view what) {
  std::string line = base_label(b, name, stem) + ": ";
  line += what;
  keep(kind, b, std::move(line));
}

void note_run(NoteKind kind, std::string_view what) { keep(kind, kRunNote, std::string(what)); }

std::string file_reason(std::string_view dos_path, int err) {
  std::string text = platform::describe_path(dos_path);
  if (err != 0) text += std::string(": ") + std::strerror(err);
  return text;
}

size_t notes_kept() { return notes().lines.size(); }

void order_notes_by_base(size_t from, const std::vector<size_t>& untold) {
  auto& lines = notes().lines;
  if (from >= lines.size()) return;
  // Lines before `from` are neither dropped nor moved. With lines of bases 0, 2, 1, 2, `from` 1
  // and `untold` {1}, those of bases 0, 2, 2 remain.
  lines.erase(std::remove_if(lines.begin() + static_cast<long>(from), lines.end(),
                             [&](const auto& line) {
                               return line.first != kRunNote &&
                                      std::find(untold.begin(), untold.end(), line.first) !=
                                          untold.end();
                             }),
              lines.end());
  std::stable_sort(lines.begin() + static_cast<long>(from), lines.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Needs the lines from `from` on sorted by base, since it stops at the first one not below `base`:
// for bases 1, 1, 3 and `base` 2 it returns 2. When no such line follows, the result is the number
// of lines.
size_t first_note_of_base(size_t from, size_t base) {
  const auto& lines = notes().lines;
  size_t k = std::min(from, lines.size());
  while (k < lines.size() && lines[k].first < base) ++k;
  return k;
}

// The files not owned are asked for directly, because their note is made only in write_notes.
bool run_left_something() { return notes().left_something || !first_not_owned().empty(); }

void write_notes() {
  Notes& kept = notes();
  if (!first_not_owned().empty()) {
    std::string line = first_not_owned();
    if (more_not_owned() == 1) line += "; nor could 1 more file";
    if (more_not_owned() > 1) line += platform::format("; nor could %zu more files", more_not_owned());
    keep(NoteKind::not_owned, kRunNote, std::move(line));
  }
  for (const auto& [b, line] : kept.lines) platform::warn(line, "");
  clear_notes();
}

void clear_notes() {
  notes() = Notes{};
  clear_not_owned();
}

}  // namespace packer
