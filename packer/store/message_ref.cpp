// The fields of a MessageRef (message_ref.h).
#include "packer/store/message_ref.h"

#include "platform/endian.h"

namespace packer {

// Each field is read or written at its byte offset, so a reference keeps its little-endian index
// layout on any host.
uint8_t ref_type(const MessageRef& ref) { return platform::read8(ref, kRefType); }
uint32_t ref_stored_as(const MessageRef& ref) { return platform::read32le(ref, kRefStoredAs); }
void set_ref_type(MessageRef& ref, uint8_t type) { platform::write8(ref, kRefType, type); }
// Replaces bytes 1 to 4 and leaves the type alone: 0x0805 is stored as 05 08 00 00.
void set_ref_stored_as(MessageRef& ref, uint32_t stored_as) {
  platform::write32le(ref, kRefStoredAs, stored_as);
}

}  // namespace packer
