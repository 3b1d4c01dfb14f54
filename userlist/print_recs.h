// The printout itself: opens the user list and the output, prints a sheet for every user with a
// running count on the console, and closes both.
#pragma once

#include <string_view>

#include "platform/dos_file.h"
#include "platform/text_output.h"

namespace userlist {

// Prints the sheet of every whole user record of `list` (records 1..R) to `out`, separated and
// closed by the separator line, and shows "\rPrinting user #i of R" for each.
void print_users(platform::File& list, platform::TextOutput& out,
                 void (*show)(std::string_view));

// Opens `userfile` (a path as the operator typed it) and `fileout` (a file, the printer, NUL or
// CON), prints every user and closes both. Returns the exit status: 0, or 255 when closing the
// output failed. When either cannot be opened it says so on standard output, names the file and
// the reason on standard error, and ends the program abnormally. The output is never the user list
// or another of the BBS's files (see guarded_files.h).
int print_recs(std::string_view userfile, std::string_view fileout);

}  // namespace userlist
