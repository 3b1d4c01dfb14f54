// The message store: where a message's body lives and how it is read, measured and written, in the
// three storage types; how a chain of blocks is followed, damaged or not (follow_chain, shared
// with the check); a data file's sum over its sections in use (DataSum: what the change check and
// the journal hold of it); the block tables and the two data-file handles used while a base's
// data file is rebuilt, all private to it, and a damaged old data file kept as STEM.Dnn. It draws nothing
// and keeps no totals: each operation tells its caller what it measured and what is worth saying
// (StoreReport); the base's pack counts and shows it (only a file it creates that the system
// refuses an owner is noted for the run at once, not_owned.h). File names come from base_files.h.
//
// The calling sequence, for each base in turn (one store serves the whole run):
//   1. open the old: open_old_data_file, or the first read_body or measure_body of a body in
//      blocks, opens the base's STEM.DAT and reads its table (rebuild_writes_the_same, for a base
//      whose data file may already be what its rebuild would write);
//   2. begin the new: create_new_data_file (TMPn.$$$, named by free_temp_counter), for a base
//      stored in blocks whose data file is rebuilt; none for a base stored in files;
//   3. write each body: read_body, then write_body, in index order (or link_body, or
//      make_body_directory, link_request and take_link for links made at once), each new body
//      file created new; a body in blocks goes into the new data file, its blocks gathered with
//      the ones before it while they follow one another (up to a section's worth), written in
//      one call when the next does not follow them, so a failed write of them may be told by a
//      later body's write_body, or by the completion;
//   4. complete: complete_new_data_file writes the blocks still gathered and the new tables,
//      syncs and closes TMPn.$$$;
//   5. retire or drop the old: retire_old_data_file when the new one replaces it (the finish
//      renames TMPn.$$$ over STEM.DAT, journal/pack_recovery.h), drop_old_data_file when a base
//      stored in files has no more use for it; keep_old_data_file first when it is damaged;
//   6. close: close_data_files, at the end of the base however it ended (a base given up too).
// Every call may be the first to fail; a base given up after step 2 leaves TMPn.$$$ and the new
// body files to its undo (journal/pack_recovery.h). failure() is the file and the system's reason
// of the last call that returned a failure made by a system call (any result but ok, no_room and
// not_linked), valid from its return until the next such failure: read it right away.
//
// Where a body is stored is its MessageRef (message_ref.h).
//
// Where a body lives (hex: the stored-as number in lowercase hex, no leading zeros):
//   type 0  message directory + hex
//   type 1  message directory + stem + "\" + hex
//   type 2  blocks in the message data file, message directory + stem + ".DAT"
//
// Message data file (STEM.DAT, and the temporary TMPn.$$$ it is rebuilt in): a run of sections of
// 1,052,672 bytes, section s at s * 1,052,672; the last may be short (the file ends after its
// highest block in use), and one section is the whole file of a small base:
//   offset in section  size  meaning
//   0                  4096  block table: 2048 16-bit entries, entry n belongs to block n of the
//                            section; 0 = free, 1..2047 = the next block of the same body in the
//                            same section; 0xFFFF, 0 or anything from 2048 up ends a chain (the
//                            store writes 0xFFFF)
//   4096 + 512 * n      512  block n, n = 1..2047 (block 0's slot is never allocated)
// A type 2 body's stored-as number is s * 2048 + its first block: a chain never leaves its
// section. Stored-as 0 (block 0) is a body of no blocks; 0xFFFFFFFF, which packs before wrote for
// one, reads the same. A body ends at the first 0x1A in its last block, or at that block's end.
// A body is written, whole, into the lowest section whose table has room for all of it, at that
// section's lowest free blocks; a new section is started when none has room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packer/store/base_files.h"
#include "packer/store/checksum.h"
#include "packer/store/message_ref.h"
#include "platform/dos_file.h"
#include "platform/failure.h"
#include "platform/file_batch.h"
#include "platform/file_stamp.h"

