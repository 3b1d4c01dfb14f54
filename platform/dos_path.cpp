// DOS path resolution onto the host's file system; see dos_path.h for the rules.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace platform {
namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::optional<std::string> drive_root(char letter) {
  const char* v = std::getenv(drive_variable(letter).c_str());
  if (v == nullptr) {
    std::string lower = "BBS_DRIVE_";
    lower += static_cast<char>(fold(letter) - 'A' + 'a');
    v = std::getenv(lower.c_str());
  }
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

std::string real(const std::string& p) {
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf) == nullptr) return {};
  return buf;
}

std::string current_directory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

// True when directory `inner` is `outer` or lies below it.
bool contains(const std::string& outer, const std::string& inner) {
  if (outer.empty() || inner.empty()) return false;
  if (outer == "/") return true;
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

// Root of the drive that holds the current directory; the deepest mapping wins.
std::optional<std::string> current_drive_root() {
  std::string cwd = real(current_directory());
  std::optional<std::string> best;
  size_t best_len = 0;
  for (char l = 'A'; l <= 'Z'; ++l) {
    auto root = drive_root(l);
    if (!root) continue;
    std::string r = real(*root);
    if (contains(r, cwd) && (!best || r.size() > best_len)) {
      best = root;
      best_len = r.size();
    }
  }
  return best;
}

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

// The directory entry of `dir` that names `comp`: an exact match, else the first (in byte order)
// that differs only in the case of A-Z, else `comp` as written.
std::string match_component(const std::string& dir, const std::string& comp) {
  std::string joined = dir.empty() ? comp : (dir.back() == '/' ? dir + comp : dir + "/" + comp);
  if (exists(joined)) return comp;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (d == nullptr) return comp;
  std::string found;
  while (struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (equal_ignoring_case(name, comp) && (found.empty() || name < found)) found = name;
  }
  closedir(d);
  return found.empty() ? comp : found;
}

// Appends the components of `rest` to `base`, matching each one's case.
std::string walk(std::string base, std::string_view rest) {
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    std::string comp(rest.substr(i, j - i));
    i = j + 1;
    if (comp.empty()) continue;
    if (comp != "." && comp != "..") comp = match_component(base, comp);
    if (base.empty()) base = comp;
    else if (base.back() == '/') base += comp;
    else base += "/" + comp;
  }
  return base.empty() ? std::string(".") : base;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string drive_variable(char letter) {
  std::string v = "BBS_DRIVE_";
  v += fold(letter);
  return v;
}

char drive_letter(std::string_view p) {
  if (p.size() >= 2 && p[1] == ':') {
    char l = fold(p[0]);
    if (l >= 'A' && l <= 'Z') return l;
  }
  return 0;
}

namespace {

std::optional<std::string> resolve(std::string_view p) {
  if (p.empty()) return std::nullopt;
  if (char letter = drive_letter(p)) {
    auto root = drive_root(letter);
    if (!root) return std::nullopt;
    std::string_view rest = p.substr(2);
    if (!rest.empty() && is_separator(rest[0])) return walk(*root, rest);
    std::string cwd = current_directory();
    if (contains(real(*root), real(cwd))) return walk(std::string(), rest);
    return walk(*root, rest);
  }
  if (is_separator(p[0])) {
    auto root = current_drive_root();
    if (!root) return std::nullopt;
    return walk(*root, p);
  }
  return walk(std::string(), p);
}

}  // namespace

std::string drive_hint(std::string_view dos_path) {
  if (char letter = drive_letter(dos_path)) {
    if (drive_root(letter)) return {};
    return "Set " + drive_variable(letter) + " to the directory that holds drive " + letter +
           ": on this system.\n";
  }
  if (!dos_path.empty() && is_separator(dos_path[0]) && !current_drive_root())
    return "Set BBS_DRIVE_X to the directory of the BBS's drive X:, one that holds the current "
           "directory.\n";
  return {};
}

std::optional<std::string> host_path(std::string_view dos_path) {
  if (dos_path.size() > kMaxDosPath) return std::nullopt;
  return resolve(dos_path);
}

std::optional<std::string> answer_host_path(std::string_view answer) {
  if (!answer.empty() && answer[0] == '/') return walk(std::string("/"), answer);
  return resolve(answer);
}

}  // namespace platform
