// What a pack tells the sysop beside its panel: every base skipped, every message left where it
// was, every damaged message repaired, every interrupted pack finished or undone, a stop, each as
// one line on standard error, and one line for all the files it created that could not be given
// the board's owner (and what a check finds, in the same form)
//
//   ornival: base 3 (General Chat, GENERAL): Base skipped: damaged index
//
// The lines are kept while the run goes and written when its screen is closed, so that on a
// terminal they come below the panel and never inside it. A run that ends normally with a base
// skipped, a message left, a damaged message repaired or a file not given its owner ends with
// status kStatusLeftAsItWas instead of 0.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_owner.h"

namespace packer {

inline constexpr int kStatusLeftAsItWas = 4;

enum class NoteKind {
  base_skipped,    // the base was left as it was
  message_left,    // a message of the base stayed in its old place
  repaired,        // a damaged message of the base was stored as its readers read it
  recovered,       // an interrupted pack was finished or undone
  stopped,         // the run stopped here
  not_owned,       // files created could not be given the owner or mode they were made for
  found,           // a problem that a check (board_check.h) found: nothing was changed
};

// "base b+1 (NAME, STEM)", base b (0-based) as every line about it names it; the name and stem
// made printable.
std::string base_label(size_t b, std::string_view name, std::string_view stem);
// A note about base b (0-based): "base b+1 (NAME, STEM): what".
void note_base(NoteKind kind, size_t b, std::string_view name, std::string_view stem,
               std::string_view what);
// A note about the run as a whole: "what".
void note_run(NoteKind kind, std::string_view what);
// A file the run created that could not be given the owner, group or mode it was made for is
// noted as it is created (store/not_owned.h); the run says so once, after its other lines, naming
// the first such file and how many more there were:
//
//   ornival: MSGS\GENERAL\1f (MSGS/GENERAL/1f): could not be given the owner of the board's
//   files (user 1234, group 1234): Operation not permitted; nor could 6 more files
//
// (one line), and it ends with kStatusLeftAsItWas.
// "FILE: reason" for a note, the file as the BBS names it (and the host path when it differs),
// the system's reason for errno `err` (none for 0).
std::string file_reason(std::string_view dos_path, int err);

// The number of lines kept so far; and the lines kept since the first `from` of them put in the
// order of their bases (a run's own lines last), each base's in the order they came, those of
// the bases in `untold` (0-based) dropped: a group of bases is packed phase by phase
// (pack_group.h), and its notes read as if base after base, up to the base where it stopped and
// for every base it finished all the same.
size_t notes_kept();
void order_notes_by_base(size_t from, const std::vector<size_t>& untold);
// Where, among the lines kept since the first `from` of them (put in order), those of base
// `base` and of the bases after it begin.
size_t first_note_of_base(size_t from, size_t base);
// True when a base was skipped, a message left or repaired since the last clear_notes().
bool run_left_something();

// Writes the kept lines on standard error, in order, and forgets them.
void write_notes();
// Forgets the kept lines (a new run starts).
void clear_notes();

}  // namespace packer
