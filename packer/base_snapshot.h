// What a base's pack was planned from, and whether it is still there just before the pack commits:
// a base written to while it is packed (a node of the BBS still up, posting) is given up, never
// written over with an index planned from the old one.
//
// The snapshot holds, taken before the index is read: the stamp (platform/file_stamp.h:
// length, modification and change times, inode) of the index and of the data file, and the
// checksum of the data file's bytes (before its block table is read); then the index's records
// 0..N as read (its count and last record among them) and the identities of the body files of
// types 0 and 1 that the old index points to. A look later is the same when every stamp is the
// same, the index's records read back the same, and the data file's bytes sum the same: a change
// made after the snapshot shows, whatever the clock's step.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "packer/base_files.h"
#include "packer/checksum.h"
#include "platform/file_stamp.h"

namespace packer {

struct BaseSnapshot {
  platform::FileStamp index;
  platform::FileStamp data_file;
  std::vector<uint8_t> records;  // the index's records 0..N as read
  std::vector<std::pair<std::string, platform::FileStamp>> bodies;
  bool data_sum_known = false;
  FileSum data_sum;
};

// Before the index is read: the index's and data file's identities and the data file's checksum
// (data_sum_known is false when it cannot be read).
void snapshot_before_reading(BaseSnapshot& snapshot, const BaseFiles& files);
// Once it is read (before it is trimmed): its records, and the identities of its body files.
void snapshot_index(BaseSnapshot& snapshot, std::vector<uint8_t> records, const BaseFiles& files,
                    const std::vector<BodyFile>& bodies);

// The stamp the snapshot holds of body file `path` (as body_path names it); null when it holds
// none. The pack sets it anew (every record naming the file) when it gives that file a second
// name: a link moves its change time.
const platform::FileStamp* body_stamp(const BaseSnapshot& snapshot, std::string_view path);
void set_body_stamp(BaseSnapshot& snapshot, std::string_view path, const platform::FileStamp& id);

enum class BaseCheck {
  unchanged,
  changed,     // `what` names the file that changed
  unreadable,  // the index or data file could not be read again; `what` names it
};
BaseCheck check_base_unchanged(const BaseSnapshot& snapshot, const BaseFiles& files,
                               std::string& what);

}  // namespace packer
