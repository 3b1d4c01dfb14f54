// Little-endian field access for the BBS's binary records, and the bounded reading of the
// NUL-terminated strings that they hold. Records are byte arrays; every accessor takes the record
// and the field's offset and never reads outside the record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace platform {

inline uint8_t read8(std::span<const uint8_t> rec, size_t off) {
  return off < rec.size() ? rec[off] : 0;
}

inline uint16_t read16le(std::span<const uint8_t> rec, size_t off) {
  return static_cast<uint16_t>(read8(rec, off) | (read8(rec, off + 1) << 8));
}

inline int16_t read16le_signed(std::span<const uint8_t> rec, size_t off) {
  return static_cast<int16_t>(read16le(rec, off));
}

inline uint32_t read32le(std::span<const uint8_t> rec, size_t off) {
  return static_cast<uint32_t>(read16le(rec, off)) |
         (static_cast<uint32_t>(read16le(rec, off + 2)) << 16);
}

inline void write8(std::span<uint8_t> rec, size_t off, uint8_t v) {
  if (off < rec.size()) rec[off] = v;
}

inline void write16le(std::span<uint8_t> rec, size_t off, uint16_t v) {
  write8(rec, off, static_cast<uint8_t>(v & 0xFF));
  write8(rec, off + 1, static_cast<uint8_t>(v >> 8));
}

inline void write32le(std::span<uint8_t> rec, size_t off, uint32_t v) {
  write16le(rec, off, static_cast<uint16_t>(v & 0xFFFF));
  write16le(rec, off + 2, static_cast<uint16_t>(v >> 16));
}

// The string that starts at `off` and ends at its NUL, or at `end` (at most the record's end) when
// there is none before it.
inline std::string_view read_cstring(std::span<const uint8_t> rec, size_t off,
                                     size_t end = SIZE_MAX) {
  if (end > rec.size()) end = rec.size();
  if (off >= end) return {};
  size_t n = off;
  while (n < end && rec[n] != 0) ++n;
  return {reinterpret_cast<const char*>(rec.data() + off), n - off};
}

}  // namespace platform
