// make-bench-board [--shape NAME] [--seed N] DIR: writes one of the benchmark's boards
// (bench_board.h; the default shape when none is named) into DIR, new or empty, and prints the
// work a pack of it must do as NAME=VALUE lines for bench/run (the shape described in `shape`).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/bench_board.h"

namespace {

int usage() {
  std::fputs("usage: make-bench-board [--shape NAME] [--seed N] DIR\n"
             "Writes a benchmark board into DIR (new or empty). Shapes: default (64 bases of\n"
             "254 messages), wide (256 such bases), files, blocks, mixed, short, long,\n"
             "trimmed, random; the seed changes the texts (and, for random, the shape\n"
             "itself).\n",
             stderr);
  return 2;
}

// The shape's description as a shell word in single quotes.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

int main(int argc, char** argv) {
  std::string shape_name = "default";
  uint32_t seed = 0;
  const char* dir = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if ((arg == "--shape" || arg == "--seed") && i + 1 < argc) {
      std::string_view value = argv[++i];
      if (arg == "--shape") {
        shape_name = value;
      } else {
        char* end = nullptr;
        unsigned long n = std::strtoul(argv[i], &end, 10);
        if (value.empty() || *end != '\0' || n == 0 || n > 0xFFFFFFFFul) return usage();
        seed = static_cast<uint32_t>(n);
      }
    } else if (!arg.starts_with('-') && dir == nullptr) {
      dir = argv[i];
    } else {
      return usage();
    }
  }
  bench::Shape shape;
  if (dir == nullptr || !bench::shape_named(shape_name, seed, shape)) return usage();
  bench::BoardWork work;
  sample::BoardImage image = bench::bench_board(shape, work);
  std::string error;
  if (!sample::write_board(dir, image, error)) {
    std::fprintf(stderr, "make-bench-board: %s\n", error.c_str());
    return 1;
  }
  size_t bytes = 0;
  for (const auto& [path, data] : image) bytes += data.size();
  std::printf("shape=%s\nbases=%d\n", quoted(bench::describe(shape)).c_str(), shape.bases);
  std::printf("files=%zu\nbytes=%zu\nbody_bytes=%zu\nmessages=%zu\nkept=%zu\n", image.size(),
              bytes, work.body_bytes, work.messages, work.kept);
  std::printf("block_bodies=%zu\nblock_runs=%zu\nblocks_read=%zu\n", work.block_bodies,
              work.block_runs, work.blocks_read);
  std::printf("bodies_as_blocks=%zu\nblocks_written=%zu\n", work.bodies_as_blocks,
              work.blocks_written);
  return 0;
}
