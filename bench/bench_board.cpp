// The benchmark's full-size board (see bench_board.h): the simulated life of each base's data
// file, the bodies' texts, the index files, and the count of the work a pack of it must do.
#include "bench/bench_board.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace bench {

namespace {

using fixture::Bytes;
using Random = std::mt19937;  // its sequence is fixed by the standard: the board is too

constexpr uint32_t kSeed = 20240606;
constexpr int kDeletionsPerBase = 300;  // messages posted and deleted again before the pack
constexpr int kLostChains = 8;          // chains in the table that no message uses
constexpr uint16_t kTrimmedMaximum = 200;
constexpr uint16_t kHighestBlock = 2047;
constexpr size_t kBlockSize = 512;

// A number from lo to hi, both included; plain modulo keeps the board the same on every library.
size_t pick(Random& rng, size_t lo, size_t hi) { return lo + rng() % (hi - lo + 1); }
bool chance(Random& rng, int percent) { return pick(rng, 1, 100) <= static_cast<size_t>(percent); }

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

size_t message_length(Random& rng) {
  size_t r = pick(rng, 1, 100);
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

// A base's data file after a life of posts and deletions: 254 live messages in post order,
// the freed blocks left in the file with their old text, and lost chains.
std::vector<Message> live_in_blocks(Random& rng, fixture::DataFile& df, uint32_t& serial) {
  for (int j = 0; j < kLostChains; ++j) {
    std::string text = "lost " + message_text(rng, pick(rng, 50, 2500));
    fixture::put_chain(df, lowest_free(df, blocks_for(text.size())), text);
  }
  std::vector<Message> live;
  int deleted = 0;
  while (live.size() < kMessagesPerBase || deleted < kDeletionsPerBase) {
    bool delete_one = deleted < kDeletionsPerBase && live.size() > 30 &&
                      (live.size() >= kMessagesPerBase || chance(rng, 50));
    if (delete_one) {
      // Older messages go more often: the nearer of two picks to the start.
      size_t k = std::min(pick(rng, 0, live.size() - 1), pick(rng, 0, live.size() - 1));
      for (uint16_t b : live[k].blocks) df.table[b] = 0;  // freed; the bytes stay
      live.erase(live.begin() + static_cast<long>(k));
      ++deleted;
      continue;
    }
    Message m{.text = message_text(rng, message_length(rng)), .serial = serial++,
              .permanent = chance(rng, 4)};
    m.blocks = lowest_free(df, blocks_for(m.text.size()));
    fixture::put_chain(df, m.blocks, m.text);
    live.push_back(std::move(m));
  }
  return live;
}

std::vector<Message> live_in_files(Random& rng, uint32_t& serial) {
  std::vector<Message> live;
  for (int i = 0; i < kMessagesPerBase; ++i)
    live.push_back({.text = message_text(rng, message_length(rng)), .serial = serial++,
                    .permanent = chance(rng, 4)});
  return live;
}

// The messages trimming keeps: the first ones that are not permanent go while there are too many.
std::vector<Message> kept_after_trim(std::vector<Message> msgs, size_t maximum) {
  for (size_t q = 0; msgs.size() > maximum && q < msgs.size();) {
    if (msgs[q].permanent) ++q;
    else msgs.erase(msgs.begin() + static_cast<long>(q));
  }
  return msgs;
}

size_t runs_of(const std::vector<uint16_t>& blocks) {
  size_t runs = 0;
  for (size_t k = 0; k < blocks.size(); ++k)
    if (k == 0 || blocks[k] != blocks[k - 1] + 1) ++runs;
  return runs;
}

void count_work(const std::vector<Message>& msgs, const fixture::Sub& sub, BoardWork& work) {
  work.messages += msgs.size();
  for (const Message& m : msgs) work.body_bytes += m.text.size();
  std::vector<Message> kept = kept_after_trim(msgs, sub.max_msgs);
  work.kept += kept.size();
  for (const Message& m : kept) {
    if (!m.blocks.empty()) {
      ++work.block_bodies;
      work.block_runs += runs_of(m.blocks);
      work.blocks_read += m.blocks.size();
    }
    if (sub.storage_type == 2 && !m.text.empty()) {
      ++work.bodies_as_blocks;
      work.blocks_written += blocks_for(m.text.size());
    }
  }
}

fixture::Sub base_sub(int b) {
  char stem[16];
  std::snprintf(stem, sizeof stem, "BENCH%02d", b + 1);
  static constexpr uint16_t kTarget[] = {2, 1, 0};
  return {.name = "Bench base " + std::to_string(b + 1) + " of " + std::to_string(kBases),
          .filename = stem,
          .max_msgs = static_cast<uint16_t>(b % 4 == 3 ? kTrimmedMaximum : kMessagesPerBase),
          .storage_type = kTarget[b % 3]};
}

void add_base(sample::BoardImage& image, Random& rng, const fixture::Sub& sub, int kind,
              uint32_t& serial, BoardWork& work) {
  const std::string& stem = sub.filename;
  fixture::DataFile df;
  std::vector<Message> msgs =
      kind == 1 ? live_in_files(rng, serial) : live_in_blocks(rng, df, serial);
  std::vector<fixture::Post> posts;
  for (const Message& m : msgs) {
    fixture::Post p{.title = "Re: " + m.text.substr(0, 30),
                    .status = static_cast<uint8_t>(m.permanent ? fixture::kPermanent : 0),
                    .serial = m.serial, .type = 0, .stored_as = m.serial};
    if (kind == 1) {
      image[fixture::body_file(0, stem, m.serial)] = fixture::bytes_of(m.text);
    } else {
      p.type = 2;
      p.stored_as = m.blocks.front();
    }
    posts.push_back(p);
  }
  image["DATA/" + stem + ".SUB"] = fixture::index_file(posts);
  if (kind != 1) image["MSGS/" + stem + ".DAT"] = fixture::data_file_bytes(df);
  count_work(msgs, sub, work);
}

}  // namespace

sample::BoardImage bench_board(BoardWork& work) {
  Random rng(kSeed);
  sample::BoardImage image;
  std::vector<fixture::Sub> subs;
  for (int b = 0; b < kBases; ++b) subs.push_back(base_sub(b));
  image["CONFIG.DAT"] = fixture::config_dat("MSGS\\", "DATA\\", "Bench BBS");
  image["DATA/SUBS.DAT"] = fixture::subs_dat(subs);
  uint32_t serial = 1;
  for (int b = 0; b < kBases; ++b) add_base(image, rng, subs[b], b % 3, serial, work);
  return image;
}

}  // namespace bench
