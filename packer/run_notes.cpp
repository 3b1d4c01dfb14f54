// The lines a pack keeps for standard error, and whether it left something as it was.
#include "packer/run_notes.h"

#include <string>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/format.h"

namespace packer {

namespace {

struct Notes {
  std::vector<std::string> lines;
  bool left_something = false;
};

Notes& notes() {
  static Notes kept;
  return kept;
}

void keep(NoteKind kind, std::string line) {
  if (kind == NoteKind::base_skipped || kind == NoteKind::message_left) notes().left_something = true;
  notes().lines.push_back(std::move(line));
}

}  // namespace

void note_base(NoteKind kind, size_t b, std::string_view name, std::string_view stem,
               std::string_view what) {
  std::string line = platform::format("base %u (", static_cast<unsigned>(b + 1));
  line += platform::printable(name);
  line += ", ";
  line += platform::printable(stem);
  line += "): ";
  line += what;
  keep(kind, std::move(line));
}

void note_run(NoteKind kind, std::string_view what) { keep(kind, std::string(what)); }

bool run_left_something() { return notes().left_something; }

void write_notes() {
  for (const std::string& line : notes().lines) platform::warn(line, "");
  clear_notes();
}

void clear_notes() { notes() = Notes{}; }

}  // namespace packer
