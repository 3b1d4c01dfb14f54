// Text outputs to files, the print spooler, the console and nowhere; the checks before a file is
// opened and emptied.
#include "platform/text_output.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/dos_path.h"
#include "platform/format.h"
#include "platform/guarded_files.h"

extern char** environ;

namespace platform {
namespace {

bool fail(TextOutput& out, std::string reason) {
  out.reason = std::move(reason);
  return false;
}

bool start_spooler(TextOutput& out) {
  // A spooler that ends early must make the close fail, not kill the program.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(out, std::strerror(errno));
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
    return fail(out, std::string("cannot start the print spooler lp: ") + std::strerror(rc));
  }
  out.stream = ::fdopen(fds[1], "wb");
  if (out.stream == nullptr) {
    int err = errno;
    ::close(fds[1]);
    int st;
    ::waitpid(pid, &st, 0);
    return fail(out, std::strerror(err));
  }
  out.spooler = pid;
  return true;
}

// The file is opened without emptying it; it is emptied once it is known not to be one of the
// BBS's files, so that a name changed under the program's feet cannot empty one either.
bool open_file_output(TextOutput& out, std::string_view name) {
  auto host = answer_host_path(name);
  if (!host) return fail(out, unresolved_path_reason(name));
  // Read before anything is created, so the file this open may create is not taken for one of
  // the BBS's.
  std::string refused = guarded_refusal(*host);
  if (!refused.empty()) return fail(out, refused);
  struct stat st;
  if (::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return fail(out, std::strerror(EISDIR));
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  entry_changing(*host);
  int fd;
  do {
    fd = ::open(host->c_str(), flags | O_CREAT | O_EXCL, 0666);
  } while (fd < 0 && errno == EINTR);
  const bool created = fd >= 0;
  if (fd < 0 && errno == EEXIST) {
    do {
      fd = ::open(host->c_str(), flags);
    } while (fd < 0 && errno == EINTR);
  }
  const int open_errno = errno;
  entry_changed(*host, created ? EntryChange::added : EntryChange::unknown);
  if (fd < 0) return fail(out, host_open_failure_reason(*host, open_errno));
  File file(fd);
  if (!created) {
    refused = guarded_refusal(file);
    if (!refused.empty()) return fail(out, refused);
  }
  int err = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) err = errno;
  int stream_fd = err == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (err == 0 && stream_fd < 0) err = errno;
  if (err == 0) {
    out.stream = ::fdopen(stream_fd, "wb");
    if (out.stream == nullptr) {
      err = errno;
      ::close(stream_fd);
    }
  }
  if (err == 0) {
    if (created) out.created = *host;
    return true;
  }
  file.close();
  if (created) ::unlink(host->c_str());
  return fail(out, std::strerror(err));
}

void write_out(TextOutput& out, std::string_view text) {
  if (text.empty()) return;
  if (out.console) {
    console_write(text);
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), out.stream) != text.size() && out.write_error == 0)
    out.write_error = errno != 0 ? errno : EIO;
}

// Removes the file this output created, when the name still names it.
bool remove_created(const TextOutput& out, const struct stat& written) {
  struct stat now;
  if (out.created.empty() || ::lstat(out.created.c_str(), &now) != 0 ||
      now.st_dev != written.st_dev || now.st_ino != written.st_ino)
    return false;
  entry_changing(out.created);
  bool removed = ::unlink(out.created.c_str()) == 0;
  entry_changed(out.created, removed ? EntryChange::removed : EntryChange::unknown);
  return removed;
}

std::string spooler_failure(int status) {
  if (WIFEXITED(status)) return format("lp exited with status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return format("lp was ended by signal %d", WTERMSIG(status));
  return "lp failed";
}

}  // namespace

Device device_of(std::string_view name) {
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  if (equal_ignoring_case(name, "prn") || equal_ignoring_case(name, "lpt1") ||
      equal_ignoring_case(name, "lpt2") || equal_ignoring_case(name, "lpt3"))
    return Device::printer;
  if (equal_ignoring_case(name, "nul")) return Device::nul;
  if (equal_ignoring_case(name, "con")) return Device::con;
  return Device::none;
}

bool is_printer_name(std::string_view name) { return device_of(name) == Device::printer; }

bool open_text_output(TextOutput& out, std::string_view name) {
  out = TextOutput{};
  switch (device_of(name)) {
    case Device::printer:
      out.what = printable(name);
      return start_spooler(out);
    case Device::nul:
      return true;
    case Device::con:
      out.console = true;
      out.stream = stdout;
      out.what = "standard output";
      return true;
    case Device::none:
      break;
  }
  if (name.empty()) {
    out.what = "the output file";
    return fail(out, "no file name was given");
  }
  out.what = describe_answer(name);
  return open_file_output(out, name);
}

void put_text(TextOutput& out, std::string_view text) {
  if (out.stream == nullptr) return;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    write_out(out, text.substr(start, i - start));
    write_out(out, "\r\n");
    start = i + 1;
  }
  write_out(out, text.substr(start));
}

int close_text_output(TextOutput& out) {
  int err = out.write_error;
  bool removed = false;
  if (out.stream != nullptr) {
    if (std::fflush(out.stream) != 0 && err == 0) err = errno;
    if (std::ferror(out.stream) && err == 0) err = EIO;
    if (!out.console) {
      struct stat written{};
      const bool known = ::fstat(::fileno(out.stream), &written) == 0;
      if (std::fclose(out.stream) != 0 && err == 0) err = errno;
      removed = err != 0 && known && remove_created(out, written);
    }
    out.stream = nullptr;
  }
  bool ok = err == 0;
  if (!ok)
    out.reason = std::string(std::strerror(err)) + (removed ? " (the unfinished file is removed)" : "");
  if (out.spooler > 0) {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(out.spooler, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // The spooler's end says more than the broken pipe it left behind.
      out.reason = r < 0 ? std::string(std::strerror(errno)) : spooler_failure(status);
      ok = false;
    }
    out.spooler = -1;
  }
  return ok ? 0 : -1;
}

}  // namespace platform
