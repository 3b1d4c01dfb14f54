// Composing the names of a base's files (see base_files.h).
#include "packer/store/base_files.h"

#include <algorithm>

#include "platform/dos_path.h"
#include "platform/format.h"

namespace packer {

namespace {

// Composes the paths of a base's files and reads numbers back out of two kinds of file name. The
// path functions paste directory, stem and suffix together here with no separator added, so a
// directory must already end in "\". base_files gathers the fixed paths of one base, and body_path
// adds a body's name to them. In the other direction, hex_name_number and temp_data_file_counter
// share digits_value, which accepts just one spelling of a number apart from the case of hex
// letters.
std::string joined(std::string_view directory, std::string_view stem, std::string_view suffix) {
  std::string path(directory);
  path += stem;
  path += suffix;
  return path;
}

}  // namespace

// The stem is pasted into paths as it is, so a separator or a dot name would lead to another
// directory.
bool is_plain_file_name(std::string_view stem) {
  if (stem.empty() || stem == "." || stem == "..") return false;
  return stem.find_first_of("\\/:") == std::string_view::npos;
}

// Type and number must both match: number 5 of type 0 and number 5 of type 1 are different files.
bool contains(const std::vector<BodyFile>& names, const BodyFile& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string hex_name(uint32_t stored_as) { return platform::format("%x", stored_as); }

namespace {

// The value of a run of decimal or hex digits with no leading zero (but a lone "0"), at most
// `limit`; nothing for anything else.
std::optional<uint32_t> digits_value(std::string_view digits, uint32_t base, uint32_t limit) {
  // Refusing leading zeros keeps names and numbers one to one: "1f" is 31, but "01f" is no body
  // file's name.
  if (digits.empty() || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    // Any other character gets the value `base`, which the check below refuses.
    uint32_t digit = c >= '0' && c <= '9'               ? static_cast<uint32_t>(c - '0')
                     : base == 16 && c >= 'a' && c <= 'f' ? static_cast<uint32_t>(c - 'a' + 10)
                     : base == 16 && c >= 'A' && c <= 'F' ? static_cast<uint32_t>(c - 'A' + 10)
                                                          : base;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    // Checked after each digit, so the 64-bit value cannot overflow however long the run is. With
    // limit 65535, "65536" fails at its last digit: 6553 * 10 + 6.
    if (value > limit) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<uint32_t> hex_name_number(std::string_view name) {
  return digits_value(name, 16, UINT32_MAX);
}

std::optional<uint16_t> temp_data_file_counter(std::string_view name) {
  constexpr std::string_view kStart = "TMP", kEnd = ".$$$";
  // The length test comes first: it guarantees at least one character between start and end, so
  // the two cannot overlap. "TMP12.$$$" has 9 characters, which leaves 9 - 7 = 2 for "12".
  if (name.size() <= kStart.size() + kEnd.size() ||
      !platform::equal_ignoring_case(name.substr(0, kStart.size()), kStart) ||
      name.substr(name.size() - kEnd.size()) != kEnd)
    return std::nullopt;
  std::optional<uint32_t> n =
      digits_value(name.substr(kStart.size(), name.size() - kStart.size() - kEnd.size()), 10,
                   UINT16_MAX);
  // A counter of 0 is not accepted, so results run from 1 to 65535.
  if (!n || *n == 0) return std::nullopt;
  return static_cast<uint16_t>(*n);
}

std::string index_path(std::string_view data_directory, std::string_view stem) {
  return joined(data_directory, stem, ".SUB");
}

std::string journal_path(std::string_view data_directory, std::string_view stem) {
  return joined(data_directory, stem, ".JNL");
}

// Two digits at least, so 7 gives ".J07"; kMaxAside keeps the extension at three characters.
std::string journal_aside_path(std::string_view data_directory, std::string_view stem, int n) {
  return joined(data_directory, stem, platform::format(".J%02d", n));
}

std::string data_file_path(std::string_view message_directory, std::string_view stem) {
  return joined(message_directory, stem, ".DAT");
}

std::string data_file_aside_path(std::string_view message_directory, std::string_view stem,
                                 int n) {
  return joined(message_directory, stem, platform::format(".D%02d", n));
}

std::string base_directory_name(std::string_view message_directory, std::string_view stem) {
  return joined(message_directory, stem, "");
}

std::string body_directory_path(std::string_view message_directory, std::string_view stem,
                                uint8_t type) {
  // Type 1 alone has the per-base directory; any other value gives the message directory itself.
  return type == 1 ? joined(message_directory, stem, "\\") : std::string(message_directory);
}

// For directory "MSGS\", stem "GEN" and number 26, type 1 gives "MSGS\GEN\1a" and type 0
// "MSGS\1a".
std::string body_file_path(std::string_view message_directory, std::string_view stem,
                           const BodyFile& body) {
  return body_directory_path(message_directory, stem, body.type) + hex_name(body.stored_as);
}

std::string temp_data_file_path(std::string_view message_directory, uint16_t counter) {
  return std::string(message_directory) + platform::format("TMP%u.$$$", counter);
}

// The strings are copied into the result, so it does not depend on the caller's views afterwards.
BaseFiles base_files(std::string_view data_directory, std::string_view message_directory,
                     std::string_view stem) {
  BaseFiles files;
  files.stem = stem;
  files.data_directory = data_directory;
  files.message_directory = message_directory;
  files.index = index_path(data_directory, stem);
  files.data_file = data_file_path(message_directory, stem);
  files.journal = journal_path(data_directory, stem);
  files.directory = body_directory_path(message_directory, stem, 1);
  return files;
}

std::string body_path(const BaseFiles& files, const BodyFile& body) {
  return body_file_path(files.message_directory, files.stem, body);
}

}  // namespace packer
