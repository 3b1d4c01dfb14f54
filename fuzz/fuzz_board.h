// The pack target's input as a board: section 0 describes the bases and their messages, every
// further section is a patch of raw bytes over one base's index or data file once the board is
// written. The description, byte by byte (a ByteReader: 0 past its end):
//
//   1 byte   number of bases: 1 + n % 4
//   per base, 4 bytes:
//     target storage type: n % 4 (3: a storage type the packer leaves alone); bit 7: the base's
//       stem is the one before it in lower case (one index, journal and directory under two
//       names: both are skipped)
//     maximum: 255 -> 0xFFFF, 254 -> 0x8000 (above any count), else n % 20
//     number of messages: n % 16
//     number of junk chains (deleted messages bloating the data file): n % 3
//   per message, 5 bytes:
//     storage type now: n % 5 -> 0, 1, 2, 2, or 7 (no stored body)
//     flags: bit 0 permanent; bit 1 a body file (type 0 or 1) ends in a SAUCE trailer, 0x1A and
//       bytes after it; bit 2 the message is stored as type 0 in the body file of the last type
//       0 message of an earlier base, with its text (two bases name one file)
//     text length: 16 bits % 5000
//     text seed: the text is printable characters from it (no 0x1A but in a trailer)
//   per junk chain, 1 byte: its blocks, 1 + n % 5
// Serial numbers are given in order across the board (1, 2, ...), as write_board gives them.
//
// A patch section: 1 byte `which` (255: SUBS.DAT; else base which / 2, its data file when odd,
// else its index), a 16-bit offset (taken modulo the file's length), then the bytes written there.
#pragma once

#include <vector>

#include "fuzz/fuzz_input.h"
#include "tests/fixture/pack_support.h"

namespace fuzzing {

struct Patch {
  bool subs = false;  // SUBS.DAT
  size_t base = 0;
  bool data_file = false;
  uint16_t offset = 0;
  Bytes bytes;
};

struct FuzzBoard {
  std::vector<packtest::Base> bases;
  std::vector<Patch> patches;
};

FuzzBoard decode_board(const std::vector<Bytes>& sections);

// Writes the board into the tree and applies the patches.
void write_fuzz_board(const fixture::TempTree& tree, FuzzBoard& board);

// The printable text a seed and a length stand for.
std::string seeded_text(uint8_t seed, size_t length);
// An ANSI picture's SAUCE trailer: 0x1A, "SAUCE00" and a few bytes from the seed.
std::string sauce_trailer(uint8_t seed);

// The journal target's board: a base rebuilt in blocks (trimmed, from every storage type) and a
// base moving out of its data file into files.
std::vector<packtest::Base> journal_board();

}  // namespace fuzzing
