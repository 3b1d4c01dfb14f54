// Failures taken at their call, and their text (failure.h).
#include "platform/failure.h"

#include <cerrno>
#include <cstring>

#include "platform/diagnostics.h"
#include "platform/board_view.h"
#include "platform/dos_path.h"

namespace platform {

// Builds failure records from a path and an errno value, and turns them into text. The makers that
// take DOS paths all end in this overload, which passes the host path through board_host and
// clears it when it equals the DOS path, so that no line shows one name twice. Since the error
// comes in as a value, later calls that overwrite errno cannot change it.
Failure failure_at(std::string_view dos_path, const std::string& host, int error) {
  Failure failure{std::string(dos_path), {}, error, {}};
  if (!host.empty()) failure.host = board_host(host);
  if (failure.host == dos_path) failure.host.clear();
  return failure;
}

// A path that does not resolve gives an empty host, so the failure then names the DOS path alone.
Failure failure_at(std::string_view dos_path, int error) {
  auto host = host_path(dos_path);
  return failure_at(dos_path, host ? *host : std::string(), error);
}

Failure two_names_failure_at(std::string_view from_dos, const std::string& from_host,
                             std::string_view to_dos, const std::string& to_host, int error) {
  if (error == EEXIST) return failure_at(to_dos, to_host, error);
  return failure_at(from_dos, from_host, error);
}

Failure open_failure_at(std::string_view dos_path, int error) {
  // Resolving the path may look at the disk: the reason is taken first.
  std::string reason = open_failure_reason(dos_path, error);
  Failure failure = failure_at(dos_path, error);
  // Has to follow failure_at: set_reason compares the words with the error already stored.
  set_reason(failure, std::move(reason));
  return failure;
}

Failure read_failure_at(std::string_view dos_path, int error) {
  std::string reason = read_failure_reason(dos_path, error);
  Failure failure = failure_at(dos_path, error);
  set_reason(failure, std::move(reason));
  return failure;
}

Failure answer_failure_at(std::string_view answer, int error) {
  Failure failure{std::string(answer), {}, error, {}};
  // Unlike failure_at, keeps the resolved path without passing it through board_host.
  if (auto host = answer_host_path(answer); host && *host != answer) failure.host = *host;
  return failure;
}

void set_reason(Failure& failure, std::string words) {
  // Dropped words lose nothing, as failure_reason gets the same text from the error; with error 0
  // there is no such source, so the words stay.
  if (failure.error != 0 && words == std::strerror(failure.error)) words.clear();
  failure.reason = std::move(words);
}

std::string failure_reason(const Failure& failure) {
  if (!failure.reason.empty()) return failure.reason;
  if (failure.error != 0) return std::strerror(failure.error);
  return {};
}

// With neither words nor an error, the text ends after the names, without a colon.
std::string failure_text(const Failure& failure) {
  std::string text = printable(failure.file);
  if (!failure.host.empty()) text += " (" + printable(failure.host) + ")";
  if (std::string reason = failure_reason(failure); !reason.empty()) text += ": " + reason;
  return text;
}

}  // namespace platform
