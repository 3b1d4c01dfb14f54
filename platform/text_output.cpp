// Text outputs to files, the print spooler, the console and nowhere; the checks before a file is
// opened and emptied; the console's text on a UTF-8 terminal.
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
#include "platform/retrying.h"
#include "platform/screen.h"

// Opens an output by name, streams text into it and tells at close how it went. open_text_output()
// picks the device and then starts the spooler, takes standard output, opens a file or leaves the
// stream null. put() cuts the text at line ends and passes the pieces to write_out(), which
// remembers the first write error instead of returning it. close() joins that error with those of
// the flush, the close and the spooler's exit, so a lost write shows only there. Each failure is a
// copy of subject_, which the opening fills in before a step that can fail.
extern char** environ;

namespace platform {

// Starts from a fresh copy of subject_, so a later failure replaces an earlier one whole. The
// constant false lets a caller write "return fail(...)".
bool TextOutput::fail(int error, std::string reason) {
  failure_ = subject_;
  failure_->error = error;
  set_reason(*failure_, std::move(reason));
  return false;
}

bool TextOutput::start_spooler() {
  // A spooler that ends early must make the close fail, not kill the program.
  ::signal(SIGPIPE, SIG_IGN);
  int fds[2];
  // Close-on-exec keeps the write end out of lp. If lp held a copy, it would never see the end of
  // its input, and the wait in close() would not return.
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate on descriptor 0 does not carry the close-on-exec flag, so it outlives the exec
  // as lp's standard input.
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // The spooler's "request id" chatter would break the console texts.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  char arg0[] = "lp";
  char* argv[] = {arg0, nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, "lp", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  // posix_spawnp returns the error number itself, so rc is used here and not errno.
  if (rc != 0) {
    ::close(fds[1]);
    return fail(rc, std::string("cannot start the print spooler lp: ") + std::strerror(rc));
  }
  stream_ = ::fdopen(fds[1], "wb");
  if (stream_ == nullptr) {
    // errno is saved first because close and waitpid may change it. Closing the write end gives lp
    // its end of input, so that the wait can finish.
    const int err = errno;
    ::close(fds[1]);
    int st;
    ::waitpid(pid, &st, 0);
    return fail(err);
  }
  spooler_ = pid;
  return true;
}

// The file is opened without emptying it; it is emptied once it is known not to be one of the
// BBS's files, so that a name changed under the program's feet cannot empty one either.
bool TextOutput::open_file(std::string_view name) {
  auto host = answer_host_path(name);
  subject_ = answer_failure_at(name, 0);
  if (!host) return fail(0, unresolved_answer_reason(name));
  // Read before anything is created, so the file this open may create is not taken for one of
  // the BBS's.
  std::string refused = guarded_refusal(*host);
  if (!refused.empty()) return fail(0, refused);
  struct stat st;
  if (::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return fail(EISDIR);
  const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC;
  entry_changing(*host);
  // O_EXCL tells a new file from one that was there: success means this call created it, EEXIST
  // leads to the second open without O_CREAT. A file that vanishes between the two makes that open
  // fail with ENOENT.
  int fd = retrying([&] { return ::open(host->c_str(), flags | O_CREAT | O_EXCL, 0666); });
  int open_errno = fd < 0 ? errno : 0;
  const bool created = fd >= 0;
  if (open_errno == EEXIST) {
    fd = retrying([&] { return ::open(host->c_str(), flags); });
    open_errno = fd < 0 ? errno : 0;
  }
  entry_changed(*host, created ? EntryChange::added : EntryChange::unknown);
  if (fd < 0) return fail(open_errno, host_open_failure_reason(*host, open_errno));
  File file(fd);
  if (!created) {
    refused = guarded_refusal(file);
    if (!refused.empty()) return fail(0, refused);
  }
  int err = 0;
  // Only a regular file is emptied; a FIFO or a device node has no length to cut.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) err = errno;
  // The stream gets a descriptor of its own, because file closes fd when this function ends.
  int stream_fd = err == 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (err == 0 && stream_fd < 0) err = errno;
  if (err == 0) {
    stream_ = ::fdopen(stream_fd, "wb");
    if (stream_ == nullptr) {
      err = errno;
      ::close(stream_fd);
    }
  }
  if (err == 0) {
    // Set only for a file made here, so close() cannot remove one that existed before.
    if (created) created_ = *host;
    return true;
  }
  file.close();
  if (created) ::unlink(host->c_str());
  return fail(err);
}

void TextOutput::write_out(std::string_view text) {
  if (text.empty()) return;
  if (console_ && glyphs_) {
    console_write(terminal_text(text));
    return;
  }
  if (console_) {
    console_write(text);
    return;
  }
  if (std::fwrite(text.data(), 1, text.size(), stream_) != text.size() && write_error_ == 0)
    write_error_ = errno != 0 ? errno : EIO;
}

// Removes the file this output created, when the name still names it.
bool TextOutput::remove_created(const struct stat& written) const {
  struct stat now;
  // Device and inode must match the file that was written. lstat does not follow links, so a
  // symbolic link put at the name since then has its own inode and is left alone.
  if (created_.empty() || ::lstat(created_.c_str(), &now) != 0 || now.st_dev != written.st_dev ||
      now.st_ino != written.st_ino)
    return false;
  entry_changing(created_);
  bool removed = ::unlink(created_.c_str()) == 0;
  entry_changed(created_, removed ? EntryChange::removed : EntryChange::unknown);
  return removed;
}

namespace {

std::string spooler_failure(int status) {
  if (WIFEXITED(status)) return format("lp exited with status %d", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return format("lp was ended by signal %d", WTERMSIG(status));
  return "lp failed";
}

}  // namespace

std::string terminal_text(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    const auto byte = static_cast<unsigned char>(c);
    // For example ESC (0x1B) fails both tests and is written as a glyph, so it cannot start a
    // terminal sequence.
    const bool kept =
        (byte >= 0x20 && byte < 0x7F) || c == '\t' || c == '\n' || c == '\r' || c == '\f';
    if (kept)
      out += c;
    else
      out += cp437_glyph(byte, true);
  }
  return out;
}

Device device_of(std::string_view name) {
  // As DOS reads a name: trailing blanks go, before a colon and after it.
  auto drop_blanks = [&] {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  };
  drop_blanks();
  // One colon at most goes: "PRN : " becomes "PRN :", then "PRN ", then "PRN", while "PRN::" keeps
  // a colon and is taken for a file.
  if (!name.empty() && name.back() == ':') name.remove_suffix(1);
  drop_blanks();
  if (equal_ignoring_case(name, "prn") || equal_ignoring_case(name, "lpt1") ||
      equal_ignoring_case(name, "lpt2") || equal_ignoring_case(name, "lpt3"))
    return Device::printer;
  if (equal_ignoring_case(name, "nul")) return Device::nul;
  if (equal_ignoring_case(name, "con")) return Device::con;
  return Device::none;
}

bool is_printer_name(std::string_view name) { return device_of(name) == Device::printer; }

TextOutput open_text_output(std::string_view name) {
  TextOutput out;
  bool opened = false;
  switch (device_of(name)) {
    case Device::printer:
      out.subject_.file = name;
      opened = out.start_spooler();
      break;
    case Device::nul:
      opened = true;
      break;
    case Device::con:
      out.console_ = true;
      out.glyphs_ = ::isatty(STDOUT_FILENO) == 1 && locale_is_utf8();
      // write_out() does not use this stream for the console, but put() drops all text while
      // stream_ is null.
      out.stream_ = stdout;
      out.subject_.file = "standard output";
      opened = true;
      break;
    case Device::none:
      if (name.empty()) {
        out.subject_.file = "the output file";
        opened = out.fail(0, "no file name was given");
      } else {
        opened = out.open_file(name);
      }
      break;
  }
  out.open_ = opened;
  return out;
}

TextOutput::TextOutput(TextOutput&& o) noexcept
    : open_(o.open_),
      stream_(o.stream_),
      spooler_(o.spooler_),
      console_(o.console_),
      glyphs_(o.glyphs_),
      created_(std::move(o.created_)),
      write_error_(o.write_error_),
      subject_(std::move(o.subject_)),
      failure_(std::move(o.failure_)) {
  // The source must let go of the stream and the process, or its destructor would close and wait
  // for them a second time.
  o.open_ = false;
  o.stream_ = nullptr;
  o.spooler_ = -1;
  o.console_ = false;
  o.failure_.reset();
}

TextOutput& TextOutput::operator=(TextOutput&& o) noexcept {
  if (this != &o) {
    // What this object held is finished first; a failure of that close is overwritten below.
    close();
    open_ = o.open_;
    stream_ = o.stream_;
    spooler_ = o.spooler_;
    console_ = o.console_;
    glyphs_ = o.glyphs_;
    created_ = std::move(o.created_);
    write_error_ = o.write_error_;
    subject_ = std::move(o.subject_);
    failure_ = std::move(o.failure_);
    o.open_ = false;
    o.stream_ = nullptr;
    o.spooler_ = -1;
    o.console_ = false;
    o.failure_.reset();
  }
  return *this;
}

TextOutput::~TextOutput() { close(); }

// "a\nb" goes out as "a", CR LF, "b". Only the "\n" is replaced, so text that already has "\r\n"
// would get a second CR.
void TextOutput::put(std::string_view text) {
  if (stream_ == nullptr) return;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    write_out(text.substr(start, i - start));
    write_out("\r\n");
    start = i + 1;
  }
  write_out(text.substr(start));
}

bool TextOutput::close() {
  if (!open_) return true;
  // Cleared before the work, so a repeated close() returns true even after a failed one; failure_
  // still holds the reason.
  open_ = false;
  int err = write_error_;
  bool removed = false;
  if (stream_ != nullptr && console_) {
    // Standard output's failure is this output's: taken here, it is told with the report's.
    if (Failed taken = take_standard_output_failure(); taken && err == 0) err = taken->error;
    // Standard output is only let go, not closed, since the rest of the program still writes to
    // it.
    stream_ = nullptr;
  } else if (stream_ != nullptr) {
    if (std::fflush(stream_) != 0 && err == 0) err = errno;
    if (std::ferror(stream_) && err == 0) err = EIO;
    struct stat written{};
    // The file's identity is read while the descriptor is open; after fclose there is nothing left
    // to compare the name with.
    const bool known = ::fstat(::fileno(stream_), &written) == 0;
    if (std::fclose(stream_) != 0 && err == 0) err = errno;
    removed = err != 0 && known && remove_created(written);
    stream_ = nullptr;
  }
  bool ok = err == 0;
  if (!ok)
    fail(err, removed ? std::string(std::strerror(err)) + " (the unfinished file is removed)" : "");
  if (spooler_ > 0) {
    int status = 0;
    // The wait comes after fclose: lp reads until the pipe's write end is closed, so waiting
    // earlier would block both processes.
    const pid_t r = retrying([&] { return ::waitpid(spooler_, &status, 0); });
    const int wait_errno = r < 0 ? errno : 0;
    if (r < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // The spooler's end says more than the broken pipe it left behind.
      if (r < 0) fail(wait_errno);
      else fail(0, spooler_failure(status));
      ok = false;
    }
    spooler_ = -1;
  }
  return ok;
}

}  // namespace platform
