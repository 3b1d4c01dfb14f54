// The guarded files: their device and inode numbers, with the names used in refusals, and the
// directory trees read for them.
#include "platform/guarded_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <utility>
#include <vector>

#include "platform/diagnostics.h"
#include "platform/dos_path.h"

namespace platform {
namespace {

using FileId = std::pair<dev_t, ino_t>;

struct Tree {
  std::string host;     // the directory
  std::string name;     // its DOS name, with its closing backslash
  std::string role;
  bool read = false;
};

struct Guarded {
  std::map<FileId, std::string> files;  // identity -> what the refusal calls it
  std::vector<Tree> trees;
};

Guarded& guarded() {
  static Guarded g;
  return g;
}

// Message trees are two levels deep; this bounds a tree with loops or odd depths.
constexpr int kMaxDepth = 8;

void remember(const struct stat& st, std::string what) {
  guarded().files.emplace(FileId{st.st_dev, st.st_ino}, std::move(what));
}

std::string real(const std::string& p) { return real_host_path(p); }

// Every entry of the directory `fd` that is (or, through a link, names) a regular file; directories
// below it too, down to `depth`, unless they are symbolic links.
void read_tree(int fd, const std::string& name, const std::string& role, int depth) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return;
  }
  while (struct dirent* e = ::readdir(d)) {
    const std::string entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    struct stat st;
    if (::fstatat(::dirfd(d), entry.c_str(), &st, 0) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      remember(st, "the BBS's file " + printable(name + entry) + " (in its " + role + ")");
      continue;
    }
    struct stat link;
    if (depth <= 1 || !S_ISDIR(st.st_mode) ||
        ::fstatat(::dirfd(d), entry.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(link.st_mode))
      continue;
    int sub = ::openat(::dirfd(d), entry.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (sub >= 0) read_tree(sub, name + entry + "\\", role, depth - 1);
  }
  ::closedir(d);
}

void read_trees() {
  const std::string cwd = real(".");
  for (Tree& t : guarded().trees) {
    if (t.read) continue;
    t.read = true;
    int fd = ::open(t.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    const bool shallow = host_directory_holds(real(t.host), cwd);
    read_tree(fd, t.name, t.role, shallow ? 1 : kMaxDepth);
  }
}

std::string refusal_for(const struct stat& st) {
  read_trees();
  auto it = guarded().files.find(FileId{st.st_dev, st.st_ino});
  if (it == guarded().files.end()) return {};
  return "refused: it is " + it->second;
}

std::string with_backslash(std::string_view dir) {
  std::string name(dir);
  if (!name.empty() && name.back() != '\\' && name.back() != '/') name += '\\';
  return name;
}

}  // namespace

void guard_open_file(const File& f, std::string_view name) {
  struct stat st;
  if (f.is_open() && ::fstat(f.descriptor(), &st) == 0)
    remember(st, "the BBS's file " + printable(name));
}

void guard_file(std::string_view dos_path) {
  auto host = host_path(dos_path);
  struct stat st;
  if (host && ::stat(host->c_str(), &st) == 0) remember(st, "the BBS's file " + printable(dos_path));
}

void guard_directory(std::string_view dos_directory, std::string_view role) {
  // The empty prefix is the current directory.
  auto host = dos_directory.empty() ? std::optional<std::string>(".") : host_path(dos_directory);
  if (!host) return;
  guarded().trees.push_back({*host, with_backslash(dos_directory), std::string(role)});
}

void guard_host_directory(const std::string& host_directory, std::string_view name,
                          std::string_view role) {
  guarded().trees.push_back({host_directory, with_backslash(name), std::string(role)});
}

bool holds_current_directory(const std::string& host_directory) {
  return host_directory_holds(real(host_directory), real("."));
}

std::string guarded_refusal(const std::string& host) {
  read_trees();
  struct stat st;
  if (::stat(host.c_str(), &st) != 0) return {};
  return refusal_for(st);
}

std::string guarded_refusal(const File& f) {
  struct stat st;
  if (!f.is_open() || ::fstat(f.descriptor(), &st) != 0) return {};
  return refusal_for(st);
}

void clear_guarded_files() { guarded() = Guarded{}; }

}  // namespace platform