namespace packer {

inline constexpr size_t kBlockSize = 512;
inline constexpr size_t kTableEntries = 2048;
inline constexpr size_t kTableBytes = 4096;
inline constexpr uint16_t kHighestBlock = 2047;
inline constexpr uint16_t kChainEnd = 0xFFFF;
inline constexpr int64_t kSectionBytes = kTableBytes + kBlockSize * kTableEntries;  // 1,052,672
// What packs before stored for a body of no blocks; read as one.
inline constexpr uint32_t kOldEmptyRef = 0xFFFFFFFF;
inline constexpr uint8_t kEndOfText = 0x1A;

using BlockTable = std::array<uint16_t, kTableEntries>;

// Where a type 2 reference points: the section of the data file and the first block in it.
struct BlockPlace {
  uint32_t section = 0;
  uint16_t block = 0;
};
BlockPlace block_place(uint32_t stored_as);
uint32_t block_ref(uint32_t section, uint16_t block);

// Where section s of a data file starts, and where its block b lies.
int64_t section_start(uint32_t section);
int64_t block_offset(uint32_t section, uint16_t block);
// The sections a data file `length` bytes long has: the first whatever its length, and each one
// that starts before its end.
uint32_t data_file_sections(int64_t length);
// Reads section s's table from a data file. Entries the file does not hold are free, and
// `short_table` is set. False when it cannot be read.
bool read_block_table(platform::File& file, uint32_t section, BlockTable& table,
                      bool& short_table);

// A data file in short, as a pack relies on it, without reading what it does not use (a data file
// whose length is set far out, most of it a hole, costs no more than its sections in use): there
// or not, its length (64-bit), the CRC-32 of the block tables of its sections in use, and the
// CRC-32 of their blocks in use. The sections in use are given, in ascending order
// (index_data_sections); those the file does not reach are passed over. A
// table is summed as read_block_table has it: 4096 bytes, the entries the file does not hold as
// 0. The blocks in use of a section are those its table marks (an entry other than 0), in block
// order, each as many of its 512 bytes as the file holds.
struct DataSum {
  bool present = false;
  uint64_t size = 0;
  uint32_t tables_crc = 0;
  uint32_t blocks_crc = 0;  // 0 where the blocks were not read
  bool operator==(const DataSum&) const = default;
};
// The data file's sections that records 0..N of an index reach: section 0, and the section of
// each record 1..N stored in blocks (not 0xFFFFFFFF), in ascending order, each once.
std::vector<uint32_t> index_data_sections(std::span<const uint8_t> records);
// Reads the data file a DOS path names for its sum, its blocks in use too when `with_blocks`
// (else blocks_crc is 0): its failure when it is there but cannot be read; a missing file gives a
// sum that is not present. `bytes_read`, when given, has the bytes it read added to it.
platform::Failed data_file_sum(std::string_view dos_path, std::span<const uint32_t> sections,
                               bool with_blocks, DataSum& sum, uint64_t* bytes_read = nullptr);
// The same, of a data file open for reading (`dos_path`: its name, for a failure of its own).
platform::Failed data_file_sum(platform::File& file, std::string_view dos_path,
                               std::span<const uint32_t> sections, bool with_blocks, DataSum& sum,
                               uint64_t* bytes_read = nullptr);
// The same file, by the sums' parts that both hold (the blocks' where `blocks`).
bool same_data_sum(const DataSum& a, const DataSum& b, bool blocks);

// Damage met while a chain is followed, and what is kept of it: the blocks the BBS's readers
// read, no more (follow_chain). A chain's fault is the first met along it:
//   loops        it comes back to a block it has been through: cut there
//   shared       it runs into a block an earlier message's chain reached: followed on, the
//                blocks read as they are (the rebuild gives each message blocks of its own)
//   free_block   it runs into a block its table marks free (entry 0): that block read, and the
//                chain ends there
//   past_end     it runs into a block the data file does not hold whole (a truncated file): the
//                blocks the file holds are read, the others (and a block it holds only part of) not
struct ChainFault {
  enum class Kind { none, loops, shared, free_block, past_end };
  Kind kind = Kind::none;
  uint32_t section = 0;
  uint16_t block = 0;  // where the fault is met
  int other = 0;       // shared: the message whose chain reached that block first
};
// The fault's words, as the pack's line and the check's problem both give them:
//   "chain loops at block B of section S"
//   "chain runs into message M's blocks at block B of section S"
//   "chain runs into free block B of section S"
//   "chain runs past the end of the data file at block B of section S"
std::string chain_fault_text(const ChainFault& fault);

// A chain followed as the BBS's readers follow it: from its first block through the table's
// links until a block number outside 1..2047 ends it (0xFFFF, 0, 2048 and up), each block read
// once. `blocks` are the blocks to read, in order: those the data file holds whole (`length`
// bytes long); `reached_by`, when given, the message (1..254) that first reached each block of
// the section (0: none), filled in for `message` along the walk, blocks past the end too.
struct Chain {
  std::vector<uint16_t> blocks;
  ChainFault fault;
};
Chain follow_chain(const BlockTable& table, uint32_t section, uint16_t first, int64_t length,
                   std::array<uint8_t, kTableEntries>* reached_by = nullptr, int message = 0);
// The text's length in a chain's bytes (a whole number of blocks): up to the first 0x1A of the
// last block, or all of them.
size_t chain_text_length(std::span<const uint8_t> bytes);

// A body in memory. The buffer always holds whole blocks: the text, then (for a body read from a
// file of its own) 0x1A and zeros up to the end of its last block; for a body read from blocks,
// those blocks as they were.
enum class BodyState {
  text,        // read (possibly empty)
  none,        // no text to read: a missing file, an empty chain, no storage type
  unreadable,  // exists but could not be brought into memory: must not be removed or emptied
  outside,     // in blocks of a section the data file does not have: nobody can read it
};
struct Body {
  std::unique_ptr<uint8_t[]> buffer;
  size_t size = 0;    // bytes in the buffer, a whole number of blocks
  size_t length = 0;  // bytes of text
  BodyState state = BodyState::none;
  int error = 0;      // unreadable: the system's reason (errno), when there is one
  // Read from blocks (text): the damage its chain met, and so what of it was kept.
  ChainFault fault;
  // A body of a file of its own, text or none: that file's stamp as the read found it (not
  // present: no file was there).
  platform::FileStamp stamp;
  // Whose a file written from it is (platform/file_owner.h): for a body read from a file of its
  // own, that file's owner as the read found it; else not present until the caller sets it.
  platform::FileOwner owner;
};

// True when the body's text comes back byte for byte from blocks: a text in blocks ends at the
// first 0x1A of its last block, so a 0x1A there (a body file may hold one anywhere: an ANSI
// picture's SAUCE trailer starts with it) would cut it.
bool fits_in_blocks(const Body& body);

// What store operations measured and found worth telling, added up over the calls given it.
struct StoreReport {
  uint64_t old_bytes = 0;    // body files read or measured, old data files replaced or dropped
  uint64_t new_bytes = 0;    // body files written, new data files completed
  bool table_short = false;  // an old data file's table ended early ("Data file table short")
  bool no_message = false;   // a chain that holds no block ("No message found.")
};

enum class StoreResult {
  ok,
  data_file_missing,   // a data file could not be opened
  no_room,             // the body needs more blocks than a section holds (over 2,047)
  directory_failed,    // a base's body subdirectory could not be created
  body_write_failed,   // a body file could not be created or written
  data_write_failed,   // the new data file could not be written or closed
  temp_create_failed,  // no temporary data file could be created
  name_taken,          // a new body file's name is taken: nothing was written
  not_linked,          // link_body: no link made (refused, or not the file expected): write it
};

class MessageStore {
 public:
  MessageStore() = default;
  explicit MessageStore(std::string message_directory);

