// Telling whether two DOS paths name one host file (see file_identity.h).
#include "platform/file_identity.h"

#include <sys/stat.h>

#include "platform/dos_path.h"

namespace platform {

namespace {

// Identifies a file by its own device and inode, else by its directory's with the folded name,
// else by the whole folded path. Folding touches ASCII a to z only, so the locale plays no part.
std::string folded(std::string_view name) {
  std::string f(name);
  for (char& c : f)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return f;
}

}  // namespace

std::optional<FileIdentity> file_identity(std::string_view dos_path) {
  Presence presence = Presence::unknown;
  std::optional<std::string> host = host_path(dos_path, presence);
  if (!host) return std::nullopt;
  while (host->size() > 1 && host->back() == '/') host->pop_back();
  // A name its directory's listing shows missing is not looked for again; nor is a directory
  // whose listing is trusted.
  struct stat st;
  if (presence != Presence::missing && ::stat(host->c_str(), &st) == 0)
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), {}};
  size_t slash = host->find_last_of('/');
  std::string directory = slash == std::string::npos ? std::string(".")
                          : slash == 0              ? std::string("/")
                                                    : host->substr(0, slash);
  std::string name = slash == std::string::npos ? *host : host->substr(slash + 1);
  uint64_t device = 0, inode = 0;
  if (listed_directory_identity(directory, device, inode))
    return FileIdentity{device, inode, folded(name)};
  if (::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        folded(name)};
  return FileIdentity{0, 0, folded(*host)};
}

}  // namespace platform
