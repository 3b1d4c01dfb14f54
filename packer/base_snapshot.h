// What a base's pack was planned from, and whether it is still there just before the pack commits:
// a base written to while it is packed (a node of the BBS still up, posting) is given up, never
// written over with an index planned from the old one.
//
// The snapshot holds, taken before the index is read: the stamp (platform/file_stamp.h:
// length, modification and change times, inode) of the index and of the data file; then the
// index's records 0..N as read (its count and last record among them), and, once they are, the
// data file's sum (data_file_sum, message_store.h) over the sections they reach: its length, its
// block tables and its blocks in use (the plan's record of the data file, pack_journal.h); and
// the stamp of each old body file (types
// 0 and 1) that the pack reads, links or deletes, taken where the pack first looks at that file
// anyway: the open that reads it (a body moving by a copy), the look that checks a link (a body
// moving by a link: the stamp after the link), the look that measures it (the body of a trimmed
// message). What the pack does with a body file depends on nothing else in it, so a body changed
// before that look is the body that moves. A body file the pack leaves where it is (a message
// that stays in its file, one left) is the new index's as it is, and not looked at. A look later
// is the same when every stamp is the same, the index's records read back the same, and the data
// file sums the same: its length and tables read again, and its blocks in use too where the
// data file's stamp was too recent to show a later write (platform::stamp_too_recent: written
// within the file system's clock step of the look, as a node posting right then leaves it; the
// clock read just before the look). A
// write by a running node changes a table and blocks, mostly the length, and always the
// modification and change times: the tables' sum sees the first whatever the clock's step, the
// stamp the rest, and where the stamp could not (too recent), the blocks' sum does. Where the stamp
// taken at the snapshot shows every write (platform::stamp_shows_every_write: a local disk file
// system with a fine clock, the file not written within 100 ms of the look), the same stamp is
// proof enough: that file's records, or sum, are not read again.
// What the check no longer sees, where the old one read the data file whole: bytes that no table
// marks in use (free blocks, block 0's slot, sections no message reaches) written with the
// length kept, and a write into blocks in use alone made in the same clock step as the stamp of
// a data file that was not written recently itself (its stamp then as it was).
//
// One file may go by several names (a board deduplicated with hardlink(1), copied with `cp -al`):
// two messages' body files, of one base or of two, may be one inode. The pack's own changes to
// such a file, a name of it made (a link) or deleted (a clean-up, an undo), move its change time
// under every name, stamped before or not. Right after such a change (for a link made by a base's
// build itself, once that build is done) the stamps of that file (device and inode) held by the
// bases of the group still going are taken again (restamp): where only the change time has moved,
// the new stamp replaces the old; a file whose length, modification time, inode or kind differs
// (written, replaced) keeps its old stamp, for the check to find. What a body's check thus no
// longer sees is an outside change of its change time alone (a chmod, a touch that puts the old
// modification time back) made between the pack's look at that file and its own change to it.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "packer/store/base_files.h"
#include "packer/store/checksum.h"
#include "packer/store/message_store.h"
#include "platform/failure.h"
#include "platform/file_stamp.h"

