// The storage rule of a base's pack and the base's move list: what becomes of each kept message's
// body. The plan decides it once for every kept message, from the indexes alone, into the move
// list; the build carries the list out and decides nothing but what only reading a body tells.
//
// Decided by the plan (the base's index, the board's other indexes, the names in the directories):
//   - the target storage type, and so whether the body moves at all (stays: already there);
//   - the new body file's name, and whether it is free: no file there, no index naming it, no
//     other message of the base taking it (name_in_use: the message stays where it is);
//   - what becomes of a moved body's old file: deleted at the clean-up, or kept because another
//     base's index names it too (shared), or not known because such an index cannot be read (the
//     base is skipped when the build comes to the message);
//   - a message with no stored body (no storage type 0, 1 or 2) moves too: an empty file, no block.
//   - how a body moving between types 0 and 1 gets its new file: by a hard link when its old file
//     goes at the clean-up (body_carry), else by a copy of its bytes.
// Demoted by the build, from a planned move to "stays, with reason", once the body is read:
//   - unreadable: a body file that cannot be opened or read, blocks whose read fails (a chain
//     that is damaged is not demoted: it moves with what its readers read, message_store.h);
//   - into blocks, a body file whose text blocks would cut (0x1A in its last 512 bytes);
//   - into a file, a name that another file took after the plan (pack_journal.h, rule 2).
// And, not a demotion: a planned link that the file system refuses (FAT, NTFS, another device,
// the file's link limit) or a body that turns out to have no file is written instead, silently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/store/base_files.h"
#include "packer/store/message_store.h"

namespace packer {

enum class Move {
  stays,        // stored as the base's type 0 or 1 already: nothing is done
  into_blocks,  // target 2: into the new data file (a body in blocks too: the file is rebuilt)
  into_file,    // target 0 or 1: a new body file named after the message's serial number
  name_in_use,  // target 0 or 1, but that name is not free: the message stays where it is
};

// `name_free`: the new body file's name is this message's to take (no file there, no index
// naming it, no other message of the base taking it); looked at only for into_file.
Move storage_move(uint8_t old_type, uint8_t target, bool name_free);

// How a body that moves into a file of its own gets there.
enum class Carry {
  write,  // its bytes are written into a new file
  link,   // its old file is given the new name too (a hard link): the same bytes, none written;
          // the old name goes at the clean-up, as a copied body's old file does
};

// `old_file_goes`: the old body file is deleted at the clean-up, and so the new name is left its
// only one: no other base's index names it (a shared file keeps its own inode, so that an edit of
// one base's message in place never changes the other's) and no other kept message of the base
// moves out of it too. Looked at only for a body in a file of its own moving into the other type.
Carry body_carry(uint8_t old_type, uint8_t target, bool old_file_goes);

// What becomes of the old file of a body that moves out of a file of its own.
enum class OldBody {
  goes,     // deleted at the clean-up, once the new index is written
  shared,   // another base's index names it too: it stays
  unknown,  // an index of the board that may name it cannot be read: the base is skipped
};

// One kept message of the base, as the plan decided it; the list holds messages 1..N in order.
struct PlannedMove {
  MessageRef old_ref{};         // where its body is now
  Move move = Move::stays;
  BodyFile new_name;            // into_file: the file it gets; name_in_use: the one it cannot
  OldBody old_body = OldBody::goes;  // a moving body in a file of its own
  size_t shared_with = 0;       // shared: the other base (0-based)
  Carry carry = Carry::write;   // into_file
};
using MoveList = std::vector<PlannedMove>;

}  // namespace packer
