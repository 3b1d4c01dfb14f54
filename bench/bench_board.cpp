// The benchmark's boards (see bench_board.h): the shapes, the simulated life of each base's data
// file, the bodies' texts, the index files, and the count of the work a pack of a board must do.
#include "bench/bench_board.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/fixture/pack_model.h"

namespace bench {

namespace {

using fixture::Bytes;
using fixture::chance;
using fixture::pick;
using fixture::Random;

constexpr int kLostChains = 8;          // chains in the table that no message uses
constexpr uint16_t kHighestBlock = 2047;
constexpr size_t kBlockSize = 512;

constexpr const char* kWords[] = {
    "the", "sysop", "board", "message", "modem", "baud", "net", "reply", "upload", "file",
    "door", "game", "echo", "node", "thanks", "anyone", "know", "how", "to", "fix",
    "my", "config", "after", "last", "night", "crash", "disk", "full", "again", "please"};

// A body of `length` bytes: lines of words with CR LF ends, as the BBS stores them.
std::string message_text(Random& rng, size_t length) {
  std::string text;
  size_t line = 0;
  while (text.size() < length) {
    if (line > 60 + pick(rng, 0, 14)) {
      text += "\r\n";
      line = 0;
      continue;
    }
    std::string word = kWords[pick(rng, 0, std::size(kWords) - 1)];
    text += word + ' ';
    line += word.size() + 1;
  }
  text.resize(length);
  return text;
}

size_t message_length(Random& rng, Sizes sizes) {
  size_t r = pick(rng, 1, 100);
  switch (sizes) {
    case Sizes::short_bodies: return pick(rng, 50, 600);
    case Sizes::long_bodies:
      if (r <= 90) return pick(rng, 1500, 12000);
      return kBlockSize * pick(rng, 3, 20);
    case Sizes::usual: break;
  }
  if (r <= 60) return pick(rng, 100, 1000);
  if (r <= 90) return pick(rng, 1001, 2500);
  if (r <= 98) return pick(rng, 2501, 7000);
  return kBlockSize * pick(rng, 1, 4);  // whole blocks: no end mark in the last one
}

// Blocks a text takes as the BBS stores it: its end mark needs room, unless the text fills them.
size_t blocks_for(size_t length) { return length / kBlockSize + (length % kBlockSize ? 1 : 0); }

struct Message {
  std::string text;
  uint32_t serial = 0;
  bool permanent = false;
  uint8_t type = 2;              // where the body is
  std::vector<uint16_t> blocks;  // in the data file, when stored there
};

// The lowest free blocks, as the BBS allocates them.
std::vector<uint16_t> lowest_free(const fixture::DataFile& df, size_t count) {
  std::vector<uint16_t> list;
  for (uint16_t n = 1; n <= kHighestBlock && list.size() < count; ++n)
    if (df.table[n] == 0) list.push_back(n);
  if (list.size() < count) {
    std::fputs("make-bench-board: a simulated data file is full\n", stderr);
    std::exit(1);
  }
  return list;
}

// A base's data file after a life of posts and deletions: the shape's number of live messages
// in post order, the freed blocks left in the file with their old text, and lost chains.
std::vector<Message> live_in_blocks(Random& rng, const Shape& shape, fixture::DataFile& df,
                                    uint32_t& serial) {
  for (int j = 0; j < kLostChains; ++j) {
    std::string text = "lost " + message_text(rng, pick(rng, 50, 2500));
    fixture::put_chain(df, lowest_free(df, blocks_for(text.size())), text);
  }
  std::vector<Message> live;
  int deleted = 0;
  const size_t messages = static_cast<size_t>(shape.messages);
  while (live.size() < messages || deleted < shape.deletions) {
    bool delete_one = deleted < shape.deletions && live.size() > std::min<size_t>(30, messages / 2) &&
                      (live.size() >= messages || chance(rng, 50));
    if (delete_one) {
      // Older messages go more often: the nearer of two picks to the start.
      size_t k = std::min(pick(rng, 0, live.size() - 1), pick(rng, 0, live.size() - 1));
      for (uint16_t b : live[k].blocks) df.table[b] = 0;  // freed; the bytes stay
      live.erase(live.begin() + static_cast<long>(k));
      ++deleted;
      continue;
    }
    Message m{.text = message_text(rng, message_length(rng, shape.sizes)), .serial = serial++,
              .permanent = chance(rng, shape.permanent_percent)};
    m.blocks = lowest_free(df, blocks_for(m.text.size()));
    fixture::put_chain(df, m.blocks, m.text);
    live.push_back(std::move(m));
  }
  return live;
}

std::vector<Message> live_in_files(Random& rng, const Shape& shape, uint8_t type,
                                   uint32_t& serial) {
  std::vector<Message> live;
  for (int i = 0; i < shape.messages; ++i)
    live.push_back({.text = message_text(rng, message_length(rng, shape.sizes)),
                    .serial = serial++, .permanent = chance(rng, shape.permanent_percent),
                    .type = type});
  return live;
}

// A data file's life, after which a third of the bodies went to files of their own in MSGS and a
// third to the base's directory (their blocks freed, the bytes left).
std::vector<Message> live_in_all_three(Random& rng, Random& layout, const Shape& shape,
                                       fixture::DataFile& df, uint32_t& serial) {
  std::vector<Message> live = live_in_blocks(rng, shape, df, serial);
  for (Message& m : live) {
    uint8_t type = static_cast<uint8_t>(pick(layout, 0, 2));
    if (type == 2) continue;
    for (uint16_t b : m.blocks) df.table[b] = 0;
    m.blocks.clear();
    m.type = type;
  }
  return live;
}

void count_work(const std::vector<Message>& msgs, const fixture::Sub& sub, BoardWork& work) {
  work.messages += msgs.size();
  for (const Message& m : msgs) work.body_bytes += m.text.size();
  std::vector<Message> kept = fixture::kept_after_trim(msgs, sub.max_msgs);
  work.kept += kept.size();
  for (const Message& m : kept) {
    if (!m.blocks.empty()) {
      ++work.block_bodies;
      work.block_runs += fixture::runs_of(m.blocks);
      work.blocks_read += m.blocks.size();
    }
    if (sub.storage_type == 2 && !m.text.empty()) {
      ++work.bodies_as_blocks;
      work.blocks_written += blocks_for(m.text.size());
    }
  }
}

struct KindInfo {
  Kind kind;
  const char* name;
  int from;    // 0, 1, 2; 3: all three
  int target;  // 0, 1, 2; 3: drawn for each base
};
constexpr KindInfo kKinds[] = {
    {Kind::blocks_rebuilt, "blocks_rebuilt", 2, 2},
    {Kind::files_to_directory, "files_to_directory", 0, 1},
    {Kind::blocks_to_files, "blocks_to_files", 2, 0},
    {Kind::directory_to_files, "directory_to_files", 1, 0},
    {Kind::files_to_blocks, "files_to_blocks", 0, 2},
    {Kind::directory_to_blocks, "directory_to_blocks", 1, 2},
    {Kind::blocks_to_directory, "blocks_to_directory", 2, 1},
    {Kind::files_in_place, "files_in_place", 0, 0},
    {Kind::directory_in_place, "directory_in_place", 1, 1},
    {Kind::mixed, "mixed", 3, 3},
};

const KindInfo& info(Kind kind) {
  for (const KindInfo& k : kKinds)
    if (k.kind == kind) return k;
  return kKinds[0];
}

// Base b of `bases` is over its maximum when the share trimmed steps up at it: with 25%, every
// fourth base from the fourth on.
bool trimmed(const Shape& shape, int b) {
  return (b + 1) * shape.trimmed_percent / 100 > b * shape.trimmed_percent / 100;
}

fixture::Sub base_sub(const Shape& shape, int b, Random& layout) {
  char stem[24];
  std::snprintf(stem, sizeof stem, "BENCH%02d", b + 1);
  const KindInfo& kind = info(shape.kinds[static_cast<size_t>(b) % shape.kinds.size()]);
  int target = kind.target == 3 ? static_cast<int>(pick(layout, 0, 2)) : kind.target;
  return {.name = "Bench base " + std::to_string(b + 1) + " of " + std::to_string(shape.bases),
          .filename = stem,
          .max_msgs = static_cast<uint16_t>(trimmed(shape, b) ? shape.trimmed_maximum
                                                              : shape.messages),
          .storage_type = static_cast<uint16_t>(target)};
}

void add_base(sample::BoardImage& image, Random& rng, Random& layout, const Shape& shape,
              const fixture::Sub& sub, Kind kind, uint32_t& serial, BoardWork& work) {
  const std::string& stem = sub.filename;
  fixture::DataFile df;
  int from = info(kind).from;
  std::vector<Message> msgs =
      from == 3 ? live_in_all_three(rng, layout, shape, df, serial)
      : from == 2 ? live_in_blocks(rng, shape, df, serial)
                  : live_in_files(rng, shape, static_cast<uint8_t>(from), serial);
  std::vector<fixture::Post> posts;
  for (const Message& m : msgs) {
    fixture::Post p{.title = "Re: " + m.text.substr(0, 30),
                    .status = static_cast<uint8_t>(m.permanent ? fixture::kPermanent : 0),
                    .serial = m.serial, .type = m.type, .stored_as = m.serial};
    if (m.type != 2) image[fixture::body_file(m.type, stem, m.serial)] = fixture::bytes_of(m.text);
    else p.stored_as = m.blocks.front();
    posts.push_back(p);
  }
  image["DATA/" + stem + ".SUB"] = fixture::index_file(posts);
  if (from >= 2) image["MSGS/" + stem + ".DAT"] = fixture::data_file_bytes(df);
  count_work(msgs, sub, work);
}

}  // namespace

bool shape_named(std::string_view name, uint32_t seed, Shape& shape) {
  shape = Shape{};
  shape.name = std::string(name);
  if (seed != 0) shape.seed = seed;
  if (name == "default") return true;
  if (name == "files") {
    shape.kinds = {Kind::files_to_directory, Kind::directory_to_files, Kind::files_in_place,
                   Kind::directory_in_place, Kind::blocks_to_files, Kind::blocks_to_directory};
    return true;
  }
  if (name == "blocks") {
    shape.kinds = {Kind::blocks_rebuilt, Kind::files_to_blocks, Kind::directory_to_blocks};
    return true;
  }
  if (name == "mixed") {
    shape.kinds = {Kind::mixed};
    return true;
  }
  if (name == "short") {
    shape.sizes = Sizes::short_bodies;
    return true;
  }
  if (name == "long") {
    shape.sizes = Sizes::long_bodies;
    shape.messages = 100;
    shape.trimmed_maximum = 80;
    shape.deletions = 120;
    return true;
  }
  if (name == "wide") {  // four times the default's bases: what the run keeps for the board
    shape.bases = 256;
    return true;
  }
  if (name == "trimmed") {
    shape.trimmed_percent = 50;
    shape.trimmed_maximum = 127;
    return true;
  }
  if (name == "random") {
    Random r(shape.seed ^ 0x5EEDu);
    shape.sizes = static_cast<Sizes>(pick(r, 0, 2));
    shape.bases = static_cast<int>(pick(r, 24, 96));
    shape.messages = static_cast<int>(shape.sizes == Sizes::long_bodies ? pick(r, 40, 110)
                                                                        : pick(r, 60, 254));
    shape.kinds.clear();
    for (size_t n = pick(r, 2, 8); shape.kinds.size() < n;)
      shape.kinds.push_back(kKinds[pick(r, 0, std::size(kKinds) - 1)].kind);
    shape.trimmed_percent = static_cast<int>(pick(r, 0, 100));
    shape.trimmed_maximum = static_cast<int>(pick(r, 1, static_cast<size_t>(shape.messages - 1)));
    shape.permanent_percent = static_cast<int>(pick(r, 0, 10));
    shape.deletions = static_cast<int>(pick(r, 0, static_cast<size_t>(shape.messages) * 2));
    return true;
  }
  return false;
}

std::string describe(const Shape& shape) {
  std::string kinds;
  for (Kind k : shape.kinds) kinds += std::string(kinds.empty() ? "" : " ") + info(k).name;
  const char* sizes = shape.sizes == Sizes::usual ? "usual" : shape.sizes == Sizes::short_bodies
                                                                   ? "short" : "long";
  return shape.name + " (seed " + std::to_string(shape.seed) + "): " +
         std::to_string(shape.bases) + " bases of " + std::to_string(shape.messages) +
         " messages; kinds in turn: " + kinds + "; " + sizes + " bodies; " +
         std::to_string(shape.trimmed_percent) + "% of the bases trimmed to " +
         std::to_string(shape.trimmed_maximum) + "; " + std::to_string(shape.permanent_percent) +
         "% permanent; " + std::to_string(shape.deletions) + " deletions per data file's life";
}

sample::BoardImage bench_board(const Shape& shape, BoardWork& work) {
  Random rng(shape.seed);
  Random layout(shape.seed ^ 0x1A1Au);  // the draws of the shape's own, apart from the texts
  sample::BoardImage image;
  std::vector<fixture::Sub> subs;
  for (int b = 0; b < shape.bases; ++b) subs.push_back(base_sub(shape, b, layout));
  image["CONFIG.DAT"] = fixture::config_dat("MSGS\\", "DATA\\", "Bench BBS");
  image["DATA/SUBS.DAT"] = fixture::subs_dat(subs);
  uint32_t serial = 1;
  for (int b = 0; b < shape.bases; ++b)
    add_base(image, rng, layout, shape, subs[b],
             shape.kinds[static_cast<size_t>(b) % shape.kinds.size()], serial, work);
  return image;
}

}  // namespace bench
