// Writes the seed corpora of the fuzz targets, built with the fixture builder: one directory per
// target under the directory given, a few small inputs in each. fuzz/run calls it before the runs.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_board.h"
#include "fuzz/fuzz_input.h"
#include "packer/journal/pack_journal.h"
#include "packer/pack_points.h"
#include "tests/fixture/board.h"

namespace {

using fixture::Bytes;
using fuzzing::write_sections;

std::filesystem::path out_dir;

void seed(const std::string& target, const std::string& name, const Bytes& bytes) {
  std::filesystem::path dir = out_dir / target;
  std::filesystem::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes le16(uint16_t v) { return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)}; }

void hostdata_seeds() {
  Bytes config = fixture::config_dat("MSGS\\", "DATA\\", "Fuzz BBS");
  std::vector<fixture::Sub> subs = {
      {.name = "General", .filename = "GENERAL", .max_msgs = 50, .ar = 0x0001},
      {.name = "Local", .filename = "LOCAL", .read_sl = 255, .max_msgs = 0xFFFF, .ar = 0x8000,
       .storage_type = 1},
      {.name = std::string(63, 'N'), .filename = "LONGSTEMXX", .storage_type = 7}};
  Bytes dirs = fixture::dirs_dat({{.name = "Uploads", .dar = 0x0002}, {.name = "Sysop"}});
  Bytes chains = fixture::chains_dat({{.description = "Door game", .ar = 0x0004}});
  Bytes gfiles = fixture::gfile_dat({{.name = "Text files", .ar = 0x0002}});
  seed("hostdata", "board", write_sections({config, fixture::subs_dat(subs), dirs, chains, gfiles}));
  seed("hostdata", "empty-tables", write_sections({config, {}, {}, {}, {}}));
  Bytes many;
  for (int i = 0; i < 70; ++i) {
    Bytes r = fixture::sub_record({.name = "Base " + std::to_string(i),
                                   .filename = "B" + std::to_string(i)});
    many.insert(many.end(), r.begin(), r.end());
  }
  many.resize(many.size() + 17);  // a trailing part of a record
  seed("hostdata", "too-many", write_sections({config, many, dirs, chains, gfiles}));
}

void userlist_seeds() {
  std::vector<fixture::User> users = {
      {.handle = "SYSOP", .full_name = "The Sysop", .phone = "555-0100", .password = "SECRET",
       .city = "Springfield", .computer_type = 2, .posts = 100, .logons = 0xFFFF},
      {.handle = std::string(40, 'H'), .note = std::string(300, 'n'), .computer_type = 200}};
  seed("userlist", "users", write_sections({fixture::user_lst(users)}));
  Bytes partial = fixture::user_lst(users);
  partial.resize(partial.size() - 100);
  seed("userlist", "partial", write_sections({partial}));
}

std::vector<fixture::Post> posts(int n) {
  std::vector<fixture::Post> out;
  for (int i = 1; i <= n; ++i)
    out.push_back({.title = "Message " + std::to_string(i),
                   .status = static_cast<uint8_t>(i % 3 == 0 ? fixture::kPermanent : 0),
                   .serial = static_cast<uint32_t>(i), .type = static_cast<uint8_t>(i % 3),
                   .stored_as = static_cast<uint32_t>(i)});
  return out;
}

void index_seeds() {
  seed("index", "five", write_sections({fixture::index_file(posts(5)), {1, 3, 0, 9}}));
  seed("index", "empty", write_sections({fixture::index_file({}), {1}}));
  seed("index", "full", write_sections({fixture::index_file(posts(254)), {254, 1, 100}}));
  Bytes stale = fixture::index_file(posts(6));
  fixture::put16(stale, 85, 4);  // stale records after the count
  seed("index", "stale", write_sections({stale, {2, 2}}));
}