namespace packer {

struct SnapshotBody {
  BodyFile name;
  std::string path;  // as body_path names it
  platform::FileStamp stamp;
};

struct BaseSnapshot {
  platform::FileStamp index;
  uint64_t index_names = 0;  // its number of names (hard links) at that look
  platform::FileStamp data_file;
  int64_t looked_ns = 0;  // the clock just before the stamps were taken
  // The same stamp at a later look proves the file unwritten (platform::stamp_shows_every_write):
  // its bytes are not read again.
  bool index_conclusive = false;
  bool data_conclusive = false;
  size_t records_size = 0;  // the index's records 0..N as read: what the checks compare, their
                            // length and CRC-32
  uint32_t records_crc = 0;
  std::vector<SnapshotBody> bodies;  // a file that two looks took is there twice
  std::vector<uint32_t> data_sections;  // the sections of the data file the records reach
  bool data_recent = false;             // its stamp too recent to show a later write
  bool data_sum_known = false;
  // Its blocks in use summed too: at once where its stamp was too recent, else only for a base
  // whose pack has work to do (snapshot_data_blocks), whose journal holds the whole sum.
  bool data_blocks_summed = false;
  DataSum data_sum;
  platform::Failure data_sum_failure;  // why it is not known: the read that failed
  // Whose the base's files are, from the same looks as the stamps (platform/file_owner.h): what
  // the files its pack creates take. The index's (for its journal, and a body with no file); and
  // the data file's (for the data file rebuilt, and a body written out of blocks), the index's
  // where there is no data file.
  platform::FileOwner index_owner;
  platform::FileOwner data_owner;
};

// Before the index is read: the index's and data file's identities and owners.
void snapshot_before_reading(BaseSnapshot& snapshot, const BaseFiles& files);
// Once it is read (before it is trimmed): its records, and the data file's sum over the sections
// they reach (data_sum_known is false when it cannot be read, data_sum_failure then says why): its
// length and tables, and its blocks in use where its stamp is too recent.
// `store`, when given: the data file is summed through the store's own open of it, kept for the
// base's pack (a base rebuilt in blocks).
void snapshot_index(BaseSnapshot& snapshot, const BaseFiles& files,
                    std::span<const uint8_t> records, MessageStore* store = nullptr);
// An old body file's stamp as the pack looked at it (not present: no file was there).
void snapshot_body(BaseSnapshot& snapshot, const BaseFiles& files, const BodyFile& name,
                   const platform::FileStamp& stamp);
// The stamp of an old body file just given a second name: it replaces every stamp taken of that
// file before (a link moves its change time), or is the first.
void snapshot_linked_body(BaseSnapshot& snapshot, const BaseFiles& files, const BodyFile& name,
                          const platform::FileStamp& stamp);

// A file on the host, whatever its name: its device and inode.
struct FileKey {
  uint64_t device = 0;
  uint64_t inode = 0;
  auto operator<=>(const FileKey&) const = default;
};
// The file a stamp is of; false when it names none (not present).
bool key_of(const platform::FileStamp& stamp, FileKey& key);
// `stamp` taken again as `now` after the pack's own change to its file: replaced when it is the
// same file and only its change time has moved on; kept otherwise.
void restamp(platform::FileStamp& stamp, const platform::FileStamp& now);
// Every stamp of an old body file that is one of `files` (sorted) taken again from its name
// (restamp), just after the pack has made or deleted a name of that file.
void snapshot_own_change(BaseSnapshot& snapshot, std::span<const FileKey> files);

enum class BaseCheck {
  unchanged,
  changed,     // `what` names the file that changed
  unreadable,  // the index or data file could not be read again; `what` names it, and why
};
// The data file's blocks in use added to the sum, for a base whose pack has work to do (its
// journal's record of the data file is the whole sum): unchanged when its length and tables read
// as the snapshot read them; changed (the base is given up, the next run packs it) when not;
// unreadable (`what`: the read that failed).
BaseCheck snapshot_data_blocks(BaseSnapshot& snapshot, const BaseFiles& files,
                               platform::Failure& what);
// How closely a check looks. A pack that commits is checked twice, just before its commit and
// once more after it, while it can still be undone (pack_journal.h, rules 3 and 6). The first look
// compares the index's and the data file's stamps and the index's records; the second, the last
// that can still undo the pack, also the data file's sum (its tables read again, and its blocks in
// use where its stamp was too recent) and each old body file's stamp. An old body file is thus looked at twice: where the pack first touches it
// (and, for a linked one, that look is of the very file just before it is named in the commit),
// and after the commit; a change that the first look at the base misses is found by the second
// in time to undo the pack. A pack with no commit is checked once, wholly; as it writes nothing,
// a stamp is proof enough there once it is three ticks of the kernel's clock older than the first
// look (platform::StampMargin::ticks), where a pack that writes waits for 100 ms.
enum class BaseLook {
  before_commit,    // the index and the data file's stamp
  whole,            // and the data file's sum, and the old body files
  nothing_written,  // as whole, for a pack with no commit
};
BaseCheck check_base_unchanged(const BaseSnapshot& snapshot, const BaseFiles& files,
                               BaseLook look, platform::Failure& what);

}  // namespace packer
