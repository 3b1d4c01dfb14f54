// A failure as it happened: the file it was about, as the BBS names it and as this system does,
// and the system's reason, taken at the failing call itself and carried back with the failure, so
// that no call made since can change what a note or a line on standard error says of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct Failure {
  std::string file;  // the file as the BBS names it (a DOS path); empty: about no file
  std::string host;  // the path it resolved to on this system, when it differs; else empty
  int error = 0;     // the system's reason (errno); 0: none known
};

// The failure of a call about `dos_path`, whose reason is `error` (errno right after the call).
Failure failure_at(std::string_view dos_path, int error);

// What a function that can fail returns: nothing when it did its job, else its failure.
using Failed = std::optional<Failure>;

// "FILE (HOST): reason" for a line on standard error: the file made printable, the host path when
// it differs, the system's reason when there is one.
std::string failure_text(const Failure& failure);

}  // namespace platform
