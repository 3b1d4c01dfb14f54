// How the fuzz targets read their input, and how the seed maker writes it: an input is a list of
// sections, each a 16-bit little-endian length and that many bytes (a section cut short by the
// input's end holds what there is). Structured targets read small numbers from a section with a
// ByteReader, which gives 0 once the section is used up, so every input means something.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tests/fixture/board.h"

namespace fuzzing {

using fixture::Bytes;

std::vector<Bytes> read_sections(std::span<const uint8_t> input);
Bytes write_sections(const std::vector<Bytes>& sections);

// Section i, or nothing when the input has fewer.
Bytes section(const std::vector<Bytes>& sections, size_t i);

struct ByteReader {
  std::span<const uint8_t> bytes;
  size_t at = 0;

  uint8_t u8() { return at < bytes.size() ? bytes[at++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
  uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
};

// Writes a file of the current directory (a DOS-style relative name with "/" separators),
// making its directories.
void put_file(const std::string& rel, const Bytes& bytes);

// Ends the process with a message when a property the target checks does not hold: libFuzzer
// saves the input that did it.
void require(bool holds, const char* what);

}  // namespace fuzzing
