// Owners and permission bits of files, with stat(2), fchown(2) and fchmod(2), and the umask.
#include "platform/file_owner.h"

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/retrying.h"

namespace platform {

namespace {

// The owner and group a file this process creates gets: its effective user and group, asked once.
// (In a set-group-ID directory a create takes the directory's group instead; the files there that
// a created one copies have that group too, unless it was changed by hand, and it is given as any
// group that is not the process's.)
struct Identity {
  bool known = false;
  uid_t user = 0;
  gid_t group = 0;
};
Identity identity;

// A child process may take another identity before it creates anything: it asks again.
void forget_identity() { identity.known = false; }

const Identity& process_identity() {
  if (!identity.known) {
    static const bool told_of_forks = pthread_atfork(nullptr, nullptr, forget_identity) == 0;
    (void)told_of_forks;
    identity = {true, ::geteuid(), ::getegid()};
  }
  return identity;
}

}  // namespace

FileOwner owner_of(const struct ::stat& st) {
  return {.present = true,
          .user = static_cast<uint32_t>(st.st_uid),
          .group = static_cast<uint32_t>(st.st_gid),
          .mode = static_cast<uint32_t>(st.st_mode & 07777)};
}

FileOwner file_owner(std::string_view dos_path) {
  auto host = host_path(dos_path);
  struct stat st;
  if (!host || ::stat(host->c_str(), &st) != 0) return FileOwner{};
  return owner_of(st);
}

Owned give_descriptor_owner(int fd, const FileOwner& like) {
  Owned owned;
  if (!like.present) return owned;
  const Identity& me = process_identity();
  const uid_t user = static_cast<uid_t>(like.user);
  const gid_t group = static_cast<gid_t>(like.group);
  if (user != me.user || group != me.group) {
    if (retrying([&] { return ::fchown(fd, user, group); }) != 0) {
      owned = {OwnerFailure::owner, errno};
      // A user may give a file of its own a group it is in: the BBS's group may be enough for
      // the BBS to write it.
      if (user != me.user && group != me.group)
        retrying([&] { return ::fchown(fd, static_cast<uid_t>(-1), group); });
    }
  }
  if (retrying([&] { return ::fchmod(fd, static_cast<mode_t>(like.mode)); }) != 0 && owned.ok())
    owned = {OwnerFailure::mode, errno};
  return owned;
}

namespace {

struct LearnedUmask {
  bool known = false;
  mode_t mask = 0;
};
LearnedUmask learned_umask;

}  // namespace

void learn_umask() {
  const mode_t mask = ::umask(077);
  ::umask(mask);
  learned_umask = {true, mask};
}

void forget_umask() { learned_umask = {}; }

bool creates_with_final_mode(const FileOwner& like) {
  if (!like.present || !learned_umask.known) return false;
  const Identity& me = process_identity();
  return static_cast<uid_t>(like.user) == me.user && static_cast<gid_t>(like.group) == me.group &&
         (like.mode & ~0777u) == 0 && (like.mode & learned_umask.mask) == 0;
}

Owned give_owner(const File& file, const FileOwner& like) {
  return give_descriptor_owner(file.descriptor(), like);
}

}  // namespace platform