  const std::string& message_directory() const { return message_directory_; }
  // A store that writes nothing (a dry run): every operation reads and measures as it would, and
  // tells its caller what it would have written, but no file or directory is created, written,
  // linked or deleted; a new data file's blocks are allocated in its tables alone.
  void write_nothing() { dry_ = true; }
  bool writes_nothing() const { return dry_; }
  // The file of a type 0 or 1 body of the base `stem`.
  std::string body_path(const BodyFile& body, std::string_view stem) const;
  // The last failure returned, as its call found it: the file and the system's reason.
  const platform::Failure& failure() const { return failure_; }

  // Reads a body; a file body's length is measured as old bytes. `result` is data_file_missing
  // when the base's data file cannot be opened (the body is then none). A body file is missing
  // (none) only when its name resolves and no file is there; one that cannot be addressed (a path
  // over 80 characters, a drive nothing maps) or opened (not a regular file, no permission) is
  // unreadable. A body in blocks is read as follow_chain has it, its fault said in the body;
  // `message`, when given (1..254), is the kept message whose chain it is: the blocks it reaches
  // are its own for the chains read after it in the same data file (ChainFault::shared).
  // `looked`, when given for a body file: its stamp as a look just made found it, a regular file
  // (the body's stamp then; the file is not looked at again to be read).
  Body read_body(const MessageRef& ref, std::string_view stem, StoreResult& result,
                 StoreReport& report, int message = 0,
                 const platform::FileStamp* looked = nullptr);
  // What read_body measures and reports, without bringing the body into memory: for a message
  // that is only being deleted. `stamp`, when given: a body file's stamp as measured (not present
  // when there is no file, or for a body in blocks).
  StoreResult measure_body(const MessageRef& ref, std::string_view stem, StoreReport& report,
                           platform::FileStamp* stamp = nullptr);
  // Stores a body under ref's storage type; the body is released in every case. Types 0 and 1:
  // ref's stored-as number is already set, and the file is created new (name_taken when a file of
  // that name is there), for the body's owner (a refusal is noted for the run, run_notes.h). Type
  // 2: into the new data file; ref gets the first block.
  StoreResult write_body(Body body, MessageRef& ref, std::string_view stem, StoreReport& report);
  // Stores the body of `from` (a file of its own) under `to` (the other file type, its stored-as
  // number set) by giving the old file the new name too, a hard link: the same bytes, none read
  // or written; the old name stays. The new name is looked at once: it must be a regular file of
  // its own (a link names what the old name held, the very file where that is one, and a symbolic
  // link itself where it is one, which may resolve to another file from the new directory);
  // `linked` then holds its stamp after the link, and its length is measured as old and new
  // bytes. name_taken when a file of that name is there; not_linked, nothing left under the new
  // name, when the file system refuses the link (FAT, NTFS, another device, the link limit, no
  // old file: any failure) or the new name is not a regular file: the caller reads the body and
  // writes it instead.
  StoreResult link_body(const MessageRef& from, const MessageRef& to, std::string_view stem,
                        platform::FileStamp& linked, StoreReport& report);
  // link_body in parts, for links made with others at once (platform/file_batch.h): the base's
  // directory made (for type 1, with the message directory's owner, group and mode;
  // directory_failed when it cannot be), the request, then what link_body makes of the link that
  // platform::link_files made of it.
  StoreResult make_body_directory(std::string_view stem, uint8_t type);
  platform::LinkRequest link_request(const MessageRef& from, const MessageRef& to,
                                     std::string_view stem) const;
  StoreResult take_link(const platform::LinkRequest& request, const platform::LinkOutcome& outcome,
                        platform::FileStamp& linked, StoreReport& report);

