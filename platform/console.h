// The console: input (whole lines, and single keys for menus) and output on standard output.
// Standard output is flushed before each read, so a prompt without a line end shows before the
// program waits.
//
// Output goes through console_write(), which remembers whether the last text left a line open
// (a prompt, a count that overwrites itself with CR, a closing text without a line end). When
// standard output is a terminal, that line is ended when the program exits, and before a line on
// standard error, so the shell's prompt and the error line start on lines of their own. Files
// and pipes get exactly the bytes written.
#pragma once

#include <string>
#include <string_view>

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

}  // namespace platform
