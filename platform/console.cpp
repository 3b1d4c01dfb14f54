// Console input on standard input, line by line or key by key, and console output on standard
// output with the open line it may leave.
#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/diagnostics.h"
#include "platform/retrying.h"

namespace platform {
namespace {

// Output passes through console_write, which keeps in line_open whether the last text ended with a
// newline, so that end_console_line can finish the line at exit or sooner. A key read from a
// terminal switches off line buffering and echo for a single byte. saved_mode and raw_active let
// the normal return, the exit handler and the signal handler undo that through restore_mode. Input
// from a file or pipe leaves the terminal mode alone and goes through read_line.
struct termios saved_mode;
volatile sig_atomic_t raw_active = 0;

// True when the last console output did not end its line.
bool line_open = false;

// The errno of the first write or flush of standard output that failed and is not yet taken; 0:
// none.
int output_error = 0;

void keep_output_error(int error) {
  if (output_error == 0) output_error = error != 0 ? error : EIO;
}

void remember_output(std::string_view text) {
  static bool registered = false;
  if (!registered) {
    registered = true;
    std::atexit(end_console_line);
  }
  if (!text.empty()) line_open = text.back() != '\n';
}

void restore_mode() {
  if (raw_active) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    raw_active = 0;
  }
}

// With the default action back in place, the second raise ends the process by the same signal, so
// its parent sees the true cause of death.
void restore_and_reraise(int sig) {
  restore_mode();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void guard_terminal_once() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  std::atexit(restore_mode);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old;
    // A signal that is ignored (as under nohup) or already handled keeps its disposition.
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
      ::signal(sig, restore_and_reraise);
  }
}

int read_raw_key() {
  guard_terminal_once();
  if (::tcgetattr(STDIN_FILENO, &saved_mode) != 0) return -1;
  struct termios raw = saved_mode;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw_active = 1;
  ::tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  unsigned char c = 0;
  const ssize_t n = retrying([&] { return ::read(STDIN_FILENO, &c, 1); });
  restore_mode();
  if (n != 1) return -1;
  const char echo = c == '\r' ? '\n' : static_cast<char>(c);
  console_write(std::string_view(&echo, 1));
  console_flush();
  return c;
}

}  // namespace

bool read_line(std::string& line) {
  console_flush();
  line.clear();
  int c;
  bool any = false;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
  }
  if (!any) return false;
  // A terminal echoes the Enter that ends the line: the console's line is ended there.
  if (c == '\n' && ::isatty(STDIN_FILENO)) line_open = false;
  if (c == '\n' && !line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

int read_key() {
  console_flush();
  if (::isatty(STDIN_FILENO)) return read_raw_key();
  std::string line;
  if (!read_line(line)) return -1;
  if (line.empty()) return '\n';
  console_printf("%c\n", line[0]);
  return static_cast<unsigned char>(line[0]);
}

void console_write(std::string_view text) {
  if (text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) keep_output_error(errno);
  remember_output(text);
}

void console_printf(const char* fmt, ...) {
  va_list ap, copy;
  va_start(ap, fmt);
  va_copy(copy, ap);
  // This pass only measures, and uses up its argument list, hence the copy. For "42\n" it gives 3;
  // the buffer takes 4 for the terminating NUL, which the resize drops.
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n > 0) {
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
    console_write(text);
  }
  va_end(ap);
}

void end_console_line() {
  if (!line_open) return;
  line_open = false;
  if (::isatty(STDOUT_FILENO) && std::fputc('\n', stdout) == EOF) keep_output_error(errno);
  console_flush();
}

void console_flush() {
  if (std::fflush(stdout) != 0) keep_output_error(errno);
}

void note_standard_output_failure(int error) { keep_output_error(error); }

Failed take_standard_output_failure() {
  console_flush();
  // A write made past these calls (straight through stdio) shows only in the stream's error mark.
  if (std::ferror(stdout)) keep_output_error(EIO);
  std::clearerr(stdout);
  if (output_error == 0) return std::nullopt;
  Failure failure{"standard output", {}, output_error, {}};
  output_error = 0;
  return failure;
}

int end_standard_output(int status) {
  end_console_line();
  Failed failed = take_standard_output_failure();
  if (!failed) return status;
  warn(*failed);
  return status == 0 || status == 4 ? 1 : status;
}

}  // namespace platform
