// make-bench-board DIR: writes the benchmark's full-size board (bench_board.h) into DIR, new or
// empty, and prints the work a pack of it must do as NAME=VALUE lines for bench/run.
#include <cstdio>
#include <string>
#include <string_view>

#include "bench/bench_board.h"

int main(int argc, char** argv) {
  if (argc != 2 || std::string_view(argv[1]).starts_with('-')) {
    std::fputs("usage: make-bench-board DIR\n"
               "Writes the benchmark's board of 64 message bases into DIR (new or empty).\n",
               stderr);
    return 2;
  }
  bench::BoardWork work;
  sample::BoardImage image = bench::bench_board(work);
  std::string error;
  if (!sample::write_board(argv[1], image, error)) {
    std::fprintf(stderr, "make-bench-board: %s\n", error.c_str());
    return 1;
  }
  size_t bytes = 0;
  for (const auto& [path, data] : image) bytes += data.size();
  std::printf("files=%zu\nbytes=%zu\nbody_bytes=%zu\nmessages=%zu\nkept=%zu\n", image.size(),
              bytes, work.body_bytes, work.messages, work.kept);
  std::printf("block_bodies=%zu\nblock_runs=%zu\nblocks_read=%zu\n", work.block_bodies,
              work.block_runs, work.blocks_read);
  std::printf("bodies_as_blocks=%zu\nblocks_written=%zu\n", work.bodies_as_blocks,
              work.blocks_written);
  return 0;
}