  // Opens the base's old data file (kept open, whatever the case of the stem it is asked for by)
  // and reads its table. False when it cannot be opened.
  bool open_old_data_file(std::string_view stem, StoreReport& report);
  // The base's old data file's sum (data_file_sum) as it is now, from the store's own open of it,
  // made afresh, and kept for the base's pack that follows: its tables as the store reads them,
  // and its blocks in use when asked for. False when the store cannot open the file or read a
  // table of it (`sum` is then not to be used): its sum is then read by its name.
  bool old_data_file_sum(std::string_view stem, std::span<const uint32_t> sections,
                         bool with_blocks, DataSum& sum);
  // True when rebuilding the base's data file from these references (its kept messages, in index
  // order, all in blocks) would write the very bytes the old data file holds, and give every
  // message the reference it has: each body already in the blocks that the rebuild gives it,
  // every table as the rebuild writes it, the file as long, and every byte that no body's block
  // holds zero. Reads each chain's last block, and the old file's bytes no block holds.
  bool rebuild_writes_the_same(std::span<const MessageRef> refs, std::string_view stem,
                               StoreReport& report);
  // The block table of a section of the old data file as read (all free when it is not read) and
  // of the new one (all free when it has no such section), and the new one's sections so far.
  const BlockTable& old_table(uint32_t section = 0) const;
  const BlockTable& new_table(uint32_t section = 0) const;
  size_t new_sections() const { return new_tables_.size(); }

