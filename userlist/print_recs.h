// The printout itself: opens the user list and the output, prints a sheet for every user with a
// running count on the console, and closes both.
#pragma once

#include <string_view>

#include "platform/dos_file.h"
#include "platform/failure.h"
#include "platform/text_output.h"

namespace userlist {

// Prints the sheet of every whole user record of the user list `userfile` (records 1..R) to
// `fileout`, separated and closed by the separator line, and shows "\rPrinting user #i of R" for
// each. A read of the list that fails stops the printout there, the sheets before it printed:
// its failure, about `list_name` (the list's name as the operator typed it).
platform::Failed print_users(platform::File& userfile, std::string_view list_name,
                             platform::TextOutput& fileout, void (*show)(std::string_view));

// Opens the user list `userfile` from `list_name` (a path as the operator typed it) and the
// output `fileout` from `output_name` (a file, the printer, NUL or CON), prints every user and
// closes both. Returns the exit status: 0, or 255 when closing the output failed; 1 when a read
// of the user list failed (the printout stops there; the line on standard error names the list
// and the reason). When either
// cannot be opened it says so on standard output, names the file and the reason on standard
// error, and ends abnormally (platform::abnormal_termination's status). The output is never the
// user list or another of the BBS's files (see guarded_files.h).
int print_recs(std::string_view list_name, std::string_view output_name);

}  // namespace userlist
