// What `ornival --check` looks at on a board, and how it words each problem it finds. A check
// reads and changes nothing: every file is opened for reading only, nothing is created, written,
// renamed or deleted, and a journal found is told, not carried out. Per base of SUBS.DAT, in this
// order:
//
//   the base itself    a file name that is not a plain DOS name, or whose files would be the
//                      BBS's own or another base's (name_clash.h): nothing more is looked at; a
//                      storage type other than 0, 1 and 2 (a pack skips all three)
//   journals           a journal set aside (STEM.Jnn), a damaged data file kept by the pack
//                      that repaired it (STEM.Dnn); a live one (STEM.JNL), left by a pack
//                      that was cut off, with what the next run does with it; once that pack had
//                      begun (its plan is there), the base's files are in the middle of it and
//                      nothing more is looked at
//   the index          missing, unreadable or damaged (read as a pack reads it, message_index.h):
//                      its messages, the data file and STEM\ are then not looked at
//   the data file      missing or unreadable while a message is stored in blocks; a file that
//                      ends inside one of its block tables
//   each message       a body file missing or unreadable (not a regular file, no permission, a
//                      path over 80 characters), or named by an earlier message or base too; a
//                      reference to a section the data file does not have; a chain of blocks
//                      followed as the pack follows it (follow_chain, message_store.h), its first
//                      fault told once in the pack's words with the bytes a pack keeps of it;
//                      blocks that cannot be read
//   the blocks         in use (a non-zero table entry) and reached by no message's chain (the
//                      blocks a chain reaches past the end of the file are reached): one line for
//                      the base, with their kilobytes
//   STEM\              a body file (a name body_file_path composes) that no message names
//
// Then the message directory, shared by every base: a temporary data file TMPn.$$$ that no live
// journal names, and a body file of type 0 that no index names (not looked for while an index is
// there but cannot be read: it may name any of them). Files that a live journal's pack may have
// created or is to delete are its journal's, not told again.
//
// Each problem's text ends with what a pack does with it, in parentheses: "(a pack skips this
// base)", "(a pack stops at this base)", "(a pack keeps K bytes of it)", "(a pack frees them)",
// "(remove it by hand: no pack does)" and the like (board_check.cpp; the README and ornival(1)
// list them); every problem of a base of an unknown storage type ends "(a pack skips this base)".
//
// Not problems: a message with no stored body (a storage type other than 0, 1 and 2, which the BBS
// reads as no text), a body of no blocks (0, or 0xFFFFFFFF), text after 0x1A in a body's last
// block, a body file that blocks would cut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hostdata/hostdata.h"
#include "packer/store/message_index.h"
#include "packer/name_clash.h"
#include "packer/shared_bodies.h"

namespace packer {

// What a check keeps from base to base.
struct BoardCheck {
  hostdata::HostConfig syscfg;
  hostdata::Table subboards;
  SharedBodies shared;                            // every index's type 0 body files
  std::vector<std::optional<NameClash>> clashes;  // per base
  MessageIndex index;                             // one block, reused base after base
  // Per base checked so far whose index could be read whole: its type 0 body files, sorted.
  std::vector<std::vector<uint32_t>> type0_named;
  // What the packs of live journals may have left in the message directory.
  std::vector<uint16_t> journal_temp_files;
  std::vector<uint32_t> journal_type0_files;  // sorted once every base is checked
};

// Reads what every base's check needs of the others: their indexes' type 0 body files and the
// bases whose files clash.
void start_check(BoardCheck& check, const hostdata::HostConfig& syscfg,
                 const hostdata::Table& subboards);

// Base b's problems (0-based, in SUBS.DAT order: each base after those before it), each the text
// that follows "base N (NAME, STEM): "; none when the base is ok.
std::vector<std::string> check_base(BoardCheck& check, size_t b);

// The message directory's problems that belong to no base, once every base is checked.
std::vector<std::string> check_message_directory(BoardCheck& check);

}  // namespace packer
