// The packer on many random boards (seeded, so every run packs the same ones): several bases,
// every storage type and target, permanent messages, maxima, bloated and fragmented data files.
// Each board is checked against a simple model of what the pack must do: which messages are kept,
// every kept text read back through the new index, the files left on disk, the rebuilt block
// tables, and the totals row.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "hostdata/hostdata.h"
#include "packer/check/board_check.h"
#include "packer/status_screen.h"
#include "platform/format.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::Post;
using fixture::TempTree;
using packtest::Base;
using packtest::Msg;

namespace {

// What the boards covered, over all seeds.
struct Covered {
  int old_files_of_sections = 0;  // data files of more than one section packed
  int new_files_of_sections = 0;  // and rebuilt
};
Covered covered;

struct Model {
  uint64_t old_bytes = 0;
  uint64_t new_bytes = 0;
  int messages = 0;
  std::set<std::string> files = {"CONFIG.DAT", "DATA/SUBS.DAT"};
};

bool is_file(uint8_t type) { return type <= 1; }

// Checks one packed base against the model and adds what it must have counted.
void check_base(const TempTree& tree, const Base& base, const std::map<std::string, Bytes>& before,
                Model& model) {
  const std::string& stem = base.sub.filename;
  const uint16_t target = base.sub.storage_type;
  SCOPED_TRACE(stem + " target " + std::to_string(target));
  std::vector<Msg> kept = packtest::kept_messages(base);
  std::string sub_name = "DATA/" + stem + ".SUB", dat_name = "MSGS/" + stem + ".DAT";
  model.files.insert(sub_name);
  model.messages += static_cast<int>(kept.size());
  for (const Msg& m : base.msgs)
    if (is_file(m.type) && std::find(kept.begin(), kept.end(), m) == kept.end())
      model.old_bytes += m.text.size();  // trimmed: measured

  Bytes index = packtest::read_file(tree, sub_name);
  const Bytes& old_index = before.at(sub_name);
  ASSERT_EQ(index.size(), old_index.size());  // written in place
  EXPECT_TRUE(std::equal(old_index.begin() + 100 * static_cast<long>(kept.size() + 1),
                         old_index.end(), index.begin() + 100 * static_cast<long>(kept.size() + 1)));
  ASSERT_EQ(fixture::index_count(index), static_cast<int16_t>(kept.size()));
  std::optional<Bytes> data_now;  // read once: the chains are followed in memory
  if (target == 2 && tree.exists(dat_name)) data_now = packtest::read_file(tree, dat_name);
  // The rebuilt file's sections as the BBS fills them: each body, whole, into the lowest section
  // with room for it, at its lowest free blocks (here the next ones: nothing is freed).
  std::vector<uint16_t> next_block;
  std::vector<std::vector<uint16_t>> tables;
  for (size_t k = 0; k < kept.size(); ++k) {
    const Msg& m = kept[k];
    Post post = fixture::read_post(index, static_cast<int>(k + 1));
    EXPECT_EQ(post.serial, m.serial);
    EXPECT_EQ(post.status, m.permanent ? fixture::kPermanent : 0);
    EXPECT_EQ(post.title, "Re: " + m.text.substr(0, 20));
    EXPECT_EQ(post.type, target) << k;
    std::string text = m.type > 2 ? std::string() : m.text;  // no stored body: stored empty
    if (post.type == 2 && data_now) {
      EXPECT_EQ(fixture::chain_text(*data_now, post.stored_as), text) << "message " << k + 1;
    } else {
      EXPECT_EQ(packtest::stored_text(tree, stem, post), text) << "message " << k + 1;
    }
    bool converted = m.type != target || target == 2;
    if (converted && is_file(m.type)) model.old_bytes += m.text.size();
    if (target != 2) {
      model.files.insert(fixture::body_file(static_cast<uint8_t>(target), stem, m.serial));
      if (converted) model.new_bytes += text.size();
      continue;
    }
    // Rebuilt compactly: this body's blocks follow the last ones of its section.
    size_t blocks = (text.size() + 511) / 512;
    if (blocks == 0) {
      EXPECT_EQ(post.stored_as, 0u) << "message " << k + 1;
      continue;
    }
    size_t s = 0;
    while (s < next_block.size() && next_block[s] + blocks > 2048) ++s;
    if (s == next_block.size()) {
      next_block.push_back(1);
      tables.emplace_back(2048, 0);
    }
    EXPECT_EQ(post.stored_as, s * 2048 + next_block[s]) << "message " << k + 1;
    for (size_t b = 0; b < blocks; ++b, ++next_block[s])
      tables[s][next_block[s]] = b + 1 < blocks ? next_block[s] + 1 : 0xFFFF;
  }
  bool had_data = before.count(dat_name) > 0;
  if (had_data && before.at(dat_name).size() > fixture::kSectionBytes) ++covered.old_files_of_sections;
  if (tables.size() > 1) ++covered.new_files_of_sections;
  if (target == 2) {
    model.files.insert(dat_name);
    ASSERT_TRUE(data_now);
    const Bytes& data = *data_now;
    if (tables.empty()) {
      EXPECT_EQ(data.size(), 4096u);
      tables.emplace_back(2048, 0);
    } else {
      EXPECT_EQ(data.size(),
                fixture::kSectionBytes * (tables.size() - 1) + 4096u + 512 * next_block.back());
    }
    for (uint32_t s = 0; s < tables.size(); ++s) {
      std::vector<uint16_t> entries(2048);
      for (uint16_t n = 0; n < 2048; ++n) entries[n] = fixture::table_entry(data, n, s);
      EXPECT_EQ(entries, tables[s]) << "section " << s;
    }
    model.new_bytes += data.size();
    if (had_data) model.old_bytes += before.at(dat_name).size();
  } else if (had_data) {
    // Dropped: no kept message is left in it, whether or not one was before the pack.
    model.old_bytes += before.at(dat_name).size();
  }
}

// What `ornival --check` finds on the board: each problem with its base.
std::vector<std::string> check_problems(const TempTree& tree) {
  fixture::ChangeDir in(tree.root());
  hostdata::HostConfig syscfg;
  hostdata::Table subboards;
  platform::Failure failed;
  if (!hostdata::load_config(syscfg, failed, hostdata::Opening::read_only) ||
      !hostdata::load_subboards(syscfg, subboards, failed, hostdata::kEveryRecord,
                                hostdata::Opening::read_only))
    return {"the board's files cannot be read"};
  packer::BoardCheck check;
  packer::start_check(check, syscfg, subboards);
  std::vector<std::string> problems;
  for (size_t b = 0; b < subboards.count; ++b)
    for (const std::string& problem : packer::check_base(check, b))
      problems.push_back(platform::format("base %zu: ", b + 1) + problem);
  for (const std::string& problem : packer::check_message_directory(check))
    problems.push_back(problem);
  return problems;
}

std::string totals_row(const Model& m) {
  return platform::format("Old K: %5d   New K: %5d   Msgs: %5d",
                          static_cast<int>((m.old_bytes + 512) / 1024),
                          static_cast<int>((m.new_bytes + 512) / 1024), m.messages);
}

TEST(PackProperty, RandomBoardsPackAsTheModelSays) {
  for (unsigned seed = 1; seed <= 150; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::vector<Base> bases = packtest::random_board(seed);
    TempTree tree;
    packtest::write_board(tree, bases);
    auto before = packtest::snapshot(tree);
    ASSERT_EQ(packtest::pack_in_process(tree), 0);
    Model model;
    for (const Base& base : bases) check_base(tree, base, before, model);
    std::vector<std::string> files = tree.files();
    EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), model.files);
    EXPECT_EQ(packtest::screen_text(packer::kTotalsRow), totals_row(model));
    EXPECT_EQ(packtest::screen_text(packer::kStatusRow), "DONE");
    // A board just packed with status 0 is one that its check finds sound.
    EXPECT_EQ(check_problems(tree), std::vector<std::string>{});
    if (HasFailure()) break;
  }
  EXPECT_GE(covered.old_files_of_sections, 5);
  EXPECT_GE(covered.new_files_of_sections, 3);
}

}  // namespace
