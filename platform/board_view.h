// A view of the board that differs from the disk, for a run that writes nothing but must read the
// board as its own writes would have left it (ornival's dry run: a cut-off pack finished or undone
// first, the old bodies an earlier base's pack deletes). A file the view has taken away resolves
// as a name with no file under it; a file it has replaced resolves to the host path of the file
// that stands in for it, for every call made on the name (opens, looks, stamps). The view holds
// nothing in every other run, and resolution is then what dos_path.h says.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/dos_path.h"
#include "platform/failure.h"

namespace platform {

// The file that `dos_path` names is not there (in the view).
void view_removed(std::string_view dos_path);
// `dos_path` names the file that `by_dos_path` names now; `by_dos_path` then names none.
void view_renamed(std::string_view by_dos_path, std::string_view dos_path);
// `dos_path` names a file holding `bytes` (made outside the board, in the temporary directory,
// and removed by clear_view). Its failure when that file cannot be made.
Failed view_with_bytes(std::string_view dos_path, std::span<const uint8_t> bytes);
// The view emptied, its files removed.
void clear_view();

// For dos_path.cpp: the host path `host` resolved to, as the view has it.
void apply_view(std::string& host, Presence& presence);
// For the lines that name a file: the host path the name has on the board, whatever the view
// gave it instead.
std::string board_host(std::string host);

}  // namespace platform
