// The BBS's own files, which no report or printout is ever written over. Before a program asks
// where its output goes it names them here: each file it has read, CONFIG.DAT, and the BBS's data
// and message directories, every existing file in whose trees is guarded. A destination is
// compared with them by device and inode number, so no spelling of its name, symbolic link or
// hard link gets past; text_output checks the name before it opens it and the file it opened
// before it empties it.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_file.h"

namespace platform {

// A file the program has read (open now), under the name the program used for it.
void guard_open_file(const File& f, std::string_view name);
// A file by its DOS path (nothing when it does not exist).
void guard_file(std::string_view dos_path);
// Every file that exists in a directory's tree, by its DOS path (a directory prefix as the BBS's
// files hold it), or by a host path. `role` names it in refusals ("data directory"). The trees are
// read when a destination is first checked. A directory that holds the current directory (a
// data directory "" or ".\") guards its own files only, not the whole tree below it.
void guard_directory(std::string_view dos_directory, std::string_view role);
void guard_host_directory(const std::string& host_directory, std::string_view name,
                          std::string_view role);
// True when the host directory is the current directory or holds it.
bool holds_current_directory(const std::string& host_directory);

// Why the file at `host` (followed through symbolic links) may not be a destination: a reason
// for the line on standard error, or empty when it is none of the guarded files (or is not there).
std::string guarded_refusal(const std::string& host);
// The same for a file that is open.
std::string guarded_refusal(const File& f);

// Forgets everything guarded (for tests).
void clear_guarded_files();

}  // namespace platform
