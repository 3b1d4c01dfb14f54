// Whether a sync of a directory flushes its whole file system (file_system.h): the file system's
// magic number, asked once per directory.
#include "platform/file_system.h"

#include <optional>
#include <vector>

#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "platform/dos_path.h"

namespace platform {

namespace {

DirectorySync forced = DirectorySync::ask_file_system;

// The answers given, by the path as it was asked (a DOS path, or a host path): the packer asks for
// every body file it writes, and the file system is asked once.
struct Answer {
  bool dos = false;
  std::string path;
  bool flushes = false;
};
std::vector<Answer> answers;

const Answer* known(bool dos, std::string_view path) {
  for (const Answer& a : answers)
    if (a.dos == dos && a.path == path) return &a;
  return nullptr;
}

#ifdef __linux__
// File systems whose syncfs writes back every dirty file and commits the metadata.
constexpr unsigned long kExtMagic = 0xEF53;        // ext2, ext3, ext4
constexpr unsigned long kXfsMagic = 0x58465342;
constexpr unsigned long kBtrfsMagic = 0x9123683E;

std::optional<bool> ask(const std::string& host) {
  struct statfs st;
  if (::statfs(host.c_str(), &st) != 0) return std::nullopt;
  auto magic = static_cast<unsigned long>(st.f_type);
  return magic == kExtMagic || magic == kXfsMagic || magic == kBtrfsMagic;
}
#else
std::optional<bool> ask(const std::string&) { return false; }
#endif

}  // namespace

bool host_directory_sync_flushes_files(const std::string& host) {
  if (forced != DirectorySync::ask_file_system) return forced == DirectorySync::flushes_files;
  if (const Answer* a = known(false, host)) return a->flushes;
  std::optional<bool> flushes = ask(host);
  if (!flushes) return false;  // not kept: the directory may be there later
  answers.push_back({false, host, *flushes});
  return *flushes;
}

bool directory_sync_flushes_files(std::string_view dos_directory) {
  if (forced != DirectorySync::ask_file_system) return forced == DirectorySync::flushes_files;
  if (const Answer* a = known(true, dos_directory)) return a->flushes;
  auto host = dos_directory.empty() ? std::optional<std::string>(".") : host_path(dos_directory);
  std::optional<bool> flushes = host ? ask(*host) : std::nullopt;
  if (!flushes) return false;
  answers.push_back({true, std::string(dos_directory), *flushes});
  return *flushes;
}

void set_directory_sync(DirectorySync answer) { forced = answer; }

}  // namespace platform
