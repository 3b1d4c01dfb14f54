// Taking the rights of the board's owner in a run as root, with stat(2), getpwuid_r(3),
// initgroups(3), setgroups(2), setgid(2) and setuid(2) (run_as_owner.h).
#include "platform/run_as_owner.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/format.h"

namespace platform {

namespace {

// The current directory as this system names it, for the line that tells the failure.
std::string main_directory() {
  std::vector<char> buf(4096);
  if (::getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
  return ".";
}

Failure refused(const std::string& what, int error, const std::string& why = {}) {
  Failure failure{main_directory(), {}, error, {}};
  set_reason(failure, what + ": " + (why.empty() ? std::strerror(error) : why));
  return failure;
}

// The user's own group and name, when the system knows the user. False when it does not (or the
// look-up itself failed: the directory's group is taken then, as for a user without a name).
bool known_user(uid_t user, gid_t& group, std::string& name) {
  std::vector<char> buf(1024);
  for (;;) {
    struct passwd entry;
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(user, &entry, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr) return false;
    group = entry.pw_gid;
    name = entry.pw_name;
    return true;
  }
}

}  // namespace

Failed take_board_owner_rights() {
  if (::geteuid() != 0) return std::nullopt;
  struct stat st;
  if (::stat(".", &st) != 0) return refused("cannot find the board's owner", errno);
  if (st.st_uid == 0) return std::nullopt;
  const uid_t user = st.st_uid;
  gid_t group = st.st_gid;
  std::string name;
  const bool named = known_user(user, group, name);
  const std::string what =
      format("cannot take the rights of the board's owner (user %u, group %u)",
             static_cast<unsigned>(user), static_cast<unsigned>(group));
  // The groups first: once the user id is the owner's, none can be changed any more.
  if (named ? ::initgroups(name.c_str(), group) != 0 : ::setgroups(1, &group) != 0)
    return refused(what, errno);
  if (::setgid(group) != 0) return refused(what, errno);
  if (::setuid(user) != 0) return refused(what, errno);
  if (::getuid() != user || ::geteuid() != user || ::getgid() != group || ::getegid() != group)
    return refused(what, 0, "the system kept other ids");
  // With every right of root's given up, root's user id cannot be taken back.
  if (::setuid(0) == 0) return refused(what, 0, "root's rights could be taken back");
  return std::nullopt;
}

}  // namespace platform
