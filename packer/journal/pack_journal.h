// The pack journal of a base: a side file, STEM.JNL in the data directory, that lives only while
// the base is being packed and tells the next run how to undo or finish a pack that was cut off
// (the process killed, the power gone). The crash protocol of a base's pack is the rules below;
// the code that relies on one cites it ("rule 3"). The states a base's pack goes through, and the
// rule each change follows, are in base_state.h.
//
//  1. No journal: a pack that changes no file (nothing trimmed or moved, no data file rebuilt; its
//     index left as it is, not written back) writes none, and giving it up leaves nothing to undo.
//  2. Plan: the plan record and the journal's directory entry are on the disk before the first
//     file the plan names is created; a name of the plan that another file took is taken out of
//     it by a drop record, on the disk before the build goes on.
//  3. Commit: every new file and its directory entry are on the disk, and the base is seen
//     unchanged since the plan, before the commit record is written; the record is on the disk,
//     and the base seen unchanged once more, before the finish changes any file.
//  4. Finish: the rename of TMPn.$$$ over STEM.DAT, the new index and the deletions are on the
//     disk, by one flush, before the journal is removed; once the finish has changed a file, the
//     pack is never undone.
//  5. Undo (a plan and no valid commit): the files the plan names are deleted, and that is on the
//     disk before the journal is removed; the index, the old bodies and STEM.DAT were never
//     changed.
//  6. Cancel: a pack given up after its commit may have been written, before its finish has
//     changed a file, has the commit made invalid on the disk before anything is undone (rule 5);
//     when even that fails, the files stay as they are and the next run finishes the base.
//  7. Recovery: before the first base is packed, each journal is removed (no valid plan), undone
//     (no valid commit: rule 5) or finished (rule 4), only when the base's files fit it
//     (journal_check.h); one that does not fit is set aside, its base untouched, and the run stops.
//  8. Failed flushes: a flush of data the pack wrote that fails is final. On Linux a writeback
//     error is reported once and the pages are then marked clean, so a later sync succeeds though
//     the data never reached the disk: no flush is ever made again to decide anything. The failed
//     flush ends, in this run, every base it covered, and the run stops: a base before its commit
//     is undone (rule 5; rule 6 when its commit may be on the disk); a base after its commit keeps
//     its journal, and no old copy (old body, old data file) is removed after the failure. The
//     next run's recovery (rule 7) then finishes the base from the journal's own records, never
//     from what this run left in memory: the new files are checked against their sums (a new
//     body or data file whose bytes were lost does not fit), TMPn.$$$ renamed if it is still
//     there, the index written again whole from the commit record's bytes, the deletions made
//     again, and all of it flushed anew before the journal goes. A finish that fails in any other
//     step (the rename, the index's write, a deletion) is not tried again either: its journal
//     stays for the next run, which redoes it.
//
// Bases are packed in groups (pack_group.h), each base with its own journal. The plans (rule 2),
// the new files and then the commit records (rule 3), and the finishes (rule 4) are each put on
// the disk by one flush for the whole group (platform/file_flush.h), once every base of it has
// come that far; a drop record, a cancel and an undo are synced for their base alone. A base's states, and what a cut can leave of each, are its own: the next run acts
// on each journal alone. What each group flush takes of a base:
//   plans           the journal and the data directory, and with them the removals of the
//                   journals of the group before (below)
//   new files       the message directory, STEM\ (bodies of type 1) and each new body file, a
//                   linked one as a written one (its name is new, its bytes the old file's); and
//                   TMPn.$$$, which is synced by itself once complete where the message
//                   directory's sync does not take it (data_files.cpp); and a damaged old data
//                   file kept as STEM.Dnn (pack_base.cpp): its name (a link), or a copy's bytes
//                   too, on the disk before the finish replaces or deletes STEM.DAT. It is not
//                   in the plan: a cut before the commit leaves it, a kept copy, and the next
//                   pack keeps the file again under the next name
//   commit records  the journal and the data directory (the journal's entry is there since the
//                   plan)
//   finishes        the index, and the message directory and STEM\ where their entries changed
//
// The plan names every file the pack may create, TMPn.$$$ and the new body files: names no file
// had when the plan was made. Each is created (or linked) exclusively, never over a file that is
// there, so the file system keeps the plan's promise that they are new. A name taken by the time
// its file is made is not this pack's: its message stays where it is, and the drop record (rule 2)
// keeps every undo, this run's or after a cut the next run's, from deleting that file. Only a cut
// between the failed create and the drop record's sync still lets the next run's undo take it.
//
// The base is checked against what its plan started from (base_snapshot.h) just before the commit
// record is written and once more after it, the last look that can still undo the pack: a change
// found then cancels it (rule 6).
//
// Each step of a finish (finish_packs, pack_recovery.h) can be done again: finishing twice, or
// after a finish that was itself cut off, ends in the same files. Until the finish's flush has ended, a
// cut may keep any of its changes without the others, the index's bytes even part old and part
// new: each such state is one that the journal accepts (journal_check.h), and the next run
// finishes it. The journal's removal is not synced by itself but by the next sync of the data
// directory (the next group's plans, or the end of the run); a cut that keeps the journal leaves a
// base that the next run finishes once more, changing nothing.
//
// The file is a plan record, then a drop record for each new body file of the plan whose name
// another file took (rule 2), then (from the commit on) a commit record right after them. A record:
//   offset  size  meaning
//        0     4  kind: "PKJQ" (plan), "PKJD" (drop), "PKJC" or "PKJL" (commit); "PKJP", a
//                 plan of the earlier kind (below), is still read; the pack writes none
//                 (encode_plan writes one only for a plan of that kind, as the tests of old
//                 journals do)
//        4     4  L, the length of the payload (32-bit)
//        8     L  payload
//    8 + L     4  CRC-32 (IEEE) of bytes 0 .. 8 + L - 1
//
// Plan payload:
//   offset  size  meaning
//        0     1  target storage type of the base (0, 1, 2)
//        1     2  n of the temporary data file "TMPn.$$$" in the message directory; 0: none
//        3     1  s, the length of the stem
//        4     s  stem (the base file name)
//    4 + s     2  c, the number of new body files (at most 254)
//    6 + s  5 c   each: storage type (1 byte, 0 or 1), stored-as number (32-bit); none of these
//                 files existed when the plan was written
//    B = 6 + s + 5c:
//    B         8  the old index file's length in bytes (64-bit)
//    B + 8     2  o, the length of the old index's records: 0, or 100 x (N + 1)
//    B + 10    o  the old index's records 0..N as the pack read them, its header holding N
//    B + 10 + o
//             17  the old data file (STEM.DAT), a data-file sum (below)
//
// A plan of the earlier kind ("PKJP", written by packs before data-file sums; a journal such a
// pack left after a cut is still finished or undone) has the same payload but for: the old
// index's length 32-bit (B, 4 bytes), and the old data file a file sum (9 bytes, below) of all
// its bytes, compared whole as it was.
//
// Drop payload:
//   offset  size  meaning
//        0     5  a new body file of the plan (storage type, stored-as number, as the plan has
//                 it): it is not this pack's, and no undo deletes it. A drop record that names no
//                 body file of the plan ends the journal there, as a torn record would.
//
// Commit payload:
//   offset  size  meaning
//        0     1  flags: 0x01 the base's old data file is to be deleted (no other bit is used)
//        1     2  d, the number of old bodies to delete (at most 254)
//        3  5 d   each: a MessageRef (message_store.h); deleted unless the new index uses it
//    3 + 5d    2  i, the length of the new index: 100 x (N + 1)
//    5 + 5d    i  the new index, records 0..N, its header holding N
//    C = 5 + 5d + i:
//    C         9  the temporary data file as completed, a file sum (not there: no data file)
//    C + 9     2  w, the number of new body files written or linked (at most 254)
//    C + 11 13 w  each, a new body file (below)
//
// A new body file, 13 bytes:
//   offset  size  meaning
//        0     1  its storage type t (0 or 1) in bits 0-6; bit 7 (0x80): linked, the old body
//                 file's hard link (storage_rule.h, Carry::link), not a file written
//        1     4  its stored-as number
//        5     4  written: its length as written; linked: the old file's length as the link
//                 found it
//        9     4  written: the CRC-32 of its bytes as written; linked: the old file's stored-as
//                 number, its storage type the other one (1 - t)
// A written file is checked by its bytes; a linked one, whose bytes the pack never read, by
// being the old file (the same inode, or the same bytes where a copy of the board split the two
// names) while the old name is there, and by its length once the clean-up has taken the old name.
// Entries without bit 7, the only ones a journal had before links, keep their meaning.
//
// A commit record of kind "PKJL" has the same payload but for each new body file's length, 8 bytes
// (64-bit), the entry 17 bytes: the pack writes it, instead of "PKJC", only for a commit that
// links an old body file of 4 GiB or more (a file written is at most a section's blocks long).
//
// A file sum: 1 byte, 1 when the file is there (0: not there, and the other fields 0), its length
// (32-bit) and the CRC-32 of its bytes (32-bit).
//
// A data-file sum (data_file_sum, message_store.h), of what the pack relies on, read without
// reading the rest (a data file whose length is set far out, most of it a hole): 1 byte, 1 when
// the file is there (0: not there, and the other fields 0), its length (64-bit), the CRC-32
// (32-bit) of the block tables of the sections the old index reaches (section 0 and each section
// a message of records 1..N stored in blocks points into, in ascending order; index_data_sections,
// message_store.h), each 4096 bytes as read, the entries the file does not hold as 0; and the
// CRC-32 (32-bit) of those sections' blocks in use (those their tables mark), in order, each as
// much of its 512 bytes as the file holds.
//
// The writer refuses a record larger than these bounds (kMaxJournalBytes in all, for the plan and
// commit; each drop takes a name out of the plan, so kMaxJournalFileBytes with them), and the
// reader takes every record within them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packer/store/checksum.h"
#include "packer/store/message_store.h"
#include "packer/store/message_index.h"
#include "platform/failure.h"

