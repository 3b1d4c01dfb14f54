// Bases whose files would be the BBS's own files or another base's. A base's pack changes four
// names: its index (data directory + stem + ".SUB"), its data file (message directory + stem +
// ".DAT"), its journal (data directory + stem + ".JNL") and its directory (message directory +
// stem, for bodies of storage type 1). When one of them names the same host file as CONFIG.DAT
// (main directory), SUBS.DAT, DIRS.DAT, CHAINS.DAT, GFILE.DAT or USER.LST (data directory), or as
// one of another base's four, the base is skipped. Names are compared as the files they name
// (platform/file_identity.h), so a mixed-case tree, "..", links and a message directory that is
// the data directory are all seen through. A base stored in files of its own (type 1) whose
// directory name is taken by a file that is not a directory is skipped too.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/hostdata.h"

namespace packer {

struct NameClash {
  std::string with;    // the other file's name (its last component), for the status row
  std::string detail;  // which of the base's files is which other file, for standard error
};

// For every base of SUBS.DAT, its first clash. Bases whose stem is not a plain file name (they are
// skipped for that) neither clash nor count.
std::vector<std::optional<NameClash>> find_name_clashes(const hostdata::HostConfig& syscfg,
                                                        const hostdata::Table& subboards);

}  // namespace packer
