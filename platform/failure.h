// A failure as it happened: the file it was about, as the BBS names it (or as the operator typed
// it) and as this system does, and its reason, taken at the failing call itself and carried back
// with the failure, so that no call made since can change what a note or a line on standard error
// says of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Failure {
  std::string file;    // the file as the BBS names it (a DOS path), or as the operator typed it
                       // (an answer), or what else failed ("standard output"); empty: about no file
  std::string host;    // the path it resolved to on this system, when it differs; else empty
  int error = 0;       // the system's reason (errno); 0: none known
  std::string reason;  // the program's own words, when they say more than the system's reason
};

// The failure of a call about `dos_path`, whose reason is `error` (errno right after the call).
Failure failure_at(std::string_view dos_path, int error);
// The same, for a call made on `host`, the path `dos_path` resolved to (empty: none): the failure
// names the file as it is on the board, whatever a dry run's view of it put in its place
// (board_view.h), and its host path only where it differs from the DOS path.
Failure failure_at(std::string_view dos_path, const std::string& host, int error);
// The failure of a call on two names (a rename, a link) of `from_dos` to `to_dos`, resolved to
// `from_host` and `to_host`: a name the new one already holds (EEXIST) is the new name's fault,
// any other reason the old name's.
Failure two_names_failure_at(std::string_view from_dos, const std::string& from_host,
                             std::string_view to_dos, const std::string& to_host, int error);
// The failure of an open asking for write access (the BBS's files are opened for reading and
// writing) of `dos_path`: failure_at with the words of open_failure_reason (diagnostics.h) when
// they say more than the system's reason, taken now, right after the open.
Failure open_failure_at(std::string_view dos_path, int error);
// The same for an open asking for reading only, with the words of read_failure_reason.
Failure read_failure_at(std::string_view dos_path, int error);
// The failure of a call about a name the operator typed (a DOS path, or a POSIX path that is its
// own host path: dos_path.h, answer_host_path): the answer as typed, and its host path when it
// differs.
Failure answer_failure_at(std::string_view answer, int error);

// Gives `failure` the program's own words for its reason, unless they say no more than the
// system's reason (strerror(failure.error)).
void set_reason(Failure& failure, std::string words);

// What a function that can fail returns: nothing when it did its job, else its failure.
using Failed = std::optional<Failure>;

// The failure's reason as a line says it: the program's own words when there are some, else the
// system's reason (strerror), else nothing.
std::string failure_reason(const Failure& failure);

// "FILE (HOST): reason" for a line on standard error: the file made printable, the host path when
// it differs, the reason (failure_reason) when there is one.
std::string failure_text(const Failure& failure);

}  // namespace platform