void blocks_seeds() {
  fixture::DataFile df;
  fixture::put_chain(df, {1, 2}, std::string(700, 'a'));
  fixture::put_chain(df, {5, 9}, std::string(611, 'b'));
  fixture::put_chain(df, {3}, std::string(512, 'c'));  // no end mark
  fixture::put_chain(df, {4}, "");                    // the mark alone
  fixture::put_chain(df, {7, 6}, std::string(900, 'd'));
  Bytes refs;
  for (uint32_t first : {1u, 5u, 3u, 4u, 7u, 0u, 2048u, 0xFFFFu}) {
    refs.push_back(2);
    for (int i = 0; i < 4; ++i) refs.push_back(static_cast<uint8_t>(first >> (8 * i)));
  }
  Bytes file_refs = {0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 7, 1, 0, 0, 0};
  Bytes data = fixture::data_file_bytes(df);
  seed("blocks", "chains", write_sections({data, refs, fixture::bytes_of("a body file")}));
  Bytes loop = data;
  fixture::put16(loop, 2 * 6, 7);  // 7 -> 6 -> 7 ...
  seed("blocks", "loop", write_sections({loop, refs, {}}));
  Bytes cut = data;
  cut.resize(4096 + 512 * 5 + 100);  // ends inside block 5
  seed("blocks", "cut", write_sections({cut, refs, {}}));
  seed("blocks", "files", write_sections({Bytes(100, 0), file_refs, fixture::bytes_of("text")}));
  // A second section: references into it (2048 + block), to block 0 of it, and past it.
  fixture::DataFile second;
  fixture::put_chain(second, {1, 3}, std::string(800, 'e'));
  fixture::put_chain(second, {2}, std::string(100, 'f'));
  Bytes far_refs;
  for (uint32_t ref : {2049u, 2050u, 2051u, 2048u, 4097u, 1u, 0u, 0xFFFFFFFFu}) {
    far_refs.push_back(2);
    for (int i = 0; i < 4; ++i) far_refs.push_back(static_cast<uint8_t>(ref >> (8 * i)));
  }
  fixture::DataFile first;
  fixture::put_chain(first, {1}, "x");
  seed("blocks", "sections", write_sections({fixture::data_file_bytes(first), far_refs, {},
                                             fixture::data_file_bytes(second)}));
}

// A pack board description (fuzz_board.h): bases of 4 bytes, then 5 bytes a message.
struct SeedBase {
  uint8_t target, max;
  std::vector<std::array<uint8_t, 5>> msgs;
  std::vector<uint8_t> junk;
};

Bytes describe(const std::vector<SeedBase>& bases) {
  Bytes out = {static_cast<uint8_t>(bases.size() - 1)};
  for (const SeedBase& b : bases)
    out.insert(out.end(), {b.target, b.max, static_cast<uint8_t>(b.msgs.size()),
                           static_cast<uint8_t>(b.junk.size())});
  for (const SeedBase& b : bases) {
    for (const auto& m : b.msgs) out.insert(out.end(), m.begin(), m.end());
    out.insert(out.end(), b.junk.begin(), b.junk.end());
  }
  return out;
}

// A message: storage type index (0, 1, 2, 2, none), flags (1 permanent, 2 a SAUCE trailer, 4 the
// body file of an earlier base's message), length, text seed.
std::array<uint8_t, 5> msg(uint8_t type, uint8_t flags, uint16_t length, uint8_t seed) {
  return {type, flags, static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8),
          seed};
}
constexpr uint8_t kSauce = 2, kShares = 4, kLowerStem = 0x80;

