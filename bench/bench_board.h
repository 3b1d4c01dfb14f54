// The benchmark's boards, built with the fixture builder's layouts as an image (relative path ->
// bytes), and what a pack of one must do (so the benchmark can put the packer's system calls next
// to the work). Seeded: the same shape and seed give the same board on every run.
//
// A shape says how many bases of how many messages, where each base's bodies are and where they
// go (its kind), how long the bodies are, and which bases are over their maximum. The default
// shape is the full-size board: 64 bases of 254 messages in three kinds, in turn:
//   blocks_rebuilt      2 to 2: a data file bloated and fragmented by a simulated life of posts
//                       and deletions, with lost chains no message uses; rebuilt in place
//   files_to_directory  0 to 1: bodies in files of their own in MSGS, moved to a per-base directory
//   blocks_to_files     2 to 0: a data file like blocks_rebuilt's, whose bodies move out to MSGS
// every fourth base over its maximum (200) and trimmed, 4% of the messages permanent. Other shapes
// (shape_named) vary the kinds, the body sizes and how much is trimmed; "random" draws them all
// from the seed, for a board nobody has seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/sample_board.h"

namespace bench {

enum class Kind {
  blocks_rebuilt,       // 2 to 2
  files_to_directory,   // 0 to 1
  blocks_to_files,      // 2 to 0
  directory_to_files,   // 1 to 0
  files_to_blocks,      // 0 to 2
  directory_to_blocks,  // 1 to 2
  blocks_to_directory,  // 2 to 1
  files_in_place,       // 0 to 0: only trimming to do
  directory_in_place,   // 1 to 1
  mixed,                // a data file's life, then a third of the bodies moved to files of type
                        // 0 and a third to type 1; to any of the three
};

// Body lengths: usual (60% 100-1,000 bytes, 30% to 2,500, 8% to 7,000, 2% whole blocks), short
// (50-600 bytes) or long (1,500-12,000 bytes, 10% whole blocks).
enum class Sizes { usual, short_bodies, long_bodies };

struct Shape {
  std::string name = "default";
  uint32_t seed = 20240606;
  int bases = 64;
  int messages = 254;           // per base, at most 254
  std::vector<Kind> kinds = {Kind::blocks_rebuilt, Kind::files_to_directory,
                             Kind::blocks_to_files};  // base b is kinds[b % size]
  Sizes sizes = Sizes::usual;
  int trimmed_percent = 25;     // of the bases, spread evenly (25: every fourth)
  int trimmed_maximum = 200;    // their maximum
  int permanent_percent = 4;
  int deletions = 300;          // posts deleted again in a data file's life
};

// The shapes by name: default, wide (the default with 256 bases), files (mostly bodies in files of
// their own, some left in place),
// blocks (everything into data files), mixed (every base's bodies in all three storage types),
// short, long (the default kinds with short or long bodies), trimmed (every other base cut to
// half), random (all drawn from the seed). The seed is the board's, or 0 for the shape's own.
// False for an unknown name.
bool shape_named(std::string_view name, uint32_t seed, Shape& shape);
// One line: the shape's name, seed, bases, kinds, sizes and trimming.
std::string describe(const Shape& shape);

// What the pack of the board does, counted by the generator.
struct BoardWork {
  size_t messages = 0;        // records in the bases' indexes before the pack
  size_t kept = 0;            // records left after trimming
  size_t block_bodies = 0;    // kept bodies read from blocks
  size_t block_runs = 0;      // runs of consecutive blocks in their chains
  size_t blocks_read = 0;     // blocks in their chains
  size_t bodies_as_blocks = 0;  // kept bodies written as blocks (those with text)
  size_t blocks_written = 0;  // blocks they take
  size_t body_bytes = 0;      // bytes of text of every body on the board
};

sample::BoardImage bench_board(const Shape& shape, BoardWork& work);

}  // namespace bench
