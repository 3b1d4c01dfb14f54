// DOS path resolution onto the host's file system; see dos_path.h for the rules.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <utility>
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

// --- Directory listings ---
//
// A name that is not in its directory as written is looked for in the directory's listing, each
// entry under its name with A-Z folded to upper case. Scanning a directory of thousands of
// message files for every new name would make a pack quadratic, so the last few listings are kept.
// A kept listing is used only while its directory is as it was when the listing was read:
// the directory's device, inode, link count, size and change times must match. The changes this
// program makes itself (files created, deleted or renamed, directories made; see dos_file.cpp)
// are entered into the listing as they are made, so they do not cost a new scan.

struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const DirStamp&) const = default;
};

struct Listing {
  std::string dir;  // the directory as walk() names it: "." for the current directory
  DirStamp stamp;
  std::set<std::pair<std::string, std::string>> names;  // (folded name, name as stored)
  uint64_t last_use = 0;
};

constexpr size_t kKeptListings = 8;
std::vector<Listing> listings;
uint64_t listing_clock = 0;

std::string folded(std::string_view name) {
  std::string f(name);
  for (char& c : f) c = fold(c);
  return f;
}

int64_t nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

bool stamp_of(const std::string& dir, DirStamp& stamp) {
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  stamp = {st.st_dev, st.st_ino, st.st_nlink, st.st_size, nanoseconds(st.st_mtim),
           nanoseconds(st.st_ctim)};
  return true;
}

std::string listing_key(const std::string& dir) {
  std::string key = dir.empty() ? std::string(".") : dir;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

Listing* kept_listing(const std::string& key) {
  for (Listing& l : listings)
    if (l.dir == key) return &l;
  return nullptr;
}

void forget_listing(const std::string& key) {
  std::erase_if(listings, [&](const Listing& l) { return l.dir == key; });
}

// The directory's entries read afresh; the stamp is taken first, so a change made during the scan
// shows as a changed directory the next time.
bool scan(const std::string& key, Listing& listing) {
  listing.dir = key;
  if (!stamp_of(key, listing.stamp)) return false;
  DIR* d = opendir(key.c_str());
  if (d == nullptr) return false;
  while (struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") listing.names.emplace(folded(name), name);
  }
  closedir(d);
  return true;
}

// The kept listing of `dir`, when there is one and the directory is as it was; else nullptr.
Listing* checked_listing(const std::string& dir) {
  std::string key = listing_key(dir);
  Listing* kept = kept_listing(key);
  if (kept == nullptr) return nullptr;
  DirStamp now;
  if (stamp_of(key, now) && now == kept->stamp) {
    kept->last_use = ++listing_clock;
    return kept;
  }
  forget_listing(key);
  return nullptr;
}

// The listing of `dir` as the directory is now, read afresh when need be; nullptr when it cannot
// be read.
Listing* current_listing(const std::string& dir) {
  if (Listing* kept = checked_listing(dir)) return kept;
  Listing fresh;
  if (!scan(listing_key(dir), fresh)) return nullptr;
  if (listings.size() >= kKeptListings) {
    auto oldest = std::min_element(listings.begin(), listings.end(), [](auto& a, auto& b) {
      return a.last_use < b.last_use;
    });
    listings.erase(oldest);
  }
  fresh.last_use = ++listing_clock;
  listings.push_back(std::move(fresh));
  return &listings.back();
}

// The directory part of a host path and its last component.
std::pair<std::string, std::string> split_host(const std::string& host) {
  size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return {".", host};
  std::string dir = slash == 0 ? std::string("/") : host.substr(0, slash);
  return {listing_key(dir), host.substr(slash + 1)};
}

std::string joined(const std::string& dir, const std::string& comp) {
  if (dir.empty()) return comp;
  return dir.back() == '/' ? dir + comp : dir + "/" + comp;
}

// A path with what its resolution saw of the file it names.
struct Resolved {
  std::string path;
  Presence presence = Presence::unknown;
};

// The entry of a directory's listing that names `comp`: `comp` itself, else the first (in byte
// order) that differs only in the case of A-Z; else `comp` as written, a name that is not there.
Resolved match_in(const Listing& listing, const std::string& dir, const std::string& comp) {
  std::string key = folded(comp);
  if (listing.names.count({key, comp}) != 0) return {joined(dir, comp), Presence::present};
  auto it = listing.names.lower_bound({key, std::string()});
  if (it == listing.names.end() || it->first != key) return {joined(dir, comp), Presence::missing};
  return {joined(dir, it->second), Presence::present};
}

// `comp` in directory `dir`: an exact match, else a match that differs only in case, else `comp`
// as written. `known_missing`: the exact name has just been looked for.
Resolved match_component(const std::string& dir, const std::string& comp, bool known_missing) {
  std::string exact = joined(dir, comp);
  if (!known_missing && exists(exact)) return {exact, Presence::present};
  Listing* listing = current_listing(dir);
  if (listing == nullptr) return {exact, Presence::unknown};
  return match_in(*listing, dir, comp);
}

std::vector<std::string> components(std::string_view rest) {
  std::vector<std::string> comps;
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    if (j > i) comps.emplace_back(rest.substr(i, j - i));
    i = j + 1;
  }
  return comps;
}

