// What names a file on the host as the very file it is at a moment: whether it is there, whether
// it is a regular file, its length, its modification and change times and its inode. Two looks
// that give the same stamp saw a file that was not replaced, and (up to the clock's step) not
// written, in between.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file_owner.h"

struct stat;

namespace platform {

struct FileStamp {
  bool present = false;
  bool regular = false;     // a regular file (not a directory, FIFO, device or symbolic link)
  int64_t size = 0;
  int64_t modified_ns = 0;  // st_mtime, in nanoseconds
  int64_t changed_ns = 0;   // st_ctime, in nanoseconds
  uint64_t inode = 0;
  uint64_t device = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file a DOS path names (stat(2), following links); not present when the path
// names nothing. `owner`, when given: the file's owner from the same look (file_owner.h);
// `names`, when given: its number of names (hard links), 0 when there is no file.
FileStamp file_stamp(std::string_view dos_path, FileOwner* owner = nullptr,
                     uint64_t* names = nullptr);
// The stamp of the name itself (lstat(2)): a symbolic link is stamped as one (not regular), not as
// the file it names.
FileStamp name_stamp(std::string_view dos_path);
// The stamp that a stat(2) call of the caller's gave.
FileStamp stamp_of(const struct ::stat& st);

// The clock file systems stamp a write with (the real-time clock), in nanoseconds.
int64_t stamp_clock_ns();
// Whether a stamp's modification time is too close to `now_ns` (or after it) to tell a write made
// after the look in the same step of the file system's clock: such a file's stamp alone cannot
// show that it was written since. `now_ns` is best read just before the look (stamp_clock_ns).
// The step is taken as 2 s (FAT's), with a margin: 5 s. A stamp that file_stamp() took on a local
// disk file system (ext2/3/4, XFS, Btrfs, F2FS, tmpfs, which stamp with this kernel's clock, whose
// step is one tick: 10 ms at most) and whose own digits show a step under 10 ms is too recent
// within 100 ms: a write after the look stamps the file at least 20 ms past any older time.
bool stamp_too_recent(const FileStamp& stamp, int64_t now_ns);
// Whether a later look that finds the same stamp proves that the file was not written since this
// one: a stamp that file_stamp() took on a local disk file system (whose stat(2) tells the file
// as it is, where a network file system's may be a cached one), whose digits show a clock step
// under 10 ms, and that is not too recent (stamp_too_recent) at `now_ns`.
// `margin`: how long before the look such a stamp must be. `guarded`: the 100 ms of
// stamp_too_recent, for a look that a pack then writes on. `ticks`: 30 ms, three ticks of the
// slowest kernel clock (a write after the look stamps the file at least 20 ms past any older
// time), for a look after which nothing is written: a write it missed, one that a clock held up
// longer than that stamped as it stamped the file before, loses nothing, and the next run sees it.
// While the test seam is set (dos_file.h), `ticks` is `guarded`: the operations of a run then come
// in one order however long it takes to come to a look.
enum class StampMargin { guarded, ticks };
bool stamp_shows_every_write(const FileStamp& stamp, int64_t now_ns,
                             StampMargin margin = StampMargin::guarded);
// The finest step of a file system's clock that a time it stamped (in nanoseconds) can have been
// taken by: the largest divisor of 1 s (2^a * 5^b nanoseconds) that divides its part of a second;
// 1 s for a time on a whole second.
int64_t stamp_step_bound_ns(int64_t stamp_ns);

}  // namespace platform
