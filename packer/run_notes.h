// What a pack tells the sysop beside its panel: every base skipped, every message left where it
// was, every interrupted pack finished or undone, and a stop, each as one line on standard error
//
//   ornival: base 3 (General Chat, GENERAL): Base skipped: damaged index
//
// The lines are kept while the run goes and written when its screen is closed, so that on a
// terminal they come below the panel and never inside it. A run that ends normally with a base
// skipped or a message left ends with status kStatusLeftAsItWas instead of 0.
#pragma once

#include <cstddef>
#include <string_view>

namespace packer {

inline constexpr int kStatusLeftAsItWas = 4;

enum class NoteKind {
  base_skipped,    // the base was left as it was
  message_left,    // a message of the base stayed in its old place
  recovered,       // an interrupted pack was finished or undone
  stopped,         // the run stopped here
};

// A note about base b (0-based): "base b+1 (NAME, STEM): what". The name is made printable.
void note_base(NoteKind kind, size_t b, std::string_view name, std::string_view stem,
               std::string_view what);
// A note about the run as a whole: "what".
void note_run(NoteKind kind, std::string_view what);

// True when a base was skipped or a message left since the last clear_notes().
bool run_left_something();

// Writes the kept lines on standard error, in order, and forgets them.
void write_notes();
// Forgets the kept lines (a new run starts).
void clear_notes();

}  // namespace packer