// `base` with the first n components appended as written.
std::string as_written(const std::string& base, const std::vector<std::string>& comps, size_t n) {
  std::string path = base;
  for (size_t k = 0; k < n; ++k) path = joined(path, comps[k]);
  return path;
}

// `base` with the first n components appended, each one's case matched. A directory whose
// listing is kept answers for its entries once its stamp is checked. Otherwise a path that is
// there as written has every component there exactly: one look. Else, when the parent directory
// is there as written, the last component is matched in its listing (read now); else the parent
// is resolved first.
Resolved resolve_components(const std::string& base, const std::vector<std::string>& comps,
                            size_t n) {
  std::string written = as_written(base, comps, n);
  if (n == 0) return {written, Presence::unknown};
  const std::string& comp = comps[n - 1];
  const bool dots = comp == "." || comp == "..";
  std::string parent_written = as_written(base, comps, n - 1);
  if (!dots) {
    if (Listing* listing = checked_listing(parent_written))
      return match_in(*listing, parent_written, comp);
  }
  if (exists(written)) return {written, Presence::present};
  if (!dots) {
    if (Listing* listing = current_listing(parent_written))
      return match_in(*listing, parent_written, comp);
  }
  Resolved parent = resolve_components(base, comps, n - 1);
  if (dots) return {joined(parent.path, comp), Presence::unknown};
  // Nothing can be found in a directory that is not there.
  if (parent.presence == Presence::missing) return {joined(parent.path, comp), Presence::missing};
  // When the parent is as written, the exact name was the path just looked for.
  return match_component(parent.path, comp, parent.path == parent_written);
}

// Appends the components of `rest` to `base`, matching each one's case.
Resolved walk(std::string base, std::string_view rest) {
  std::vector<std::string> comps = components(rest);
  Resolved r = resolve_components(base, comps, comps.size());
  if (r.path.empty()) r.path.assign(1, '.');
  return r;
}

}  // namespace

void entry_changing(const std::string& host) {
  const int saved_errno = errno;
  auto [key, name] = split_host(host);
  Listing* kept = kept_listing(key);
  DirStamp now;
  if (kept != nullptr && !(stamp_of(key, now) && now == kept->stamp)) forget_listing(key);
  errno = saved_errno;
}

void entry_changed(const std::string& host, EntryChange change) {
  const int saved_errno = errno;
  auto [key, name] = split_host(host);
  Listing* kept = kept_listing(key);
  if (kept == nullptr) {
  } else if (change == EntryChange::unknown || name.empty() || name == "." || name == ".." ||
             !stamp_of(key, kept->stamp)) {
    forget_listing(key);
  } else if (change == EntryChange::added) {
    kept->names.emplace(folded(name), name);
  } else {
    kept->names.erase({folded(name), name});
  }
  errno = saved_errno;
}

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

std::optional<Resolved> resolve(std::string_view p) {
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
  Presence presence;
  return host_path(dos_path, presence);
}

std::optional<std::string> host_path(std::string_view dos_path, Presence& presence) {
  presence = Presence::unknown;
  if (dos_path.size() > kMaxDosPath) return std::nullopt;
  std::optional<Resolved> r = resolve(dos_path);
  if (!r) return std::nullopt;
  presence = r->presence;
  return std::move(r->path);
}

std::optional<std::string> answer_host_path(std::string_view answer) {
  if (!answer.empty() && answer[0] == '/') return walk(std::string("/"), answer).path;
  std::optional<Resolved> r = resolve(answer);
  if (!r) return std::nullopt;
  return std::move(r->path);
}

}  // namespace platform
