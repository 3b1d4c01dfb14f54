// The console: input (whole lines, and single keys for menus) and output on standard output.
// Standard output is flushed before each read, so a prompt without a line end shows before the
// program waits.
//
// Output goes through console_write(), which remembers whether the last text left a line open
// (a prompt, a count that overwrites itself with CR, a closing text without a line end). When
// standard output is a terminal, that line is ended when the program exits, and before a line on
// standard error, so the shell's prompt and the error line start on lines of their own. Files
// and pipes get exactly the bytes written.
//
// Standard output is one stream for the whole program: whatever is written there (console_write,
// the screen's own writes, the reports' CON) goes through this file's calls, which keep the first
// write or flush that failed. A program ends through end_standard_output(), the one check that
// all of it got there.
#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace platform {

// Reads one line without its line end (LF, or CR LF). False when input ended before any of it.
bool read_line(std::string& line);

// Reads one key. On a terminal: one key without Enter, in raw mode (restored at once, and on every
// way out of the program), echoed. Otherwise the first character of the next line, the rest of the
// line dropped. Returns the key's byte, or -1 when input ended (an empty line gives '\n').
int read_key();

// Writes text on standard output.
void console_write(std::string_view text);
[[gnu::format(printf, 1, 2)]] void console_printf(const char* fmt, ...);

// When standard output is a terminal and the last output left a line open, ends it. Called at
// exit; a program may call it sooner.
void end_console_line();

// Flushes standard output; a failure is kept for end_standard_output (and told there).
void console_flush();
// Keeps the failure of a write to standard output made without stdio (the screen's), `error` the
// errno of that write.
void note_standard_output_failure(int error);
// Standard output's failure, once: the first write or flush of it that failed since the start
// (or since a failure was last taken), flushing it first; "standard output" and the reason. A
// failure taken is the taker's to tell: it is not given again.
Failed take_standard_output_failure();

// The end of every program, the status it ends with passed through: ends a line left open on a
// terminal, flushes standard output and checks that everything written there got there. When
// something could not be written (an account, a panel, a report on CON, --help on a full disk),
// it says so on standard error ("program: standard output: No space left on device"), unless the
// failure was taken and told already, and the status becomes 1 where it said the job was done:
// 0, and ornival's 4 (done, with bases or messages left as they were); any other status tells a
// stop already and stays.
int end_standard_output(int status);

}  // namespace platform
