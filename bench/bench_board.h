// The benchmark's full-size board: 64 message bases of 254 messages each, built with the fixture
// builder's layouts as an image (relative path -> bytes), and what a pack of it must do (so the
// benchmark can put the packer's system calls next to the work). Seeded: the same board comes out
// on every run.
//
// Bases come in three kinds, by number (b % 3):
//   0  blocks to blocks (2 to 2): a data file bloated and fragmented by a simulated life of posts
//      and deletions, with lost chains no message uses; rebuilt in place
//   1  files to a per-base directory (0 to 1): bodies in files of their own in MSGS
//   2  blocks to files (2 to 0): a data file like kind 0, whose bodies move out to MSGS
// Every fourth base is over its maximum (200) and is trimmed; some messages are permanent.
#pragma once

#include <cstddef>

#include "tools/sample_board.h"

namespace bench {

inline constexpr int kBases = 64;
inline constexpr int kMessagesPerBase = 254;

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

sample::BoardImage bench_board(BoardWork& work);

}  // namespace bench
