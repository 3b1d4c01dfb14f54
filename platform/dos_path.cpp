// DOS path resolution onto the host's file system; see dos_path.h for the rules.
#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/board_view.h"
#include "platform/format.h"

namespace platform {
namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::optional<std::string> drive_root(char letter) {
  const char* value = std::getenv(drive_variable(letter).c_str());
  if (value == nullptr) {
    std::string lower = "BBS_DRIVE_";
    lower += static_cast<char>(fold(letter) - 'A' + 'a');
    value = std::getenv(lower.c_str());
  }
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::string real(const std::string& path) { return real_host_path(path); }

std::string current_directory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

// Root of the drive that holds the current directory; the deepest mapping wins.
std::optional<std::string> current_drive_root() {
  std::string cwd = real(current_directory());
  std::optional<std::string> best;
  size_t best_len = 0;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    auto root = drive_root(letter);
    if (!root) continue;
    std::string real_root = real(*root);
    if (host_directory_holds(real_root, cwd) && (!best || real_root.size() > best_len)) {
      best = root;
      best_len = real_root.size();
    }
  }
  return best;
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// --- Directory listings ---
//
// A name that is not in its directory as written is looked for in the directory's listing, each
// entry under its name with A-Z folded to upper case. Scanning a directory of thousands of
// message files for every new name would make a pack quadratic, so the last few listings are kept,
// with the stamp of their directory as it was read: device, inode, link count, size and change
// times. The changes this program makes itself (files created, deleted or renamed, directories
// made: dos_file.cpp and text_output.cpp tell them through entry_changing() and entry_changed())
// are entered into the listing as they are made, so they never cost a new scan.
//
// When a kept listing is checked against its directory (one stat of the directory, the stamps
// compared; a listing whose directory changed is dropped and read afresh):
//
// - Unless the listings are trusted, at every use: a listing answers for its directory as it is
//   at that moment. Around each change of the program's own, the directory is checked before it
//   (so a change from outside is not taken for the program's) and its new stamp taken after it.
// - While they are trusted (listings_trusted(true): ornival's run, from just after it takes the
//   board lock, when no other run packs the board and the BBS is down), a listing is checked at
//   its first use and then trusted until listings_trusted(false), the program's own changes
//   entered into it without a look at the directory. A change another process makes to a
//   directory meanwhile may go unseen by the listings until then (the packer finds a base changed
//   under it by the base's own files, not by the listings). At the end of the trust every listing
//   is dropped: the next run, and anything the program does after it, reads the directories as
//   they are then.
//
// So a pack looks at each directory once for its listing, and a file it creates, moves or deletes
// costs no look at the directory at all.

struct DirStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  nlink_t links = 0;
  off_t size = 0;
  int64_t mtime_ns = 0;
  int64_t ctime_ns = 0;
  bool operator==(const DirStamp&) const = default;
};

// Names in the order of their folded spelling, then (names that differ only in case) of their
// bytes: each name kept once, as stored, however large the directory. A FoldedName stands before
// every name of its folded spelling.
struct FoldedName {
  std::string_view name;
};
int compare_folded(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(fold(a[i]));
    const auto y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}
struct FoldedOrder {
  using is_transparent = void;
  bool operator()(const std::string& a, const std::string& b) const {
    const int c = compare_folded(a, b);
    return c != 0 ? c < 0 : a < b;
  }
  bool operator()(const FoldedName& a, const std::string& b) const {
    return compare_folded(a.name, b) <= 0;
  }
  bool operator()(const std::string& a, const FoldedName& b) const {
    return compare_folded(a, b.name) < 0;
  }
};

bool folded_before(std::string_view a, std::string_view b) {
  const int c = compare_folded(a, b);
  return c != 0 ? c < 0 : a < b;
}

// A directory's names, as stored, in FoldedOrder: those its scan found packed one after the other
// in one string (a few bytes a name, however large the directory), those the program has removed
// since marked gone, and those it has entered since kept beside them.
class Names {
 public:
  // The scan's names, in any order, each a part of `bytes`.
  void take(std::vector<std::string_view> found, std::string&& bytes) {
    // Sorted by each name's folded spelling, made once, not at every comparison: its first eight
    // bytes as one number, then the rest. The same order as FoldedOrder.
    std::string folded = bytes;
    for (char& c : folded) c = fold(c);
    struct Keyed {
      uint64_t head;  // the folded name's first eight bytes, big-endian, zeros past its end
      uint32_t at;    // where the name is in `bytes` (and in `folded`)
      uint32_t size;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(found.size());
    for (std::string_view name : found) {
      const auto at = static_cast<uint32_t>(name.data() - bytes.data());
      uint64_t head = 0;
      for (size_t i = 0; i < 8; ++i)
        head = head << 8 | (i < name.size() ? static_cast<unsigned char>(folded[at + i]) : 0u);
      keyed.push_back({head, at, static_cast<uint32_t>(name.size())});
    }
    const std::string_view all(bytes), all_folded(folded);
    // By the heads first, a byte at a time from the last (a pass where every head has the same
    // byte moves nothing): a directory of thousands of names is sorted in a few passes over them.
    // Then each run of names with the same head, by the rest.
    std::vector<Keyed> moved(keyed.size());
    for (int shift = 0; shift < 64; shift += 8) {
      std::array<uint32_t, 257> starts{};
      for (const Keyed& k : keyed) ++starts[((k.head >> shift) & 0xFF) + 1];
      if (std::find(starts.begin(), starts.end(), keyed.size()) != starts.end()) continue;
      for (size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
      for (const Keyed& k : keyed) moved[starts[(k.head >> shift) & 0xFF]++] = k;
      keyed.swap(moved);
    }
    std::vector<Keyed>().swap(moved);
    for (size_t lo = 0; lo < keyed.size();) {
      size_t hi = lo + 1;
      while (hi < keyed.size() && keyed[hi].head == keyed[lo].head) ++hi;
      if (hi - lo > 1)
        std::sort(keyed.begin() + static_cast<long>(lo), keyed.begin() + static_cast<long>(hi),
                  [&](const Keyed& a, const Keyed& b) {
                    const int c =
                        all_folded.substr(a.at, a.size).compare(all_folded.substr(b.at, b.size));
                    return c != 0 ? c < 0 : all.substr(a.at, a.size) < all.substr(b.at, b.size);
                  });
      lo = hi;
    }
    for (size_t k = 0; k < keyed.size(); ++k) found[k] = all.substr(keyed[k].at, keyed[k].size);
    std::vector<Keyed>().swap(keyed);
    std::string().swap(folded);
    found.erase(std::unique(found.begin(), found.end()), found.end());
    packed_.clear();
    packed_.reserve(bytes.size());
    starts_.clear();
    starts_.reserve(found.size() + 1);
    for (std::string_view name : found) {
      starts_.push_back(static_cast<uint32_t>(packed_.size()));
      packed_.append(name);
    }
    starts_.push_back(static_cast<uint32_t>(packed_.size()));
    gone_.assign(found.size(), false);
    added_.clear();
  }
  void add(const std::string& name) {
    const size_t k = scanned(name);
    if (k != kNone) {
      gone_[k] = false;
      return;
    }
    added_.insert(name);
    if (added_.size() > 64 + size() / 16) pack_added();
  }
  void remove(const std::string& name) {
    if (added_.erase(name) != 0) return;
    if (const size_t k = scanned(name); k != kNone) gone_[k] = true;
  }
  bool contains(const std::string& name) const {
    const size_t k = scanned(name);
    return (k != kNone && !gone_[k]) || added_.count(name) != 0;
  }
  // The first name (in FoldedOrder) that folds as `comp` does; false when there is none.
  bool first_folding_as(std::string_view comp, std::string& found) const {
    std::optional<std::string_view> best;
    size_t lo = first_not_folded_before(comp);
    for (; lo < size() && compare_folded(at(lo), comp) == 0; ++lo)
      if (!gone_[lo]) {
        best = at(lo);
        break;
      }
    auto it = added_.lower_bound(FoldedName{comp});
    if (it != added_.end() && compare_folded(*it, comp) == 0 &&
        (!best || folded_before(*it, *best)))
      best = *it;
    if (!best) return false;
    found.assign(*best);
    return true;
  }

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t size() const { return starts_.empty() ? 0 : starts_.size() - 1; }
  std::string_view at(size_t k) const {
    return std::string_view(packed_).substr(starts_[k], starts_[k + 1] - starts_[k]);
  }
  size_t first_not_folded_before(std::string_view comp) const {
    size_t lo = 0, hi = size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (compare_folded(at(mid), comp) < 0) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  }
  // The names entered since, and those not gone, packed again together: what a directory that
  // the program fills takes stays a few bytes a name.
  void pack_added() {
    std::string packed;
    std::vector<uint32_t> starts;
    packed.reserve(packed_.size());
    starts.reserve(size() + added_.size() + 1);
    auto put = [&](std::string_view name) {
      starts.push_back(static_cast<uint32_t>(packed.size()));
      packed.append(name);
    };
    auto it = added_.begin();
    for (size_t k = 0; k < size(); ++k) {
      if (gone_[k]) continue;
      for (; it != added_.end() && folded_before(*it, at(k)); ++it) put(*it);
      put(at(k));
    }
    for (; it != added_.end(); ++it) put(*it);
    starts.push_back(static_cast<uint32_t>(packed.size()));
    packed_ = std::move(packed);
    starts_ = std::move(starts);
    gone_.assign(size(), false);
    added_.clear();
  }
  size_t scanned(std::string_view name) const {
    size_t lo = 0, hi = size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (folded_before(at(mid), name)) lo = mid + 1;
      else hi = mid;
    }
    return lo < size() && at(lo) == name ? lo : kNone;
  }

  std::string packed_;
  std::vector<uint32_t> starts_;  // where each name starts in packed_, and where the last ends
  std::vector<bool> gone_;
  std::set<std::string, FoldedOrder> added_;
};

struct Listing {
  std::string dir;  // the directory as walk() names it: "." for the current directory
  DirStamp stamp;
  Names names;
  uint64_t last_use = 0;
  uint64_t trusted_in = 0;  // the period of trust in which it was checked, 0 for none
};

// A pack moves bodies between the message directory and the bases' own directories, a group of
// bases at a time: enough listings are kept for a group's directories not to push each other out.
constexpr size_t kKeptListings = 32;
std::vector<Listing> listings;
uint64_t listing_clock = 0;
// The current period of trust (see above), or 0 while the listings are not trusted; each period
// has a number of its own.
uint64_t trust_period = 0;
uint64_t trust_periods = 0;

bool trusted(const Listing& listing) {
  return trust_period != 0 && listing.trusted_in == trust_period;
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

// The kept listing of `key`, the one found last looked at first: names are looked for mostly
// in the directory of the name before.
size_t last_found = 0;
Listing* kept_listing(const std::string& key) {
  if (last_found < listings.size() && listings[last_found].dir == key) return &listings[last_found];
  for (size_t k = 0; k < listings.size(); ++k)
    if (listings[k].dir == key) {
      last_found = k;
      return &listings[k];
    }
  return nullptr;
}

void forget_listing(const std::string& key) {
  std::erase_if(listings, [&](const Listing& listing) { return listing.dir == key; });
}

// The directory's entries read afresh; the stamp is taken first, so a change made during the scan
// shows as a changed directory the next time.
bool scan(const std::string& key, Listing& listing) {
  listing.dir = key;
  if (!stamp_of(key, listing.stamp)) return false;
  DIR* d = opendir(key.c_str());
  if (d == nullptr) return false;
  std::string bytes;
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // where each name lies in bytes
  while (struct dirent* e = readdir(d)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    spans.emplace_back(static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(name.size()));
    bytes.append(name);
  }
  closedir(d);
  std::vector<std::string_view> found;
  found.reserve(spans.size());
  for (const auto& [at, size] : spans) found.push_back(std::string_view(bytes).substr(at, size));
  std::vector<std::pair<uint32_t, uint32_t>>().swap(spans);
  listing.names.take(std::move(found), std::move(bytes));
  listing.trusted_in = trust_period;
  return true;
}

// The kept listing of the directory `key` when it still answers for it: trusted, or checked now
// against the directory. A listing whose directory changed is dropped. nullptr when none answers.
Listing* checked(const std::string& key) {
  Listing* kept = kept_listing(key);
  if (kept == nullptr) return nullptr;
  if (!trusted(*kept)) {
    DirStamp now;
    if (!stamp_of(key, now) || now != kept->stamp) {
      forget_listing(key);
      return nullptr;
    }
    kept->trusted_in = trust_period;
  }
  kept->last_use = ++listing_clock;
  return kept;
}

Listing* checked_listing(const std::string& dir) { return checked(listing_key(dir)); }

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
  if (listing.names.contains(comp)) return {joined(dir, comp), Presence::present};
  std::string stored;
  if (!listing.names.first_folding_as(comp, stored)) return {joined(dir, comp), Presence::missing};
  return {joined(dir, stored), Presence::present};
}

bool is_dots(const std::string& comp) { return comp == "." || comp == ".."; }

// True when the trusted listing of the directory that holds `dir` says that no entry of any case
// is named `dir`'s last name: then nothing below `dir` is there.
bool listed_as_missing(const std::string& dir) {
  auto [parent, name] = split_host(listing_key(dir));
  if (name.empty() || is_dots(name) || name == dir) return false;
  const Listing* kept = kept_listing(parent);
  return kept != nullptr && trusted(*kept) &&
         match_in(*kept, parent, name).presence == Presence::missing;
}

// Calls `each` for every name of `rest` (a path without its drive prefix), and `between` for every
// separator, in order: the one place a path is split into its names.
template <typename Name, typename Separator>
void split_names(std::string_view rest, Name each, Separator between) {
  size_t i = 0;
  while (i < rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    if (j > i) each(rest.substr(i, j - i));
    if (j < rest.size()) between(rest[j]);
    i = j + 1;
  }
}

std::vector<std::string> components(std::string_view rest) {
  std::vector<std::string> comps;
  split_names(
      rest, [&](std::string_view name) { comps.emplace_back(name); }, [](char) {});
  return comps;
}

// Whether names in directory `dir` (as written) have been looked for at the disk one by one often
// enough, while listings are trusted, that reading its listing once costs less: the directory of
// the last such look, and how many looks in a row were in it.
constexpr int kLooksBeforeListing = 3;
std::string looked_in;
int looks_in_a_row = 0;
bool looked_in_often(const std::string& dir) {
  if (trust_period == 0) return false;
  if (dir != looked_in) {
    looked_in = dir;
    looks_in_a_row = 0;
  }
  return ++looks_in_a_row >= kLooksBeforeListing;
}

// Appends the components of `rest` to `base`, matching each one's case.
//
// First the path is looked up as written: its last name in the kept listing of its directory as
// written (nothing is there when a trusted listing shows that directory missing), else the path
// itself (one lstat; once a few such looks in a row were in that directory while listings are
// trusted, its listing is read instead, and kept), else the last name in that directory's listing,
// read now. Only when the
// directory is not there as written are the components matched one by one from `base`, each in
// the directory that the ones before it resolved to: in its kept listing, else as written, else
// in its listing read now. "." and ".." are taken as they are, and below a name that is not there
// nothing is.
Resolved walk(const std::string& base, std::string_view rest) {
  const std::vector<std::string> comps = components(rest);
  if (comps.empty()) return {base.empty() ? std::string(".") : base, Presence::unknown};
  std::string dir_written = base;
  for (size_t k = 0; k + 1 < comps.size(); ++k) dir_written = joined(dir_written, comps[k]);
  const std::string& last = comps.back();
  const std::string written = joined(dir_written, last);
  if (Listing* listing = is_dots(last) ? nullptr : checked_listing(dir_written))
    return match_in(*listing, dir_written, last);
  if (listed_as_missing(dir_written)) return {written, Presence::missing};
  if (!is_dots(last) && looked_in_often(dir_written))
    if (Listing* listing = current_listing(dir_written)) return match_in(*listing, dir_written, last);
  if (exists(written)) return {written, Presence::present};
  if (Listing* listing = is_dots(last) ? nullptr : current_listing(dir_written))
    return match_in(*listing, dir_written, last);

  Resolved r{base, Presence::unknown};
  for (size_t k = 0; k < comps.size(); ++k) {
    const std::string& comp = comps[k];
    const std::string dir = r.path;
    const std::string exact = joined(dir, comp);
    // The whole path as written was looked for above.
    const bool looked_for = exact == written;
    if (is_dots(comp)) {
      r = {exact, Presence::unknown};
    } else if (r.presence == Presence::missing) {
      r.path = exact;  // nothing can be found in a directory that is not there
    } else if (Listing* listing = checked_listing(dir)) {
      r = match_in(*listing, dir, comp);
    } else if (!looked_for && exists(exact)) {
      r = {exact, Presence::present};
    } else if (Listing* listing = current_listing(dir)) {
      r = match_in(*listing, dir, comp);
    } else {
      r = {exact, Presence::unknown};
    }
  }
  if (r.path.empty()) r.path.assign(1, '.');
  return r;
}

}  // namespace

void entry_changing(const std::string& host) {
  const int saved_errno = errno;
  auto [key, name] = split_host(host);
  checked(key);  // a listing whose directory changed from outside is dropped before the change
  errno = saved_errno;
}

// A listing kept for the directory `key` under another spelling (by a drive-rooted path and by a
// relative one, say) would go on answering as it was before a change made through `key`: it is
// dropped, to be read again when it is needed. The directory is told by its device and inode.
void forget_other_spellings(const std::string& key) {
  const Listing* kept = kept_listing(key);
  if (listings.size() < (kept != nullptr ? 2u : 1u)) return;
  DirStamp id;
  if (kept != nullptr) id = kept->stamp;
  else if (!stamp_of(key, id)) return;
  std::erase_if(listings, [&](const Listing& listing) {
    return listing.dir != key && listing.stamp.dev == id.dev && listing.stamp.ino == id.ino;
  });
}

void entry_changed(const std::string& host, EntryChange change) {
  const int saved_errno = errno;
  auto [key, name] = split_host(host);
  // What was under the name is gone or replaced: a listing of it, and of what lay below it, would
  // answer for another directory now.
  std::erase_if(listings, [&](const Listing& listing) {
    return listing.dir.compare(0, host.size(), host) == 0 &&
           (listing.dir.size() == host.size() || listing.dir[host.size()] == '/');
  });
  forget_other_spellings(key);
  Listing* kept = kept_listing(key);
  if (kept == nullptr) {
  } else if (change == EntryChange::unknown || name.empty() || name == "." || name == ".." ||
             (!trusted(*kept) && !stamp_of(key, kept->stamp))) {
    forget_listing(key);
  } else if (change == EntryChange::added) {
    kept->names.add(name);
  } else {
    kept->names.remove(name);
  }
  errno = saved_errno;
}

void listings_trusted(bool on) {
  listings.clear();
  trust_period = on ? ++trust_periods : 0;
}

bool is_listed_directory(const std::string& host) {
  const Listing* kept = kept_listing(listing_key(host));
  return kept != nullptr && trusted(*kept);
}

bool listed_directory_identity(const std::string& host, uint64_t& device, uint64_t& inode) {
  const Listing* kept = kept_listing(listing_key(host));
  if (kept == nullptr || !trusted(*kept)) return false;
  device = static_cast<uint64_t>(kept->stamp.dev);
  inode = static_cast<uint64_t>(kept->stamp.ino);
  return true;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

std::string real_host_path(const std::string& host) {
  char buf[PATH_MAX];
  if (::realpath(host.c_str(), buf) == nullptr) return {};
  return buf;
}

bool host_directory_holds(const std::string& outer, const std::string& inner) {
  if (outer.empty() || inner.empty()) return false;
  if (outer == "/") return true;
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == '/');
}

std::string drive_variable(char letter) {
  std::string v = "BBS_DRIVE_";
  v += fold(letter);
  return v;
}

char drive_letter(std::string_view dos_path) {
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    char letter = fold(dos_path[0]);
    if (letter >= 'A' && letter <= 'Z') return letter;
  }
  return 0;
}

