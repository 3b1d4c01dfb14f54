// DOS path resolution: turns the DOS paths that the BBS's files hold (and that the programs
// compose from them) into host paths on the tree that the DOS emulator mounts.
//
//   X:\A\B     drive X is the host directory named by the environment variable BBS_DRIVE_X
//   X:A\B      on drive X, relative to the current directory when it lies on that drive
//   \A\B       on the current drive: the mapped drive whose directory holds the current directory
//   A\B        relative to the current directory (the BBS's main directory)
//
// `\` and `/` both separate components. Each component is matched against the directory's entries
// without regard to the case of A-Z (an exact match first); one that matches nothing is used as
// written, so a new file gets its name as composed. Names are bytes and are never converted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The longest DOS path the programs can hold; a longer one cannot be opened.
inline constexpr size_t kMaxDosPath = 80;

// Host path for a DOS path, or nothing when it cannot name a file: an unmapped drive, a rooted path
// with no current drive, an empty path, or one longer than kMaxDosPath.
std::optional<std::string> host_path(std::string_view dos_path);
// The same, telling what the resolution saw of the file the path names: there (as lstat() would
// find it), not there, or not looked at.
enum class Presence { present, missing, unknown };
std::optional<std::string> host_path(std::string_view dos_path, Presence& presence);
// The reason a call gives about a DOS path that has no host path: ENAMETOOLONG past kMaxDosPath
// characters, else ENOENT (a drive nothing maps).
int unresolved_error(std::string_view dos_path);

// Host path for a name the operator typed: a POSIX absolute path (leading `/`) is taken as a host
// path, as it is. Anything else is a DOS path, read as DOS reads it: nothing when DOS would not
// take it (dos_name_fault), else resolved as dos_trimmed() has it. Answers are not bound by the
// DOS path length.
std::optional<std::string> answer_host_path(std::string_view answer);

// Why DOS would not take a DOS path as the path of a file, or empty when it would. Each name in it
// ("." and ".." aside) may hold any byte but the control bytes 0x00-0x1F, the wildcards * and ?,
// and " + , ; < = > [ ] | (\ and / separate names; ':' only follows a drive letter at the start);
// and a name holds at most one '.', with a character other than a blank before it.
std::string dos_name_fault(std::string_view dos_path);
// The path as DOS reads it: the trailing blanks of each name and of its extension dropped, and a
// '.' with no extension after it ("CONFIG.DAT " and "CONFIG .DAT" are CONFIG.DAT, "README." is
// README).
std::string dos_trimmed(std::string_view dos_path);

// The environment variable that maps a drive letter, e.g. "BBS_DRIVE_C".
std::string drive_variable(char letter);

// A host path with every symbolic link, "." and ".." resolved (realpath); empty when it cannot be.
std::string real_host_path(const std::string& host);
// True when host directory `inner` is `outer` or lies below it (both as real_host_path gives them;
// false when either is empty).
bool host_directory_holds(const std::string& outer, const std::string& inner);

// The letter of a DOS path's drive prefix, or 0 when it has none.
char drive_letter(std::string_view dos_path);

// When a DOS path needs a drive that no BBS_DRIVE_X maps, a line telling which variable to set
// (with its line end); otherwise empty.
std::string drive_hint(std::string_view dos_path);

// The directory listings kept for matching names (see dos_path.cpp) follow the changes the
// program makes: entry_changing() before a host path's file is created, deleted or renamed, or a
// directory made there, and entry_changed() after it, telling whether the name is now there.
enum class EntryChange { added, removed, unknown };
void entry_changing(const std::string& host);
void entry_changed(const std::string& host, EntryChange change);

// Trusts the listings once checked (true), or checks them at every use again (false); either drops
// every listing kept (see dos_path.cpp). Only a program that knows that nothing else changes the
// directories it works in meanwhile may trust them: ornival, for its run under the board lock with
// the BBS down (pack_run.cpp), says so itself; taking a lock (file_lock.h) does not.
void listings_trusted(bool on);
// The listings trusted for the object's life.
struct TrustedListings {
  TrustedListings() { listings_trusted(true); }
  ~TrustedListings() { listings_trusted(false); }
  TrustedListings(const TrustedListings&) = delete;
  TrustedListings& operator=(const TrustedListings&) = delete;
};
// True when `host` is a directory whose listing is kept and trusted: a directory that nothing but
// this program has changed since it was checked.
bool is_listed_directory(const std::string& host);
// The device and inode of such a directory, as its listing's check found them; false when its
// listing is not kept and trusted.
bool listed_directory_identity(const std::string& host, uint64_t& device, uint64_t& inode);

// True when the ASCII letters A-Z of a and b match without regard to case and all else is equal.
bool equal_ignoring_case(std::string_view a, std::string_view b);

}  // namespace platform