namespace packer {

struct JournalPlan {
  uint8_t target = 0;
  uint16_t temp_counter = 0;  // 0: no temporary data file
  std::string stem;
  std::vector<BodyFile> new_bodies;
  uint64_t old_index_size = 0;     // the old index file's length
  std::vector<uint8_t> old_index;  // its records 0..N as read (empty: not known)
  // STEM.DAT as the pack found it: its data-file sum; in a plan of the
  // earlier kind ("PKJP", old_data_whole; encode_plan writes that kind for such a plan), a file
  // sum of all its bytes.
  DataSum old_data_file;
  bool old_data_whole = false;
  FileSum old_data_file_whole;
};

// A new body file as the build wrote it, or linked it to its message's old body file.
struct WrittenBody {
  BodyFile name;
  uint64_t size = 0;
  uint32_t crc = 0;       // written: of its bytes; linked: 0
  bool linked = false;
  BodyFile from;          // linked: the old body file, of the other file type
  bool operator==(const WrittenBody&) const = default;
};

struct JournalCommit {
  bool drop_old_data_file = false;
  std::vector<MessageRef> doomed;
  std::vector<uint8_t> index;  // the new index file's records 0..N
  FileSum new_data_file;       // the temporary data file as completed (target 2)
  std::vector<WrittenBody> written;
};

// The most of each list a record holds: what the largest base (254 messages) can need.
inline constexpr size_t kMaxJournalBodies = 254;
inline constexpr size_t kMaxJournalIndexBytes = kIndexBlockBytes;  // 255 records
// The largest journal the writer writes: both records with every list at its most.
inline constexpr size_t kRecordFrame = 12;  // kind, length, CRC
inline constexpr size_t kMaxPlanPayload =
    1 + 2 + 1 + 255 + 2 + 5 * kMaxJournalBodies + 8 + 2 + kMaxJournalIndexBytes + 17;
inline constexpr size_t kMaxCommitPayload =
    1 + 2 + 5 * kMaxJournalBodies + 2 + kMaxJournalIndexBytes + 9 + 2 + 17 * kMaxJournalBodies;
inline constexpr size_t kMaxJournalBytes =
    kRecordFrame + kMaxPlanPayload + kRecordFrame + kMaxCommitPayload;
inline constexpr size_t kDropRecordBytes = kRecordFrame + 5;
inline constexpr size_t kMaxJournalFileBytes =
    kMaxJournalBytes + kMaxJournalBodies * kDropRecordBytes;

enum class JournalState {
  incomplete,  // no valid plan: cut off before anything was done
  planned,     // a plan and no valid commit: undo
  committed,   // plan and commit: finish
};

struct Journal {
  JournalState state = JournalState::incomplete;
  JournalPlan plan;       // new_bodies: without the names the drop records took out
  size_t plan_bytes = 0;  // where the commit record starts: after the plan and its drop records
  std::vector<BodyFile> dropped;  // the names the drop records took out, in their order
  JournalCommit commit;
};

// The records; empty when a list is longer than the format holds (the writer refuses it). A
// plan's record is of its kind: "PKJQ", or "PKJP" for a plan of the earlier kind.
std::vector<uint8_t> encode_plan(const JournalPlan& plan);
std::vector<uint8_t> encode_commit(const JournalCommit& commit);
std::vector<uint8_t> encode_drop(const BodyFile& name);
// Reads a journal's bytes; anything that is not a whole valid record reads as cut off.
Journal decode_journal(std::span<const uint8_t> bytes);

// Creates (or empties) the journal and writes the plan into it, not synced: the caller syncs it
// with its directory entry (rule 2); `plan_bytes` is where the commit record will go. The journal
// is made for the owner `like` (the index's, so that a run as the BBS's user can finish the pack
// it was cut off in; a refusal is noted for the run, run_notes.h). Each of these writes returns its
// failure (platform/failure.h); a record the format cannot hold fails with EFBIG.
platform::Failed write_plan(std::string_view path, const JournalPlan& plan, size_t& plan_bytes,
                            const platform::FileOwner& like = {});
// Writes a drop record for the plan's new body file `name` at `plan_bytes`, synced, and moves
// `plan_bytes` past it (rule 2).
platform::Failed write_drop(std::string_view path, size_t& plan_bytes, const BodyFile& name);
// Writes the commit record after the plan (and its drop records), synced; or not synced, for the
// caller to sync with the other commit records of its group (rule 3).
enum class CommitSync { synced, by_caller };
platform::Failed write_commit(std::string_view path, size_t plan_bytes,
                              const JournalCommit& commit, CommitSync sync = CommitSync::synced);
// Makes a commit record invalid again (its kind zeroed), synced: the pack will be undone.
platform::Failed cancel_commit(std::string_view path, size_t plan_bytes);

enum class JournalRead { none, ok, failed };
// Reads a base's journal (its first kMaxJournalFileBytes bytes, all that a journal holds): none when
// there is no such file, failed when it cannot be read (`why`, when given, then says why).
JournalRead read_journal(std::string_view path, Journal& journal, platform::Failure* why = nullptr);

}  // namespace packer