  // The n of the first temporary data file name "TMPn.$$$" not present in the message directory
  // and not among `reserved` (the names other bases of a group will create); 0 when every one is
  // taken.
  uint16_t free_temp_counter(std::span<const uint16_t> reserved = {}) const;
  // Creates TMPn.$$$ (exclusively) with an empty table and keeps it open as the new data file;
  // for the owner `like` (the old data file's), as write_body creates a body file.
  StoreResult create_new_data_file(uint16_t counter, const platform::FileOwner& like = {});
  const std::string& new_data_file() const { return new_file_.key; }
  // Writes the new table into it, measures it as new bytes, syncs and closes it. `sum`, when
  // given: the file's sum as completed, from the bytes as they were written (the file read back
  // only where its writes did not follow one another from the table on).
  StoreResult complete_new_data_file(StoreReport& report, FileSum* sum = nullptr);
  // Measures the old data file as old bytes and closes it: it is about to be replaced.
  // `length`, when given: the old data file's length as a look just made found it (its stamp),
  // counted without opening it.
  void retire_old_data_file(std::string_view stem, StoreReport& report,
                            std::optional<int64_t> length = std::nullopt);
  // Measures, closes and deletes the old data file; the failure when it is there and could not be
  // opened or deleted (nothing in a dry run).
  platform::Failed drop_old_data_file(std::string_view stem, StoreReport& report);
  // The n of the first name STEM.Dnn (n from 1 to kMaxAside, base_files.h) free in the message directory, where a
  // damaged old data file is kept; 0 when every one is taken.
  int free_aside_counter(std::string_view stem) const;
  // Keeps the base's old data file under STEM.Dnn as well, made new: a hard link (the same file),
  // else a copy of its bytes (for its owner, group and mode), not synced: the caller puts it on
  // the disk before the old name goes. `copied`: it is a copy, whose bytes need a flush too.
  // name_taken when a file of that name is there. A store that writes nothing makes nothing.
  StoreResult keep_old_data_file(std::string_view stem, int counter,
                                 const platform::FileOwner& like, bool& copied);
  // Closes both data files.
  void close_data_files();

 private:
  // One open data file and what it was opened by: the stem (old) or the path (new).
  struct DataFileCache {
    std::string key;
    platform::File file;
  };

