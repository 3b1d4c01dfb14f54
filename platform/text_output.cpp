// Text outputs to files and to the print spooler.
#include "platform/text_output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/dos_file.h"
#include "platform/dos_path.h"

extern char** environ;

namespace platform {
namespace {

bool start_spooler(TextOutput& out) {
  // A spooler that ends early must make the close fail, not kill the program.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // The spooler's "request id" chatter would break the console texts.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char arg0[] = "lp";
  char* argv[] = {arg0, nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return false;
  }
  out.stream = ::fdopen(fds[1], "wb");
  if (out.stream == nullptr) {
    ::close(fds[1]);
    int st;
    ::waitpid(pid, &st, 0);
    return false;
  }
  out.spooler = pid;
  return true;
}

}  // namespace

bool is_printer_name(std::string_view name) {
  return equal_ignoring_case(name, "prn") || equal_ignoring_case(name, "lpt1") ||
         equal_ignoring_case(name, "lpt2") || equal_ignoring_case(name, "lpt3");
}

bool open_text_output(TextOutput& out, std::string_view name) {
  out = TextOutput{};
  if (is_printer_name(name)) return start_spooler(out);
  auto host = answer_host_path(name);
  if (!host) return false;
  File f = open_host_file(*host, Access::create_truncate);
  if (!f.is_open()) return false;
  int fd = ::fcntl(f.descriptor(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return false;
  out.stream = ::fdopen(fd, "wb");
  if (out.stream == nullptr) {
    ::close(fd);
    return false;
  }
  return true;
}

void put_text(TextOutput& out, std::string_view text) {
  if (out.stream == nullptr) return;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    std::fwrite(text.data() + start, 1, i - start, out.stream);
    std::fwrite("\r\n", 1, 2, out.stream);
    start = i + 1;
  }
  std::fwrite(text.data() + start, 1, text.size() - start, out.stream);
}

int close_text_output(TextOutput& out) {
  bool ok = true;
  if (out.stream != nullptr) {
    if (std::ferror(out.stream)) ok = false;
    if (std::fclose(out.stream) != 0) ok = false;
    out.stream = nullptr;
  }
  if (out.spooler > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(out.spooler, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) ok = false;
    out.spooler = -1;
  }
  return ok ? 0 : -1;
}

}  // namespace platform
