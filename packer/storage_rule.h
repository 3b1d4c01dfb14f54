// The storage rule of a base's pack: what becomes of one kept message's body, from its storage
// type, the base's target type and whether the body file name it would take is free. The plan
// lists the new body files by it, and the build moves each message by it again from the plan's
// list, so the two cannot disagree.
#pragma once

#include <cstdint>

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

}  // namespace packer
