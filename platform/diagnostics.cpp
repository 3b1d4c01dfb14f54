// The lines on standard error that name a failure's file and reason.
#include "platform/diagnostics.h"

#include <unistd.h>

#include <cstring>

#include "platform/dos_path.h"

namespace platform {

namespace {

std::string& name_store() {
  static std::string name;
  return name;
}

}  // namespace

void set_program_name(std::string_view name) { name_store() = name; }
std::string_view program_name() { return name_store(); }

std::string printable(std::string_view bytes) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
    if (out.size() > kMaxShown) {
      out.resize(kMaxShown - 3);
      out += "...";
      break;
    }
  }
  return out;
}

std::string describe_path(std::string_view dos_path) {
  std::string shown = printable(dos_path);
  auto host = host_path(dos_path);
  if (host && *host != dos_path) shown += " (" + printable(*host) + ")";
  return shown;
}

void warn(std::string_view what, std::string_view reason) {
  std::string line(program_name());
  line += ": ";
  line += what;
  if (!reason.empty()) {
    line += ": ";
    line += reason;
  }
  line += '\n';
  // One write, so that lines of two programs sharing a log do not interleave.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void warn_file(std::string_view dos_path, int err) { warn(describe_path(dos_path), std::strerror(err)); }

}  // namespace platform
