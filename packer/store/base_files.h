// The names of a base's files, composed in this one place for the message store, the base's pack,
// its recovery and the name-clash check. Every directory is a DOS prefix ending in "\".
//
//   data directory    + stem + ".SUB"    the message index (message_index.h)
//   data directory    + stem + ".JNL"    the pack journal (pack_journal.h)
//   message directory + stem + ".DAT"    the message data file (message_store.h)
//   message directory + stem + ".Dnn"    a damaged data file kept by the pack that repaired it
//   message directory + stem + "\"       the per-base directory, for bodies of storage type 1
//   message directory + hex              a body of type 0 (hex: the stored-as number, lowercase,
//   message directory + stem + "\" + hex   no leading zeros) and one of type 1
//   message directory + "TMPn.$$$"       the temporary data file a base's data file is rebuilt in
#pragma once

#include <cstdint>
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace packer {

// A body file of a base: storage type 0 or 1 and its stored-as number.
struct BodyFile {
  uint8_t type = 0;
  uint32_t stored_as = 0;
  auto operator<=>(const BodyFile&) const = default;
};

// True for a plain DOS file name, as a stem must be: not empty, no "\", "/" or ":", and not "."
// or "..".
bool is_plain_file_name(std::string_view stem);

bool contains(const std::vector<BodyFile>& names, const BodyFile& name);

// The stored-as number in lowercase hex without leading zeros: a body file's name.
std::string hex_name(uint32_t stored_as);
// The other way: the stored-as number that a file name is the body file's name of (its a-f in
// either case, as names are matched); nothing for a name that hex_name does not compose.
std::optional<uint32_t> hex_name_number(std::string_view name);
// The n of a temporary data file's name "TMPn.$$$" (in either case); nothing for another name.
std::optional<uint16_t> temp_data_file_counter(std::string_view name);

std::string index_path(std::string_view data_directory, std::string_view stem);
std::string journal_path(std::string_view data_directory, std::string_view stem);
// The names kept aside for the sysop, STEM.Jnn and STEM.Dnn, have n from 1 to kMaxAside.
inline constexpr int kMaxAside = 99;
// STEM.Jnn (n from 1 to kMaxAside): a journal set aside, left alone for the sysop.
std::string journal_aside_path(std::string_view data_directory, std::string_view stem, int n);
std::string data_file_path(std::string_view message_directory, std::string_view stem);
// STEM.Dnn (n from 1 to kMaxAside) in the message directory: a damaged data file kept, as it was before
// the pack that repaired it, for the sysop. No file of the BBS or of a base has such a name.
std::string data_file_aside_path(std::string_view message_directory, std::string_view stem, int n);
// The per-base directory's own name (no closing "\"), as it is created and told apart.
std::string base_directory_name(std::string_view message_directory, std::string_view stem);
// The directory a body of `type` (0 or 1) is in, as a prefix.
std::string body_directory_path(std::string_view message_directory, std::string_view stem,
                                uint8_t type);
std::string body_file_path(std::string_view message_directory, std::string_view stem,
                           const BodyFile& body);
std::string temp_data_file_path(std::string_view message_directory, uint16_t counter);

struct BaseFiles {
  std::string stem;
  std::string data_directory;
  std::string message_directory;
  std::string index;      // STEM.SUB
  std::string data_file;  // STEM.DAT
  std::string journal;    // STEM.JNL
  std::string directory;  // STEM\ (a prefix: it ends in "\")
};
BaseFiles base_files(std::string_view data_directory, std::string_view message_directory,
                     std::string_view stem);

// The file of one of the base's bodies.
std::string body_path(const BaseFiles& files, const BodyFile& body);

}  // namespace packer
