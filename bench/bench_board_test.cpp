// The benchmark's boards: every shape, cut down to a few bases, is a board that ornival packs
// whole (every base packed, nothing left as it was), keeping the messages the generator counted;
// the same shape and seed give the same board, and another seed another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "bench/bench_board.h"
#include "tests/fixture/run.h"

using fixture::TempTree;

namespace {

bench::Shape small(const char* name, uint32_t seed) {
  bench::Shape shape;
  EXPECT_TRUE(bench::shape_named(name, seed, shape)) << name;
  // Enough bases to take each kind once and to have one over its maximum.
  shape.bases = std::max<int>(4, static_cast<int>(shape.kinds.size()));
  return shape;
}

size_t index_records(const sample::BoardImage& image) {
  size_t n = 0;
  for (const auto& [rel, bytes] : image)
    if (rel.starts_with("DATA/") && rel.ends_with(".SUB")) n += fixture::index_count(bytes);
  return n;
}

TEST(BenchBoard, EveryShapePacksWholeKeepingTheMessagesCounted) {
  fixture::ScopedEnv in_memory = fixture::trees_in_memory();
  const std::pair<const char*, uint32_t> shapes[] = {
      {"default", 0}, {"wide", 0}, {"files", 0}, {"blocks", 0}, {"mixed", 0}, {"short", 0}, {"long", 0},
      {"trimmed", 0}, {"random", 1}, {"random", 7}};
  for (const auto& [name, seed] : shapes) {
    bench::Shape shape = small(name, seed);
    SCOPED_TRACE(bench::describe(shape));
    bench::BoardWork work;
    sample::BoardImage image = bench::bench_board(shape, work);
    EXPECT_EQ(index_records(image), work.messages);
    TempTree tree;
    std::string error;
    ASSERT_TRUE(sample::write_board(tree.root(), image, error)) << error;
    fixture::RunResult r = fixture::run_program(ORNIVAL_BIN, {.cwd = tree.root()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    sample::BoardImage packed;
    for (const std::string& rel : tree.files()) packed[rel] = tree.read(rel);
    EXPECT_EQ(index_records(packed), work.kept);
  }
}

TEST(BenchBoard, TheSameShapeAndSeedGiveTheSameBoard) {
  bench::BoardWork work;
  bench::Shape shape = small("random", 5);
  sample::BoardImage once = bench::bench_board(shape, work);
  EXPECT_EQ(bench::bench_board(shape, work), once);
  bench::Shape other = small("random", 6);
  EXPECT_NE(bench::describe(other), bench::describe(shape));
  bench::Shape reseeded = small("default", 5);
  bench::Shape seeded = small("default", 0);
  EXPECT_NE(bench::bench_board(reseeded, work), bench::bench_board(seeded, work));
  EXPECT_FALSE(bench::shape_named("round", 0, shape));
}

}  // namespace
