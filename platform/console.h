// Console input: whole lines, and single keys for menus. Standard output is flushed before each
// read, so a prompt without a line end shows before the program waits.
#pragma once

#include <string>

namespace platform {

// Reads one line without its line end (LF, or CR LF). False when input ended before any of it.
bool read_line(std::string& line);

// Reads one key. On a terminal: one key without Enter, in raw mode (restored at once, and on every
// way out of the program), echoed. Otherwise the first character of the next line, the rest of the
// line dropped. Returns the key's byte, or -1 when input ended (an empty line gives '\n').
int read_key();

}  // namespace platform
