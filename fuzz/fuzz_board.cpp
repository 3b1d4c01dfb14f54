// Reading the pack target's board and patches (layout in fuzz_board.h) and writing them.
#include "fuzz/fuzz_board.h"

#include <cctype>
#include <filesystem>
#include <optional>

namespace fuzzing {

// The text after the eight-byte marker is seed % 128 characters long, so seeds 0 and 128 give the
// marker alone and the longest trailer is 135 bytes.
std::string sauce_trailer(uint8_t seed) {
  std::string trailer = "\x1A" "SAUCE00";
  return trailer + seeded_text(seed, seed % 128);
}

// Characters run from space to '~', seven apart and wrapping after 95: seed 1 starts "!(/". A
// carriage return replaces the one at index 60, 121 and so on. No 0x1A can come out, which keeps
// the trailer's mark the first in a text.
std::string seeded_text(uint8_t seed, size_t length) {
  std::string text(length, ' ');
  for (size_t i = 0; i < length; ++i)
    text[i] = i % 61 == 60 ? '\r' : static_cast<char>(' ' + (seed + i * 7) % 95);
  return text;
}

FuzzBoard decode_board(const std::vector<Bytes>& sections) {
  FuzzBoard board;
  Bytes description = section(sections, 0);
  // The reader is a view of the bytes, so the section is kept in a local that outlives it.
  ByteReader in{description};
  size_t bases = 1 + in.u8() % 4;
  struct Shape {
    size_t messages, junk;
  };
  // The counts wait here because the description lists all the bases before the first message.
  std::vector<Shape> shapes;
  for (size_t b = 0; b < bases; ++b) {
    packtest::Base base;
    base.sub.name = "Fuzz base " + std::to_string(b + 1);
    base.sub.filename = "BASE" + std::to_string(b + 1);
    uint8_t target = in.u8();
    base.sub.storage_type = target % 4;
    // Bit 7 does nothing on the first base, which has no stem before it to copy. It does not alter
    // target % 4 either: 0x81 is type 1 with a copied stem.
    if ((target & 0x80) != 0 && b > 0) {
      base.sub.filename = board.bases[b - 1].sub.filename;
      for (char& c : base.sub.filename) c = static_cast<char>(std::tolower(c));
    }
    uint8_t max = in.u8();
    base.sub.max_msgs = max == 255 ? 0xFFFF : max == 254 ? 0x8000 : max % 20;
    // Braces evaluate left to right, so the message count is read before the junk count.
    shapes.push_back({static_cast<size_t>(in.u8() % 16), static_cast<size_t>(in.u8() % 3)});
    board.bases.push_back(base);
  }
  constexpr uint8_t kTypes[] = {0, 1, 2, 2, 7};
  uint32_t serial = 0;
  std::optional<packtest::Msg> last_type0;  // of the bases before this one
  for (size_t b = 0; b < bases; ++b) {
    packtest::Base& base = board.bases[b];
    std::optional<packtest::Msg> last_here;
    bool shared_here = false;
    for (size_t m = 0; m < shapes[b].messages; ++m) {
      packtest::Msg msg;
      msg.type = kTypes[in.u8() % 5];
      uint8_t flags = in.u8();
      msg.permanent = (flags & 1) != 0;
      size_t length = in.u16() % 5000;
      uint8_t seed = in.u8();
      msg.text = seeded_text(seed, length);
      msg.serial = ++serial;
      if ((flags & 2) != 0 && msg.type <= 1) msg.text += sauce_trailer(seed);
      // The shared copy replaces the type, serial and text chosen above, trailer included. Its own
      // serial stays used up: if message 3 shares message 1's file, the next message is still 4.
      if ((flags & 4) != 0 && last_type0 && !shared_here) {  // once a base: two records of one
        msg.type = 0;                                         // base never name one file here
        msg.serial = last_type0->serial;
        msg.text = last_type0->text;
        shared_here = true;
      }
      if (msg.type == 0) last_here = msg;
      base.msgs.push_back(msg);
    }
    // Updated after the base is done, so a message can share only with an earlier base.
    if (last_here) last_type0 = last_here;
    // Junk chains go after every message's blocks (150 at most), from block 200 up.
    uint16_t next = 200;
    // `next` runs on from chain to chain, so two chains of a base never overlap: lengths 3 and 2
    // take blocks 200-202 and 203-204.
    for (size_t j = 0; j < shapes[b].junk; ++j) {
      std::vector<uint16_t> blocks;
      for (size_t n = 1 + in.u8() % 5; n > 0; --n) blocks.push_back(next++);
      base.junk.push_back({blocks, "deleted message"});
    }
  }
  for (size_t i = 1; i < sections.size(); ++i) {
    ByteReader p{sections[i]};
    uint8_t which = p.u8();
    Patch patch;
    patch.subs = which == 255;
    // Bases count from 0 here: with two bases, 3 means the second one's data file. The modulo
    // keeps the index valid even for 255, where the base goes unused.
    patch.base = (which / 2) % bases;
    patch.data_file = (which & 1) != 0;
    patch.offset = p.u16();
    if (sections[i].size() > 3) patch.bytes.assign(sections[i].begin() + 3, sections[i].end());
    board.patches.push_back(patch);
  }
  return board;
}

void write_fuzz_board(const fixture::TempTree& tree, FuzzBoard& board) {
  packtest::write_board(tree, board.bases);
  // Patches apply in input order, each to the file as the one before left it, so a later one wins
  // where they overlap.
  for (const Patch& patch : board.patches) {
    const std::string& stem = board.bases[patch.base].sub.filename;
    std::string rel = patch.subs        ? "DATA/SUBS.DAT"
                      : patch.data_file ? "MSGS/" + stem + ".DAT"
                                        : "DATA/" + stem + ".SUB";
    if (!tree.exists(rel)) continue;
    Bytes file = packtest::read_file(tree, rel);
    if (file.empty()) continue;
    // The empty file was skipped above, as the modulo needs a length. Offset 1000 in a 600-byte
    // file lands at 400, and bytes past the end are dropped, so the length never changes.
    size_t at = patch.offset % file.size();
    for (size_t i = 0; i < patch.bytes.size() && at + i < file.size(); ++i)
      file[at + i] = patch.bytes[i];
    tree.write(rel, file);
  }
}

// The seed maker packs this same board to get its journals, so a change to stems, texts or limits
// changes those seeds too. Three messages against a maximum of 2 force a trim, and 700 characters
// need two 512-byte blocks.
std::vector<packtest::Base> journal_board() {
  return {{.sub = {.name = "Blocks", .filename = "BLOCKS", .max_msgs = 2, .storage_type = 2},
           .msgs = {{.text = "first", .type = 0, .serial = 1},
                    {.text = std::string(700, 'b'), .type = 2, .serial = 2},
                    {.text = "third", .type = 1, .serial = 3}}},
          {.sub = {.name = "Files", .filename = "FILES", .max_msgs = 5, .storage_type = 0},
           .msgs = {{.text = "in blocks", .type = 2, .serial = 4}}}};
}

}  // namespace fuzzing
