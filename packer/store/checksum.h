// Checksums of bytes and of whole files: CRC-32 (IEEE 802.3, the polynomial of zip and PNG), as the
// pack journal records them for its own records and for the files a pack starts from and writes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/failure.h"

namespace packer {

// CRC-32 of `bytes`; crc32_more carries on a checksum begun on the bytes before them.
uint32_t crc32(std::span<const uint8_t> bytes);
uint32_t crc32_more(uint32_t crc, std::span<const uint8_t> bytes);
// The CRC-32 of two runs of bytes one after the other, from the CRC-32 of each and the second's
// length: a file's checksum from its parts, each summed as it was written.
uint32_t crc32_combine(uint32_t first, uint32_t second, uint64_t second_length);

// A file's bytes in short: there or not, its length and its CRC-32 (both 0 when it is not there).
struct FileSum {
  bool present = false;
  uint32_t size = 0;
  uint32_t crc = 0;
  bool operator==(const FileSum&) const = default;
};

// Reads the file a DOS path names, whole. Its failure when it is there but cannot be read (or
// holds 4 GiB or more: EFBIG); a missing file gives a sum that is not present.
platform::Failed file_sum(std::string_view dos_path, FileSum& sum);

}  // namespace packer
