// Lines on standard error: every failure, skipped base and message left in place that a program
// shows in its own words also gets one line there, in the Unix form
//
//   program: what: reason
//
// where `what` names the file as the BBS names it (its DOS path) and, when it differs, the host
// path it resolved to, and `reason` is the system's (strerror) or the program's own.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The program name that starts every line ("ornival", "halmeck", ...). handle_arguments() sets it.
void set_program_name(std::string_view name);
std::string_view program_name();

// A host string made safe for a line of text: printable ASCII stays, every other byte is shown as
// \xNN, and the result is cut at kMaxShown characters (ending in "...").
inline constexpr size_t kMaxShown = 80;
std::string printable(std::string_view bytes);

// "DOSPATH" or "DOSPATH (HOSTPATH)" when the host path it resolves to differs, both made printable.
// A path that resolves to nothing is shown alone.
std::string describe_path(std::string_view dos_path);

// Writes "program: what: reason\n" on standard error; an empty reason leaves out ": reason".
void warn(std::string_view what, std::string_view reason);
// warn(describe_path(dos_path), strerror(err)).
void warn_file(std::string_view dos_path, int err);

}  // namespace platform
