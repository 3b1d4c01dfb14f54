// Which file a DOS path names on the host, whether the file is there yet or not, so that two names
// can be told to be one file: through the case matching of DOS paths, "..", symbolic links and
// hard links alike.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A file that is there: its device and inode (name empty). A file that is not there yet: its
// directory's device and inode and its name with A-Z folded to upper case, the file that a later
// create of either name would make; when the directory is not there either, the whole host path
// folded (device and inode 0).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  std::string name;
  bool operator==(const FileIdentity&) const = default;
  auto operator<=>(const FileIdentity&) const = default;
};

// Nothing when the path cannot name a file (too long, on a drive nothing maps).
std::optional<FileIdentity> file_identity(std::string_view dos_path);

}  // namespace platform
