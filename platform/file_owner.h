// Whose a file is: its owner, group and permission bits as a look at it found them, and giving a
// file or directory that a program has just created those of another file, so that the BBS,
// running as its own user, goes on reading and writing what a run as root (or as another user)
// made in its place.
//
// A created file is given an owner and group only where they differ from what the create gave it
// (the process's effective user and group, asked once): as root that is always allowed, and so is
// a group the process is in; anything else the system refuses (EPERM). The permission bits are
// set in every case, after the owner (a change of owner may clear the set-user-ID and
// set-group-ID bits), on the open file itself: the umask never narrows them.
//
// A file created exclusively for the process's own user and group, with no mode bits beyond the
// permission bits that the umask would narrow, is created with its final mode and needs no
// fchmod(2) (creates_with_final_mode): private first matters only while a file waits for another
// owner. That needs the umask, learned once (learn_umask) where nothing else creates files.
//
// A run as root on a board of another user's creates as that user (platform/run_as_owner.h): what
// it may give a file is what that user may.
#pragma once

#include <cstdint>
#include <string_view>

struct stat;

namespace platform {

class File;

struct FileOwner {
  bool present = false;  // a look found the file
  uint32_t user = 0;
  uint32_t group = 0;
  uint32_t mode = 0;     // the permission bits with set-user-ID, set-group-ID and sticky (07777)
  bool operator==(const FileOwner&) const = default;
};

// The owner that a stat(2) call of the caller's gave.
FileOwner owner_of(const struct ::stat& st);
// The owner of the file or directory a DOS path names (stat(2), following links); not present
// when the path names nothing.
FileOwner file_owner(std::string_view dos_path);

// How giving a file its owner went: what could not be given, and the system's reason.
enum class OwnerFailure {
  none,
  owner,  // the owner or group was refused (the mode was set all the same)
  mode,   // the permission bits could not be set
};
struct Owned {
  OwnerFailure failure = OwnerFailure::none;
  int error = 0;
  bool ok() const { return failure == OwnerFailure::none; }
};

// Gives a file this process has just created, open as `file` (or as descriptor `fd`), like's
// owner and group where they differ from the process's, then like's mode. Where the owner is
// refused and the group differs too, the group alone is given where the system allows it. Nothing
// is done when like is not present.
Owned give_owner(const File& file, const FileOwner& like);
Owned give_descriptor_owner(int fd, const FileOwner& like);

// Learns the process's umask (umask(2), set and put back: to be called while no other thread
// creates files, as a run's start is). Until then every create is given its mode afterwards.
void learn_umask();
// Forgets it again (for a test that changes the umask next).
void forget_umask();
// Whether a file created for `like` gets like's owner, group and mode from the create itself:
// like's are the process's user and group, its mode the permission bits alone, none of which
// the umask learned clears.
bool creates_with_final_mode(const FileOwner& like);

}  // namespace platform
