// The `ornival --check` run: every base of SUBS.DAT looked at (board_check.h) and nothing changed,
// from the BBS's main directory (the current directory). In place of the panel it prints one line
// per base on standard output, in SUBS.DAT order,
//
//   base 1 (General, GENERAL): ok
//   base 2 (Games, GAMES): 2 problems
//
// ("P problems" whatever P is, 1 too, for scripts to read), each problem as one line on standard
// error right after its base's line, in the form of a pack's notes (run_notes.h), and last, when
// the message directory holds files that belong to no base, "board: P problems" and theirs:
//
//   ornival: base 2 (Games, GAMES): damaged index: DATA\GAMES.SUB (DATA/GAMES.SUB) counts 7 ...
//   ornival: body file that no message names: MSGS\1f (MSGS/1f)
//
// CONFIG.DAT and SUBS.DAT are read for reading only, and the board is locked as a pack locks it
// (board_lock.h): a check and a pack never run on one board at once.
#pragma once

namespace packer {

inline constexpr int kStatusProblemsFound = 4;

// Checks the whole board. Returns the exit status: 0 when nothing was found, kStatusProblemsFound
// when something was, 1 when it cannot run (CONFIG.DAT or SUBS.DAT cannot be read, another run
// holds the board), each with its line on standard error. Whether its lines got to standard output
// is checked at the program's end (platform::end_standard_output).
int run_check();

}  // namespace packer
