// The storage rule of a base's pack (see storage_rule.h).
#include "packer/storage_rule.h"

namespace packer {

Move storage_move(uint8_t old_type, uint8_t target, bool name_free) {
  if (target == 2) return Move::into_blocks;
  if (old_type == target) return Move::stays;
  return name_free ? Move::into_file : Move::name_in_use;
}

Carry body_carry(uint8_t old_type, uint8_t target, bool old_file_goes) {
  bool between_files = is_file_type(old_type) && is_file_type(target) && old_type != target;
  return between_files && old_file_goes ? Carry::link : Carry::write;
}

}  // namespace packer
