// Where a message's body is stored, as its index record says (MessageRef), and its two fields.
// Below the message index and the message store, which both use it.
//
// MessageRef, 5 bytes inside the index record (at offset 95 there), little-endian:
//   offset  size  meaning
//        0     1  storage type: 0, 1 or 2; any other value: the message has no stored body
//        1     4  stored-as number: names the body's file (types 0, 1); first block (type 2, low
//                 16 bits used)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace packer {

inline constexpr size_t kRefType = 0;
inline constexpr size_t kRefStoredAs = 1;
inline constexpr size_t kRefSize = 5;

using MessageRef = std::array<uint8_t, kRefSize>;

// Storage types 0 and 1 keep a body in a file of its own.
inline bool is_file_type(uint8_t type) { return type == 0 || type == 1; }

uint8_t ref_type(const MessageRef& ref);
uint32_t ref_stored_as(const MessageRef& ref);
void set_ref_type(MessageRef& ref, uint8_t type);
void set_ref_stored_as(MessageRef& ref, uint32_t stored_as);

}  // namespace packer
