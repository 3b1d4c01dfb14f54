// The lines on standard error that name a failure's file and reason.
#include "platform/diagnostics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/board_view.h"
#include "platform/console.h"
#include "platform/dos_path.h"

namespace platform {

namespace {

// A local static is built on first use, so the name can be set or read during static
// initialisation too; until it is set, it is empty.
std::string& name_store() {
  static std::string name;
  return name;
}

// What a drive hint says, as the tail of a reason: no capital, no line end, no full stop.
std::string hint_as_reason(std::string hint) {
  while (!hint.empty() && (hint.back() == '\n' || hint.back() == '.')) hint.pop_back();
  // Adding 32 turns an ASCII capital into its small letter: 'N' (78) becomes 'n' (110). Any other
  // first byte stays as it is.
  if (!hint.empty() && hint[0] >= 'A' && hint[0] <= 'Z') hint[0] = static_cast<char>(hint[0] + 32);
  return hint;
}

// The errors of an open refused for its write access to a file that is there.
bool refuses_writing(int err) {
  return err == EACCES || err == EPERM || err == EROFS || err == ETXTBSY;
}

}  // namespace

void set_program_name(std::string_view name) { name_store() = name; }
// The view points into the stored string, so a later set_program_name() can leave it dangling.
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
    // An escape adds four characters at once, so the text can overshoot: 78 characters and one
    // escape make 82, cut to 77 plus "..." for exactly 80. The cut may split an escape. Exactly 80
    // characters pass whole.
    if (out.size() > kMaxShown) {
      out.resize(kMaxShown - 3);
      out += "...";
      break;
    }
  }
  return out;
}

std::string shown_name(std::string_view name) {
  // Bytes from 0x80 up count as plain here, though printable() would escape them.
  bool plain = name.size() <= kMaxDosPath;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F) plain = false;
  return plain ? std::string(name) : printable(name);
}

std::string describe_path(std::string_view dos_path) {
  std::string shown = printable(dos_path);
  auto host = host_path(dos_path);
  if (host) host = board_host(std::move(*host));
  if (host && *host != dos_path) shown += " (" + printable(*host) + ")";
  return shown;
}

std::string host_open_failure_reason(const std::string& host, int err) {
  struct stat st;
  const bool there = ::stat(host.c_str(), &st) == 0;
  // EACCES can also come from a read-only open, so the callers of such opens use
  // read_failure_reason() instead, which never speaks of writing.
  if (there && S_ISREG(st.st_mode) && refuses_writing(err))
    return std::string("exists but cannot be opened for writing: ") + std::strerror(err);
  // open_host() gives EINVAL for a FIFO or device it refused, and EISDIR for a directory, whose
  // strerror text is already clear.
  if (there && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode) && err == EINVAL)
    return "not a regular file";
  return std::strerror(err);
}

std::string unresolved_path_reason(std::string_view dos_path) {
  std::string reason = std::strerror(ENOENT);
  std::string hint = drive_hint(dos_path);
  if (!hint.empty()) reason += ": " + hint_as_reason(hint);
  return reason;
}

std::string unresolved_answer_reason(std::string_view answer) {
  // An answer starting with '/' skips the DOS name check.
  if (!answer.empty() && answer[0] != '/') {
    std::string fault = dos_name_fault(answer);
    if (!fault.empty()) return "not a DOS file name: " + fault;
  }
  return unresolved_path_reason(answer);
}

std::string open_failure_reason(std::string_view dos_path, int err) {
  auto host = host_path(dos_path);
  if (host) return host_open_failure_reason(*host, err);
  if (dos_path.size() > kMaxDosPath)
    return std::string(std::strerror(ENAMETOOLONG)) + ": a DOS path holds at most 80 characters";
  return unresolved_path_reason(dos_path);
}

std::string read_failure_reason(std::string_view dos_path, int err) {
  auto host = host_path(dos_path);
  // With no host path, this reaches only the length and drive reasons, not the wording about
  // writing.
  if (!host) return open_failure_reason(dos_path, err);
  struct stat st;
  if (err == EINVAL && ::stat(host->c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode))
    return "not a regular file";
  return std::strerror(err);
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
  if (::isatty(STDERR_FILENO)) end_console_line();
  // end_console_line() returns without flushing when no line is open, so buffered output still
  // needs this flush to come before the unbuffered write below.
  console_flush();
  // One write, so that lines of two programs sharing a log do not interleave.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
}

void warn(const Failure& failure) { warn(failure_text(failure), ""); }

void warn_input_ended(std::string_view awaited) {
  warn("standard input", "ended before " + std::string(awaited));
}

void warn_file(std::string_view dos_path, int err) { warn(describe_path(dos_path), std::strerror(err)); }

}  // namespace platform
