// Failures taken at their call, and their text (failure.h).
#include "platform/failure.h"

#include <cstring>

#include "platform/diagnostics.h"
#include "platform/dos_path.h"

namespace platform {

Failure failure_at(std::string_view dos_path, int error) {
  Failure failure{std::string(dos_path), {}, error};
  if (auto host = host_path(dos_path); host && *host != dos_path) failure.host = *host;
  return failure;
}

std::string failure_text(const Failure& failure) {
  std::string text = printable(failure.file);
  if (!failure.host.empty()) text += " (" + printable(failure.host) + ")";
  if (failure.error != 0) text += std::string(": ") + std::strerror(failure.error);
  return text;
}

}  // namespace platform
