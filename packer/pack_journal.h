// The pack journal of a base: a side file, stem + ".JNL" in the data directory, that lives only
// while the base is being packed and tells the next run how to undo or finish a pack that was cut
// off (the process killed, the power gone). It is written in two steps, each synced to the disk:
//
//   plan    before the first file is created: the temporary data file and the body files the
//           pack may create (all of them new names), so that an unfinished pack can be undone
//   commit  once every new file is complete and synced, before the first change that the old
//           state cannot come back from (the temporary data file going over STEM.DAT, the index
//           written): the new index and what is to be deleted, so that the pack can be finished
//
// A journal with no valid plan was cut off while the plan was written, before anything else was
// done: there is nothing to undo. A valid plan without a valid commit (none, or a torn one) means
// the pack had not reached its commit: it is undone. A valid commit means it is finished.
//
// The file is a plan record, then (from the commit on) a commit record right after it. A record:
//   offset  size  meaning
//        0     4  kind: "PKJP" (plan) or "PKJC" (commit)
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
//    4 + s     2  c, the number of new body files
//    6 + s  5 c   each: storage type (1 byte, 0 or 1), stored-as number (32-bit); none of these
//                 files existed when the plan was written
//
// Commit payload:
//   offset  size  meaning
//        0     1  flags: 0x01 the base's old data file is to be deleted
//        1     2  d, the number of old bodies to delete
//        3  5 d   each: a MessageRef (message_store.h); deleted unless the new index uses it
//    3 + 5d    2  i, the length of the new index: 100 x (N + 1)
//    5 + 5d    i  the new index, records 0..N, its header holding N
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "packer/message_store.h"

namespace packer {

// A body file of a base: storage type 0 or 1 and its stored-as number.
struct BodyFile {
  uint8_t type = 0;
  uint32_t stored_as = 0;
  bool operator==(const BodyFile&) const = default;
};

struct JournalPlan {
  uint8_t target = 0;
  uint16_t temp_counter = 0;  // 0: no temporary data file
  std::string stem;
  std::vector<BodyFile> new_bodies;
};

struct JournalCommit {
  bool drop_old_data_file = false;
  std::vector<MessageRef> doomed;
  std::vector<uint8_t> index;  // the new index file's records 0..N
};

enum class JournalState {
  incomplete,  // no valid plan: cut off before anything was done
  planned,     // a plan and no valid commit: undo
  committed,   // plan and commit: finish
};

struct Journal {
  JournalState state = JournalState::incomplete;
  JournalPlan plan;
  size_t plan_bytes = 0;  // where the commit record starts
  JournalCommit commit;
};

// Data directory + stem + ".JNL".
std::string journal_path(std::string_view data_directory, std::string_view stem);
// Message directory + "TMPn.$$$".
std::string temp_data_file_path(std::string_view message_directory, uint16_t counter);

std::vector<uint8_t> encode_plan(const JournalPlan& plan);
std::vector<uint8_t> encode_commit(const JournalCommit& commit);
// Reads a journal's bytes; anything that is not a whole valid record reads as cut off.
Journal decode_journal(std::span<const uint8_t> bytes);

// Creates (or empties) the journal and writes the plan into it, synced; `plan_bytes` is where the
// commit record will go. False on any failure.
bool write_plan(std::string_view path, const JournalPlan& plan, size_t& plan_bytes);
// Writes the commit record after the plan, synced.
bool write_commit(std::string_view path, size_t plan_bytes, const JournalCommit& commit);
// Makes a commit record invalid again (its kind zeroed), synced: the pack will be undone.
bool cancel_commit(std::string_view path, size_t plan_bytes);

enum class JournalRead { none, ok, failed };
// Reads a base's journal: none when there is no such file, failed when it cannot be read.
JournalRead read_journal(std::string_view path, Journal& journal);

}  // namespace packer
