// The board as a dry run sees it (board_view.h): names taken away and names standing for another
// file, looked up by the host path they resolve to.
#include "platform/board_view.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <vector>

namespace platform {

namespace {

struct View {
  std::map<std::string, std::string> replaced;  // host path -> the host path it stands for
  std::vector<std::string> made;                // the view's own files, to remove
};

View& view() {
  static View kept;
  return kept;
}

// A name taken away resolves to itself with this after it: a name no file of the board has, so
// that every call finds nothing there.
constexpr std::string_view kRemoved = "\x01removed";

// The host path the name resolves to, before the view.
std::optional<std::string> unviewed(std::string_view dos_path) {
  Presence presence;
  auto host = host_path(dos_path, presence);
  if (!host) return host;
  return board_host(std::move(*host));
}

}  // namespace

std::string board_host(std::string host) {
  // Resolved through the view: a name replaced, or taken away, keeps its own.
  for (const auto& [name, by] : view().replaced)
    if (by == host) return name;
  return host;
}

void view_removed(std::string_view dos_path) {
  auto host = unviewed(dos_path);
  if (host) view().replaced[*host] = *host + std::string(kRemoved);
}

void view_renamed(std::string_view by_dos_path, std::string_view dos_path) {
  auto from = unviewed(by_dos_path);
  auto to = unviewed(dos_path);
  if (!from || !to) return;
  std::string now = view().replaced.count(*from) != 0 ? view().replaced[*from] : *from;
  view().replaced[*to] = now;
  view().replaced[*from] = *from + std::string(kRemoved);
}

Failed view_with_bytes(std::string_view dos_path, std::span<const uint8_t> bytes) {
  auto host = unviewed(dos_path);
  if (!host) return failure_at(dos_path, ENOENT);
  const char* tmpdir = std::getenv("TMPDIR");
  std::string name = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") +
                     "/ornival-view-XXXXXX";
  std::vector<char> path(name.begin(), name.end());
  path.push_back('\0');
  const int fd = ::mkstemp(path.data());
  if (fd < 0) return failure_at(name, errno);
  view().made.emplace_back(path.data());
  size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = n < 0 ? errno : EIO;
      ::close(fd);
      return failure_at(path.data(), err);
    }
    at += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) return failure_at(path.data(), errno);
  view().replaced[*host] = path.data();
  return {};
}

void clear_view() {
  for (const std::string& made : view().made) ::unlink(made.c_str());
  view() = View{};
}

void apply_view(std::string& host, Presence& presence) {
  if (view().replaced.empty()) return;
  auto found = view().replaced.find(host);
  if (found == view().replaced.end()) return;
  host = found->second;
  presence = host.ends_with(kRemoved) ? Presence::missing : Presence::unknown;
}

}  // namespace platform