  // Keeps `failure` as the store's last (failure()) and returns `result`.
  StoreResult failed(StoreResult result, platform::Failure failure);
  // The old data file's open failed: why, as the open found it.
  platform::Failure old_data_file_failure(std::string_view stem) const;
  platform::File* old_data_file(std::string_view stem, StoreReport& report);
  platform::File* new_data_file_handle();
  Body read_file_body(const MessageRef& ref, std::string_view stem, StoreReport& report,
                      const platform::FileStamp* looked);
  Body read_block_body(const MessageRef& ref, std::string_view stem, StoreResult& result,
                       StoreReport& report, int message);
  StoreResult write_file_body(const Body& body, const MessageRef& ref, std::string_view stem,
                              StoreReport& report);
  StoreResult write_block_body(const Body& body, MessageRef& ref);
  // A section of the old data file, its table read when first asked for; nothing when the file
  // does not reach that section.
  struct OldSection {
    BlockTable table{};
    bool read = false;  // false when its table could not be read
    bool short_table = false;  // it ended early (StoreReport::table_short, where it was read)
    // The kept message whose chain, read, reached each block first (0: none).
    std::array<uint8_t, kTableEntries> reached_by{};
    // Its blocks as one read took them, from the first block to its last block in use (or the
    // end of the file, or a hole, before it), for the chains read from it: `bytes_from` is where
    // they begin in the file. Empty until a chain is read, and again once another section's
    // blocks are taken (at most kSectionsRead at a time).
    std::unique_ptr<uint8_t[]> bytes;
    size_t bytes_size = 0;
    int64_t bytes_from = 0;
    bool bytes_tried = false;
    uint64_t bytes_taken = 0;  // when they were read, in the order of such reads
  };
  // The blocks of `section` in use read at once, if they are not yet (section_bytes below); the
  // run of `into.size()` bytes at `offset` copied from them, when they hold it.
  bool copy_from_section(OldSection& section, uint32_t number, int64_t offset,
                         std::span<uint8_t> into);
  OldSection* old_section(uint32_t section, StoreReport& report);
  // The lowest section of the new data file with `count` free blocks (a new one when none has),
  // and its lowest free blocks; false when no section can hold them.
  bool allocate_blocks(size_t count, uint32_t& section, std::vector<uint16_t>& list);
  // Those blocks taken for a body: linked in the section's table as one chain.
  bool take_blocks(size_t count, uint32_t& section, std::vector<uint16_t>& list);
  // rebuild_writes_the_same, with the new tables empty to begin with.
  bool rebuild_matches(std::span<const MessageRef> refs, platform::File& file,
                       StoreReport& report);
  // Adds bytes written into the new data file at `offset` to its tail's sum.
  void sum_new_tail(int64_t offset, std::span<const uint8_t> bytes);
  // Blocks for the new data file, gathered while each follows the last, up to a section's worth,
  // and written in one call (write_new_blocks); the failure of the write that took them.
  platform::Failed write_new_blocks(int64_t offset, std::span<const uint8_t> bytes);
  platform::Failed flush_new_blocks();
  void drop_new_blocks();

  std::string message_directory_;
  bool dry_ = false;
  int64_t new_length_ = 0;  // a dry run's new data file: how long it would be
  // The message directory's owner, for the bases' directories: looked at when the first is made.
  bool message_directory_looked_at_ = false;
  platform::FileOwner message_directory_owner_;
  platform::Failure failure_;
  DataFileCache old_file_;
  int64_t old_length_ = 0;                      // the old data file's length when opened
  std::map<uint32_t, OldSection> old_sections_;  // its sections reached so far
  uint64_t section_reads_ = 0;                   // sections whose blocks were read at once
  DataFileCache new_file_;
  std::vector<BlockTable> new_tables_;  // the new data file's sections
  std::vector<uint16_t> new_free_;      // and the free blocks left in each
  std::vector<uint16_t> new_low_;       // and the lowest block in each that may be free
  // The new data file's bytes after its table, as written one run after another: their CRC-32
  // and where they end; not known once a write went elsewhere.
  bool new_tail_known_ = false;
  uint32_t new_tail_crc_ = 0;
  int64_t new_tail_end_ = 0;
  // The blocks gathered and not yet written, from `new_blocks_at_` on.
  int64_t new_blocks_at_ = 0;
  std::vector<uint8_t> new_blocks_;
};

}  // namespace packer
