// The packer tests' shared helpers.
#include "tests/packer/support.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

#include "packer/pack_run.h"
#include "packer/status_screen.h"
#include "platform/screen.h"
#include "tests/fixture/pack_model.h"

namespace packtest {

namespace {

// These counters are file-level because spy_hook is a free function with no object to reach. They
// therefore hold the record of one spy at a time, and a spy's accessors read whatever was recorded
// last.
std::array<int, platform::kFileOpKinds> op_counts{};
int op_total = 0;
platform::FileOp fail_kind = platform::FileOp::open;
int fail_number = 0;
int end_before = 0;
int fail_from = 0;
std::vector<std::string> seen_statuses;
std::vector<std::string> seen_progress;
std::vector<platform::FileOp> seen_operations;

// Called with each file operation's kind; returning false makes that operation fail. An operation
// is recorded before its fate is decided, so one that is made to fail still shows in the counts
// and in operations().
bool spy_hook(platform::FileOp op) {
  std::string status = screen_text(packer::kStatusRow);
  if (seen_statuses.empty() || seen_statuses.back() != status) seen_statuses.push_back(status);
  if (op == platform::FileOp::open || op == platform::FileOp::link) {
    seen_progress.push_back(screen_text(packer::kProgressRow));
  }
  seen_operations.push_back(op);
  // Counting starts at 1, so an end_before of 0 never matches. _exit runs no destructors and no
  // exit handlers, so the files stay as the operations before this one left them.
  if (++op_total == end_before) _exit(kKilledStatus);
  int n = ++op_counts[static_cast<size_t>(op)];
  if (fail_from > 0 && op_total >= fail_from) return false;
  // Only one operation fails here: with read and 2, the first read passes, the second fails and
  // the third passes again. fail_from, by contrast, fails its operation and all later ones.
  return !(op == fail_kind && n == fail_number);
}

using fixture::chance;
using fixture::pick;
using fixture::Random;

constexpr size_t kBlock = 512;

// The characters are carriage returns or 32 to 126, so a text never holds 0x1A, which would end it
// early when it is read back from a chain.
std::string random_text(Random& rng) {
  size_t length;
  switch (pick(rng, 0, 7)) {
    case 0: length = 0; break;
    case 1: length = kBlock * pick(rng, 1, 4); break;  // whole blocks
    case 2: length = pick(rng, 2000, 7000); break;
    default: length = pick(rng, 1, 2000); break;
  }
  std::string text(length, ' ');
  for (char& c : text) c = static_cast<char>(chance(rng, 3) ? '\r' : pick(rng, 32, 126));
  return text;
}

// `n` free blocks: a run of consecutive ones, two runs, or blocks scattered anywhere.
std::vector<uint16_t> random_blocks(Random& rng, std::set<uint16_t>& used, size_t n) {
  std::vector<uint16_t> blocks;
  // `count` is the size `blocks` must reach, not the number to add: for n = 5, take_run(2) and
  // then take_run(5) give runs of 2 and 3. Blocks already used are stepped over, so a run can have
  // gaps.
  auto take_run = [&](size_t count) {
    for (uint16_t b = static_cast<uint16_t>(pick(rng, 1, 900)); blocks.size() < count; ++b)
      if (used.insert(b).second) blocks.push_back(b);
  };
  switch (pick(rng, 0, 2)) {
    case 0: take_run(n); break;
    case 1: take_run(n / 2); take_run(n); break;
    default:
      // This ends because a section never fills up: at most 24 messages of 14 blocks (7000 / 512 +
      // 1) and 15 junk blocks, or 254 messages of one block, are drawn from the 1000 numbers.
      while (blocks.size() < n) {
        uint16_t b = static_cast<uint16_t>(pick(rng, 1, 1000));
        if (used.insert(b).second) blocks.push_back(b);
      }
  }
  return blocks;
}

// A message of a base whose data file has as many sections as `used`, the blocks taken in each;
// `length`: its text's length when given (0: drawn), and `long_blocks` the blocks such texts take
// in each section.
Msg random_message(Random& rng, std::vector<std::set<uint16_t>>& used,
                   std::vector<size_t>& long_blocks, bool short_text, size_t length = 0) {
  Msg m{.text = short_text ? std::string(pick(rng, 0, 40), 'm')
                : length > 0 ? std::string(length, 'h')
                             : random_text(rng),
        .permanent = chance(rng, 20)};
  size_t r = pick(rng, 1, 100);
  // Of 100 draws, 60 give type 2, 18 each give types 0 and 1, and 4 give type 7. The draw ignores
  // the base's own storage type, so a base usually holds messages stored in other ways than its
  // target.
  m.type = r <= 60 ? 2 : r <= 78 ? 0 : r <= 96 ? 1 : 7;  // 7: no stored body
  if (m.type != 2) return m;
  // A text of whole blocks fills its last block, or leaves a last block that holds only the mark.
  size_t n = m.text.size() / kBlock + 1;
  // A text of 1024 gives n = 3, the third block for the mark alone, or half of the time 2. An
  // empty text is left out because it would drop from one block to none.
  if (!m.text.empty() && m.text.size() % kBlock == 0 && chance(rng, 50)) --n;
  if (length > 0) {
    // A long text: the builder gives it the next free blocks of the first section with room
    // for it (room kept for the junk of section 0).
    size_t s = 0;
    while (s < long_blocks.size() && long_blocks[s] + n > 2000) ++s;
    // A text of 40000 takes 79 blocks: 25 of them make 1975, and the 26th would pass 2000 and so
    // opens the next section. `blocks` stays empty for these messages, which tells write_board to
    // choose the blocks.
    if (s == long_blocks.size()) long_blocks.push_back(0);
    long_blocks[s] += n;
    m.section = static_cast<uint32_t>(s);
    return m;
  }
  m.section = static_cast<uint32_t>(pick(rng, 0, used.size() - 1));
  m.blocks = random_blocks(rng, used[m.section], n);
  return m;
}

Base random_base(Random& rng, int number) {
  Base base;
  size_t r = pick(rng, 1, 100);
  base.sub = {.name = "Random base " + std::to_string(number),
              .filename = "BASE" + std::to_string(number),
              .storage_type = static_cast<uint16_t>(r <= 50 ? 2 : r <= 75 ? 0 : 1)};
  bool most = chance(rng, 5);
  // One base in ten has a data file of two sections; one in twenty-five holds more text than one
  // section's blocks (long messages, bodies of up to 80 blocks), whatever its storage.
  bool two_sections = chance(rng, 10);
  bool large = !most && chance(rng, 4);
  size_t n = most ? 254 : large ? pick(rng, 30, 60) : pick(rng, 0, 24);
  // One set per section, shared by all messages and the junk drawn after them, so that no two
  // chains claim the same block.
  std::vector<std::set<uint16_t>> used(two_sections ? 2 : 1);
  std::vector<size_t> long_blocks;
  for (size_t i = 0; i < n; ++i)
    base.msgs.push_back(
        random_message(rng, used, long_blocks, most, large ? pick(rng, 20000, 40000) : 0));
  for (size_t j = pick(rng, 0, 3); j > 0; --j)  // bloat: chains of deleted messages
    base.junk.push_back({random_blocks(rng, used[0], pick(rng, 1, 5)), "deleted"});
  switch (pick(rng, 0, 5)) {
    case 0: base.sub.max_msgs = static_cast<uint16_t>(pick(rng, 0x8000, 0xFFFF)); break;  // none
    case 1: base.sub.max_msgs = 254; break;
    // The limit falls anywhere from 0 to two above the number of messages, so bases come out over,
    // at and under it.
    default: base.sub.max_msgs = static_cast<uint16_t>(pick(rng, 0, n + 2)); break;
  }
  return base;
}

}  // namespace

Bytes read_file(const fixture::TempTree& tree, const std::string& rel) {
  return tree.exists(rel) ? tree.read(rel) : Bytes();
}

std::map<std::string, Bytes> snapshot(const fixture::TempTree& tree) {
  std::map<std::string, Bytes> files;
  for (const std::string& rel : tree.files()) files[rel] = read_file(tree, rel);
  return files;
}

void start_quiet_screen() { platform::screen_start(-1, false, false); }

// run_packer takes no path, so the current directory is what points it at the tree. The screen is
// started first because an installed spy reads its rows at every file operation.
int pack_in_process(const fixture::TempTree& tree) {
  fixture::ChangeDir in(tree.root());
  start_quiet_screen();
  return packer::run_packer();
}

std::string screen_text(int row) {
  std::string text = platform::screen_row_text(row, false);
  // Padding keeps substr from throwing on a row shorter than 15 characters.
  text.resize(platform::kScreenColumns, ' ');
  text = text.substr(15, 50);  // inside the frame: columns 16-65
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

FileOpSpy::FileOpSpy(platform::FileOp fail, int fail_at) : FileOpSpy(fail, fail_at, Action::fail) {}

FileOpSpy FileOpSpy::ending_before(int at) {
  // The spy is returned without a copy, built straight in the caller's variable. A temporary
  // destroyed on the way would take the hook off again.
  return FileOpSpy(platform::FileOp::open, at, Action::end_process);
}

FileOpSpy FileOpSpy::failing_from(int at) {
  return FileOpSpy(platform::FileOp::open, at, Action::fail_from);
}

// At most one of the three triggers is set and the others are 0, which no count ever equals. A
// second spy made while one is alive clears the first one's record, and whichever is destroyed
// first removes the hook for both.
FileOpSpy::FileOpSpy(platform::FileOp fail, int fail_at, Action action) {
  op_counts.fill(0);
  op_total = 0;
  fail_kind = fail;
  fail_number = action == Action::fail ? fail_at : 0;
  end_before = action == Action::end_process ? fail_at : 0;
  fail_from = action == Action::fail_from ? fail_at : 0;
  seen_statuses.clear();
  seen_progress.clear();
  seen_operations.clear();
  platform::set_file_op_hook(spy_hook);
}

FileOpSpy::~FileOpSpy() { platform::set_file_op_hook(nullptr); }

int FileOpSpy::count(platform::FileOp op) const { return op_counts[static_cast<size_t>(op)]; }

int FileOpSpy::total() const { return op_total; }

const std::vector<platform::FileOp>& FileOpSpy::operations() const { return seen_operations; }

const std::vector<std::string>& FileOpSpy::statuses() const { return seen_statuses; }

// Matches a whole status, trimmed as screen_text returns it, not a part of one.
bool FileOpSpy::saw_status(const std::string& text) const {
  return std::find(seen_statuses.begin(), seen_statuses.end(), text) != seen_statuses.end();
}

const std::vector<std::string>& FileOpSpy::progress() const { return seen_progress; }

// Writes the serials and blocks it chooses back into `bases`, so that holds_kept can later compare
// the packed board with them. Serials run on across the bases; one that is already set is kept.
void write_board(const fixture::TempTree& tree, std::vector<Base>& bases) {
  std::vector<fixture::Sub> subs;
  for (const Base& b : bases) subs.push_back(b.sub);
  fixture::write_main_directory(tree, "Test BBS", subs);
  uint32_t next_serial = 1;
  for (Base& base : bases) {
    const std::string& stem = base.sub.filename;
    std::vector<fixture::DataFile> sections(1);
    std::vector<uint16_t> next_block(1, 1);
    bool has_blocks = !base.junk.empty();
    // Takes the next free blocks of section `s`. `b` refers to the section's cursor, which moves
    // past every block looked at, so later calls never hand out the same block. It starts at 1
    // because block 0 holds no message.
    auto take = [&](uint32_t s, size_t n) {
      fixture::DataFile& df = sections[s];
      std::vector<uint16_t> list;
      while (list.size() < n) {
        uint16_t& b = next_block[s];
        if (df.table[b] == 0 && !df.blocks.count(b)) list.push_back(b);
        ++b;
      }
      return list;
    };
    // The junk goes in before any message, so that `take` finds its blocks occupied and steps over
    // them.
    for (auto& [blocks, text] : base.junk) fixture::put_chain(sections[0], blocks, text, 0x4A);
    std::vector<fixture::Post> posts;
    for (Msg& m : base.msgs) {
      if (m.serial == 0) m.serial = next_serial++;
      fixture::Post p{.title = "Re: " + m.text.substr(0, 20),
                      .status = static_cast<uint8_t>(m.permanent ? fixture::kPermanent : 0),
                      .serial = m.serial, .type = m.type, .stored_as = m.serial};
      if (m.type == 2) {
        has_blocks = true;
        if (sections.size() <= m.section) {
          sections.resize(m.section + 1);
          next_block.resize(m.section + 1, 1);
        }
        if (m.blocks.empty()) m.blocks = take(m.section, m.text.size() / 512 + 1);
        // Section 1 with first block 5 is stored as 2048 + 5 = 2053. Types 0 and 1 keep the serial
        // as their number, which also names their body file.
        p.stored_as = m.section * 2048 + fixture::put_chain(sections[m.section], m.blocks, m.text, 0x33);
      } else if (m.type <= 1) {
        fixture::write_body_file(tree, m.type, stem, m.serial, m.text);
      }
      posts.push_back(p);
    }
    tree.write("DATA/" + stem + ".SUB", fixture::index_file(posts));
    if (has_blocks) tree.write("MSGS/" + stem + ".DAT", fixture::sections_file_bytes(sections));
  }
}

// No value means there is no stored body to read, while an empty string is a body that exists and
// has no text.
std::optional<std::string> stored_text(const fixture::TempTree& tree, std::string_view stem,
                                       const fixture::Post& post) {
  if (post.type <= 1) {
    std::string rel = fixture::body_file(post.type, stem, post.stored_as);
    if (!tree.exists(rel)) return std::nullopt;
    return fixture::text_of(read_file(tree, rel));
  }
  std::string rel = "MSGS/" + std::string(stem) + ".DAT";
  if (post.type != 2 || !tree.exists(rel)) return std::nullopt;
  return fixture::chain_text(read_file(tree, rel), post.stored_as);
}

std::vector<Msg> kept_messages(const Base& base) {
  return fixture::kept_after_trim(base.msgs, base.sub.max_msgs);
}

// Returns an empty string when the index holds exactly the kept messages in order, otherwise the
// first difference. Posts are numbered from 1, hence k + 1. A body that is missing differs even
// from an empty text.
std::string holds_kept(const fixture::TempTree& tree, const Base& base) {
  fixture::Bytes index = read_file(tree, "DATA/" + base.sub.filename + ".SUB");
  std::vector<Msg> kept = kept_messages(base);
  if (fixture::index_count(index) != static_cast<int>(kept.size())) return "count";
  for (size_t k = 0; k < kept.size(); ++k) {
    fixture::Post post = fixture::read_post(index, static_cast<int>(k + 1));
    if (post.serial != kept[k].serial || stored_text(tree, base.sub.filename, post) != kept[k].text)
      return "message " + std::to_string(k + 1);
  }
  return {};
}

fixture::Sub sub(std::string stem, uint16_t target, uint16_t max_msgs) {
  // The members are initialized in the order written, so the name copies `stem` before the
  // filename moves it away.
  return {.name = "Base " + stem, .filename = std::move(stem), .max_msgs = max_msgs,
          .storage_type = target};
}

// The board follows from the seed through the order of the draws, so adding or reordering a draw
// changes the boards that existing seeds give.
std::vector<Base> random_board(unsigned seed) {
  Random rng(seed);
  std::vector<Base> bases;
  for (size_t b = pick(rng, 1, 5); b > 0; --b)
    bases.push_back(random_base(rng, static_cast<int>(bases.size() + 1)));
  return bases;
}

std::vector<std::string> side_files(const fixture::TempTree& tree) {
  std::vector<std::string> found;
  for (const std::string& rel : tree.files())
    if (rel.find(".JNL") != std::string::npos || rel.find(".$$$") != std::string::npos)
      found.push_back(rel);
  return found;
}

std::vector<std::string> leftovers(const fixture::TempTree& tree, const std::vector<Base>& bases) {
  std::set<std::string> named;
  for (const Base& base : bases) {
    const std::string& stem = base.sub.filename;
    named.insert("MSGS/" + stem + ".DAT");
    Bytes index = read_file(tree, "DATA/" + stem + ".SUB");
    // A missing index reads as empty and is skipped here, so the body files of that base count as
    // named by nobody and are reported.
    if (index.size() < 100) continue;
    for (int k = 1; k <= fixture::index_count(index); ++k) {
      fixture::Post post = fixture::read_post(index, k);
      if (post.type <= 1) named.insert(fixture::body_file(post.type, stem, post.stored_as));
    }
  }
  std::vector<std::string> found;
  for (const std::string& rel : tree.files()) {
    std::string name = rel.substr(rel.rfind('/') + 1);
    // The temporary files are tested before the general case, which would otherwise report them as
    // body files.
    if (rel.starts_with("DATA/") && name.ends_with(".JNL"))
      found.push_back("journal: " + rel);
    else if (rel.starts_with("MSGS/") && name.starts_with("TMP") && name.ends_with(".$$$"))
      found.push_back("temporary data file: " + rel);
    else if (rel.starts_with("MSGS/") && !named.count(rel))
      found.push_back("body file no index names: " + rel);
  }
  return found;
}

}  // namespace packtest
