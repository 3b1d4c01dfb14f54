// Lines on standard error: every failure, skipped base and message left in place that a program
// shows in its own words also gets one line there, in the Unix form
//
//   program: what: reason
//
// where `what` names the file as the BBS names it (its DOS path) and, when it differs, the host
// path it resolved to, and `reason` is the system's (strerror) or the program's own. A failure
// carried as a Failure (failure.h) gets its line from warn(failure), in failure_text's words.
#pragma once

#include <string>
#include <string_view>

#include "platform/failure.h"

namespace platform {

// The program name that starts every line ("ornival", "halmeck", ...). handle_arguments() sets it.
void set_program_name(std::string_view name);
std::string_view program_name();

// A host string made safe for a line of text: printable ASCII stays, every other byte is shown as
// \xNN, and the result is cut at kMaxShown characters (ending in "...").
inline constexpr size_t kMaxShown = 80;
std::string printable(std::string_view bytes);

// A name for the programs' own texts on the screen or standard output ("%s NOT FOUND."): as it
// is when it is a name a DOS program could hold (at most 80 bytes, no control bytes), otherwise
// printable(), so that a damaged CONFIG.DAT cannot fill the screen with its bytes.
std::string shown_name(std::string_view name);

// "DOSPATH" or "DOSPATH (HOSTPATH)" when the host path it resolves to differs, both made printable.
// A path that resolves to nothing is shown alone.
std::string describe_path(std::string_view dos_path);

// The reason an open that asked for write access failed, for the line on standard error: a file
// that is there but could not be opened for writing says so ("exists but cannot be opened for
// writing: Permission denied", "...: Read-only file system"); a path that resolves to nothing
// says why (a drive that no BBS_DRIVE_X maps names the variable). Otherwise strerror(err).
std::string open_failure_reason(std::string_view dos_path, int err);
// The reason an open for reading only failed: the system's, "not a regular file" for a FIFO or a
// device, and for a path that resolves to nothing why, as open_failure_reason says it.
std::string read_failure_reason(std::string_view dos_path, int err);
// Why a path resolves to no host path: "No such file or directory", with the variable to set when
// it needs a drive that no BBS_DRIVE_X maps.
std::string unresolved_path_reason(std::string_view dos_path);
// The same for an answer the operator typed (answer_host_path): the reason DOS would not take it
// as a file's name (dos_name_fault), else as for a DOS path.
std::string unresolved_answer_reason(std::string_view answer);
// The same for a path already resolved to a host path.
std::string host_open_failure_reason(const std::string& host, int err);

// Writes "program: what: reason\n" on standard error; an empty reason leaves out ": reason".
// What the program wrote on standard output before comes first (on a terminal, a line it left
// open is ended).
void warn(std::string_view what, std::string_view reason);
// "program: " + failure_text(failure): the line of a failure taken at its call.
void warn(const Failure& failure);
// "program: standard input: ended before <awaited>": input ended before an answer the program
// needs (`awaited` says which: "the report's destination was given").
void warn_input_ended(std::string_view awaited);
// warn(describe_path(dos_path), strerror(err)).
void warn_file(std::string_view dos_path, int err);

}  // namespace platform