void pack_seeds() {
  std::vector<SeedBase> mixed = {
      {2, 3, {msg(0, true, 150, 1), msg(2, false, 700, 2), msg(1, false, 1300, 3),
              msg(2, false, 1024, 4), msg(0, false, 0, 5)}, {2, 1}},
      {0, 2, {msg(2, false, 600, 6), msg(2, true, 900, 7), msg(1, false, 200, 8)}, {}},
      {1, 10, {msg(0, false, 400, 9), msg(3, false, 1100, 10), msg(4, false, 50, 11)}, {}},
      {2, 254, {}, {}}};
  Bytes board = describe(mixed);
  for (const char* target : {"pack", "check"}) {  // the check target reads the same boards
    seed(target, "mixed", write_sections({board}));
    seed(target, "skipped", write_sections({describe({{3, 1, {msg(0, false, 10, 1)}, {}}})}));
  }
  // Odd boards: a body file that two bases name, SAUCE trailers on their way into blocks, and a
  // stem that the base before has in upper case.
  std::vector<SeedBase> odd = {
      {1, 1, {msg(0, false, 300, 1), msg(1, kSauce, 100, 2), msg(0, false, 40, 3)}, {}},
      {2, 10, {msg(0, kShares, 0, 4), msg(0, kSauce, 600, 5), msg(2, false, 700, 6)}, {}},
      {0, 0, {msg(0, kShares, 0, 8), msg(1, false, 50, 7)}, {}},
      {kLowerStem | 1, 10, {msg(2, false, 900, 9)}, {}}};
  seed("pack", "odd", write_sections({describe(odd)}));
  seed("check", "odd", write_sections({describe(odd)}));
  // Patched: a chain that comes back to itself, a damaged count, a storage type of 9.
  Bytes loop = {1};
  Bytes to_self = le16(2 * 1);
  loop.insert(loop.end(), to_self.begin(), to_self.end());
  loop.insert(loop.end(), {1, 0});
  Bytes count = {0, 85, 0, 0x7F, 0x7F};
  Bytes type = {2, 195, 0, 9};
  seed("pack", "patched", write_sections({board, loop, count, type}));
  seed("check", "patched", write_sections({board, loop, count, type}));
}

packer::PackPoint end_point;
size_t end_base;
void end_at_point(packer::PackPoint point, size_t base) {
  if (point == end_point && base == end_base) _exit(0);
}

// The journal a pack of the journal target's board leaves when it is ended at a point of a base.
Bytes journal_left_at(packer::PackPoint point, size_t base, const char* journal) {
  fixture::TempTree tree;
  std::vector<packtest::Base> bases = fuzzing::journal_board();
  packtest::write_board(tree, bases);
  end_point = point;
  end_base = base;
  pid_t pid = fork();
  if (pid == 0) {
    packer::set_pack_point_hook(end_at_point);
    _exit(packtest::pack_in_process(tree));
  }
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  return tree.exists(journal) ? tree.read(journal) : Bytes();
}

void journal_seeds() {
  // Journals that real packs of the target's board leave: a plan over its very files (undone),
  // and commits (a fresh board has no temporary data file for them: kept aside).
  seed("journal", "pack-planned",
       journal_left_at(packer::PackPoint::journaled, 0, "DATA/BLOCKS.JNL"));
  seed("journal", "pack-committed",
       journal_left_at(packer::PackPoint::committed, 0, "DATA/BLOCKS.JNL"));

  packer::JournalPlan plan{.target = 2, .temp_counter = 1, .stem = "BLOCKS"};
  Bytes planned = packer::encode_plan(plan);
  seed("journal", "planned", planned);
  packer::JournalPlan earlier = plan;  // a plan of the earlier kind, its data file summed whole
  earlier.old_data_whole = true;
  seed("journal", "planned-earlier", packer::encode_plan(earlier));
  packer::JournalCommit commit;
  commit.doomed = {{0, 1, 0, 0, 0}, {1, 3, 0, 0, 0}};
  commit.index = fixture::index_file({{.title = "Re: first", .serial = 1, .type = 2, .stored_as = 1},
                                      {.title = "Re: third", .serial = 3, .type = 2,
                                       .stored_as = 2}});
  Bytes committed = planned;
  Bytes c = packer::encode_commit(commit);
  committed.insert(committed.end(), c.begin(), c.end());
  seed("journal", "committed", committed);
  packer::JournalPlan files{.target = 0, .stem = "FILES", .new_bodies = {{0, 4}}};
  seed("journal", "other-base", packer::encode_plan(files));
  packer::JournalPlan two{.target = 0, .stem = "BLOCKS", .new_bodies = {{0, 4}, {0, 5}}};
  Bytes dropped = packer::encode_plan(two);
  Bytes drop = packer::encode_drop({0, 5});
  dropped.insert(dropped.end(), drop.begin(), drop.end());
  seed("journal", "dropped", dropped);
  seed("journal", "torn", Bytes(committed.begin(), committed.end() - 7));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds DIRECTORY\n");
    return 2;
  }
  out_dir = argv[1];
  hostdata_seeds();
  userlist_seeds();
  index_seeds();
  blocks_seeds();
  pack_seeds();
  journal_seeds();
  return 0;
}