namespace {

std::optional<Resolved> resolve(std::string_view dos_path) {
  if (dos_path.empty()) return std::nullopt;
  if (char letter = drive_letter(dos_path)) {
    auto root = drive_root(letter);
    if (!root) return std::nullopt;
    std::string_view rest = dos_path.substr(2);
    if (!rest.empty() && is_separator(rest[0])) return walk(*root, rest);
    std::string cwd = current_directory();
    if (host_directory_holds(real(*root), real(cwd))) return walk(std::string(), rest);
    return walk(*root, rest);
  }
  if (is_separator(dos_path[0])) {
    auto root = current_drive_root();
    if (!root) return std::nullopt;
    return walk(*root, dos_path);
  }
  return walk(std::string(), dos_path);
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
  apply_view(r->path, presence);
  return std::move(r->path);
}

namespace {

// The bytes DOS takes in no name, besides the control bytes, the separators and ':'.
constexpr std::string_view kNotInNames = "\"*+,;<=>?[]|";

std::string_view without_trailing_blanks(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// One name of a path as DOS reads it (see dos_trimmed).
std::string trimmed_name(std::string_view name) {
  std::string_view whole = without_trailing_blanks(name);
  if (whole == "." || whole == "..") return std::string(whole);
  const size_t dot = name.find('.');
  std::string out(without_trailing_blanks(name.substr(0, dot)));
  if (dot != std::string_view::npos) {
    std::string_view extension = without_trailing_blanks(name.substr(dot + 1));
    if (!extension.empty()) out.append(1, '.').append(extension);
  }
  return out;
}

std::string name_fault(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20) return format("the byte 0x%02x is not allowed in a name", c);
    if (c == ':') return "\":\" only follows a drive letter";
    if (kNotInNames.find(static_cast<char>(c)) != std::string_view::npos)
      return format("\"%c\" is not allowed in a name", c);
  }
  const std::string trimmed = trimmed_name(name);
  if (trimmed == "." || trimmed == "..") return {};
  if (std::count(trimmed.begin(), trimmed.end(), '.') > 1) return "more than one \".\" in a name";
  if (trimmed.empty()) return "a name of blanks only";
  if (trimmed[0] == '.') return "nothing before the \".\" of a name";
  return {};
}

// Calls `each` for every name of the path after its drive prefix, and `between` for every
// separator, in order.
template <typename Name, typename Separator>
void for_each_name(std::string_view dos_path, Name each, Separator between) {
  split_names(drive_letter(dos_path) ? dos_path.substr(2) : dos_path, each, between);
}

}  // namespace

std::string dos_name_fault(std::string_view dos_path) {
  std::string fault;
  for_each_name(
      dos_path,
      [&](std::string_view name) {
        if (fault.empty()) fault = name_fault(name);
      },
      [](char) {});
  return fault;
}

std::string dos_trimmed(std::string_view dos_path) {
  std::string out(dos_path.substr(0, drive_letter(dos_path) ? 2 : 0));
  for_each_name(
      dos_path, [&](std::string_view name) { out += trimmed_name(name); },
      [&](char separator) { out += separator; });
  return out;
}

std::optional<std::string> answer_host_path(std::string_view answer) {
  if (!answer.empty() && answer[0] == '/') return walk(std::string("/"), answer).path;
  if (!dos_name_fault(answer).empty()) return std::nullopt;
  std::optional<Resolved> r = resolve(dos_trimmed(answer));
  if (!r) return std::nullopt;
  return std::move(r->path);
}

int unresolved_error(std::string_view dos_path) {
  return dos_path.size() > kMaxDosPath ? ENAMETOOLONG : ENOENT;
}

}  // namespace platform
