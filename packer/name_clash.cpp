// Finding the bases whose files would be the BBS's own or another base's (see name_clash.h).
#include "packer/name_clash.h"

#include <algorithm>
#include <tuple>

#include "packer/store/base_files.h"
#include "packer/store/message_index.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_identity.h"

namespace packer {

namespace {

// Each name is appended straight to the data directory, so that string has to end in its own
// separator. CONFIG.DAT is not listed because it is looked up without a directory.
constexpr const char* kBbsDataFiles[] = {"SUBS.DAT", "DIRS.DAT", "CHAINS.DAT", "GFILE.DAT",
                                         "USER.LST"};

struct Named {
  std::string role;  // "index", "data file", "journal", "directory"
  std::string path;  // the DOS path as composed
  // Taken once, when the name is composed; a name without an identity matches nothing.
  std::optional<platform::FileIdentity> id;
};

Named named(std::string role, std::string path) {
  // Looked up before the return, because the braces there move `path` away before a third
  // initialiser would read it.
  std::optional<platform::FileIdentity> id = platform::file_identity(path);
  return {std::move(role), std::move(path), std::move(id)};
}

std::vector<Named> base_names(std::string_view data_directory, std::string_view message_directory,
                              std::string_view stem) {
  BaseFiles files = base_files(data_directory, message_directory, stem);
  // The directory must stay last: find_name_clashes takes it with back().
  return {named("index", files.index), named("data file", files.data_file),
          named("journal", files.journal),
          named("directory", base_directory_name(message_directory, stem))};
}

std::string last_component(std::string_view path) {
  // The colon counts as a separator too, so "C:SUBS.DAT" gives "SUBS.DAT".
  size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

NameClash clash(const Named& own, const Named& other, const std::string& owner) {
  return {last_component(other.path), own.role + " " + platform::describe_path(own.path) + " is " +
                                          owner + " " + platform::describe_path(other.path)};
}

}  // namespace

std::vector<std::optional<NameClash>> find_name_clashes(const hostdata::HostConfig& syscfg,
                                                        const hostdata::Table& subboards) {
  std::string data_directory(hostdata::data_directory(syscfg));
  std::string message_directory(hostdata::message_directory(syscfg));
  std::vector<Named> bbs = {named("", "CONFIG.DAT")};
  for (const char* name : kBbsDataFiles) bbs.push_back(named("", data_directory + name));

  std::vector<std::vector<Named>> bases(subboards.count);
  for (size_t b = 0; b < subboards.count; ++b) {
    std::string_view stem = hostdata::sub_file_name(subboards.record(b));
    if (is_plain_file_name(stem)) bases[b] = base_names(data_directory, message_directory, stem);
  }

  // Every name that names a file, in the order a base's names are held against the others': the
  // BBS's files, then each base's in turn, in their roles' order; sorted by the file, so that the
  // names of one file lie together, in that order.
  struct Entry {
    const Named* named;
    size_t base;  // kTheBbs for the BBS's files
    size_t order;
  };
  constexpr size_t kTheBbs = static_cast<size_t>(-1);
  std::vector<Entry> entries;
  for (const Named& file : bbs)
    if (file.id) entries.push_back({&file, kTheBbs, entries.size()});
  for (size_t b = 0; b < bases.size(); ++b)
    for (const Named& file : bases[b])
      if (file.id) entries.push_back({&file, b, entries.size()});
  auto before = [](const Entry& x, const Entry& y) {
    return std::tie(*x.named->id, x.order) < std::tie(*y.named->id, y.order);
  };
  std::sort(entries.begin(), entries.end(), before);

  std::vector<std::optional<NameClash>> clashes(subboards.count);
  for (size_t b = 0; b < subboards.count; ++b) {
    // A base's first clash: its first name, in its roles' order, that another's is the same file
    // as, with the first such other name.
    for (const Named& own : bases[b]) {
      if (clashes[b] || !own.id) continue;
      const Entry key{&own, 0, 0};
      for (auto at = std::lower_bound(entries.begin(), entries.end(), key, before);
           at != entries.end() && *at->named->id == *own.id; ++at) {
        if (at->base == b) continue;
        const Named& file = *at->named;
        clashes[b] = at->base == kTheBbs
                         ? clash(own, file, "the BBS's")
                         : clash(own, file,
                                 "base " + std::to_string(at->base + 1) + "'s " + file.role);
        break;
      }
    }
    // Bodies of type 1 go into the directory: a file under its name would stop the pack.
    const bool into_directory = hostdata::sub_storage_type(subboards.record(b)) == 1;
    if (!clashes[b] && into_directory && !bases[b].empty()) {
      const Named& directory = bases[b].back();
      std::optional<std::string> host = platform::host_path(directory.path);
      if (host && platform::file_exists(directory.path) && !platform::is_directory(directory.path))
        clashes[b] = NameClash{last_component(*host),
                               "directory " + platform::describe_path(directory.path) +
                                   " is a file"};
    }
  }
  return clashes;
}

}  // namespace packer
