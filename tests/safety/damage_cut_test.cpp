// Power cuts on a board whose data files are damaged: the pack that repairs them keeps each old data
// file as STEM.Dnn before it replaces (a base rebuilt in blocks) or deletes (a base moving out of
// blocks) it. Cut at every point of that pack, in every way the model cuts, and packed again, the
// board ends as the pack that was never cut leaves it, and each damaged data file's bytes are
// still on the disk under one of its kept names: the link (or, where links fail, the copy) is on
// the disk before the old name goes.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "platform/dos_file.h"
#include "platform/file_system.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"
#include "tests/safety/power_cut_model.h"

using fixture::Bytes;
using fixture::TempTree;
using packtest::Base;
using powercut::Image;
using powercut::Syncfs;

namespace {

using Snapshot = std::map<std::string, Bytes>;

// GENERAL (rebuilt in blocks, one message trimmed) with a chain that loops; OUT (moving into files
// of its own) with a chain that runs into another message's blocks; LOCAL, sound, after them. No
// body moves by a link: the first link of the pack is GENERAL's kept data file.
std::vector<Base> damaged_board() {
  std::vector<Base> bases = {
      {packtest::sub("GENERAL", 2, 3),
       {{.text = "trimmed"}, {.text = packtest::long_text(1, 2)}, {.text = packtest::long_text(2, 2)},
        {.text = "a file", .type = 0}}},
      {packtest::sub("OUT", 0),
       {{.text = packtest::long_text(3, 2)}, {.text = packtest::long_text(4, 1)}}},
      {packtest::sub("LOCAL", 1), {{.text = "stays", .type = 1}, {.text = "moves"}}},
  };
  return bases;
}

void write_damaged_board(const TempTree& tree) {
  std::vector<Base> bases = damaged_board();
  packtest::write_board(tree, bases);
  auto set_entry = [&](const std::string& rel, uint16_t block, uint16_t next) {
    Bytes bytes = tree.read(rel);
    fixture::put16(bytes, 2 * block, next);
    tree.write(rel, bytes);
  };
  set_entry("MSGS/GENERAL.DAT", 5, 4);  // message 3's second block leads back to its first
  set_entry("MSGS/OUT.DAT", 3, 1);      // message 2's block leads into message 1's
}

bool kept_name(const std::string& rel) {
  static const std::regex kept("MSGS/[A-Z]+\\.D[0-9][0-9]");
  return std::regex_match(rel, kept);
}

Snapshot without_kept(Snapshot files) {
  std::erase_if(files, [](const auto& file) { return kept_name(file.first); });
  return files;
}

struct FileSystemIs {
  explicit FileSystemIs(Syncfs syncfs) {
    platform::set_directory_sync(syncfs == Syncfs::honoured
                                     ? platform::DirectorySync::flushes_files
                                     : platform::DirectorySync::entries_only);
  }
  ~FileSystemIs() { platform::set_directory_sync(platform::DirectorySync::ask_file_system); }
};

// Every cut of the damaged board's pack, each packed again. `links_fail`: the first link (the
// kept data file's) fails, so that it is copied.
void expect_every_cut_keeps_the_damaged_files(Syncfs syncfs, bool links_fail) {
  auto in_memory = fixture::trees_in_memory();
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  FileSystemIs told(syncfs);
  Snapshot original, clean;
  {
    TempTree tree;
    write_damaged_board(tree);
    original = packtest::snapshot(tree);
    ASSERT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
    clean = packtest::snapshot(tree);
  }
  ASSERT_EQ(clean.at("MSGS/GENERAL.D01"), original.at("MSGS/GENERAL.DAT"));
  ASSERT_EQ(clean.at("MSGS/OUT.D01"), original.at("MSGS/OUT.DAT"));
  ASSERT_EQ(clean.count("MSGS/OUT.DAT"), 0u);

  std::vector<std::pair<std::string, Image>> cuts;
  std::set<uint64_t> seen;
  TempTree tree;
  write_damaged_board(tree);
  powercut::Model model(tree, syncfs);
  auto cut_here = [&](const std::string& where, uint32_t seed) {
    for (const powercut::Variant& v : powercut::standard_variants(seed)) {
      Image image = model.after_cut(v);
      if (seen.insert(powercut::fingerprint(image)).second)
        cuts.emplace_back(where + ", " + v.describe(), std::move(image));
    }
  };
  int operations = 0;
  {
    std::optional<std::pair<platform::FileOp, int>> fail;
    if (links_fail) fail = std::make_pair(platform::FileOp::link, 1);
    powercut::Following follow(
        model, [&](int at) { cut_here("cut before operation " + std::to_string(at), 7919u * at); },
        fail);
    EXPECT_EQ(packtest::pack_in_process(tree), packer::kStatusLeftAsItWas);
    operations = follow.operations();
  }
  EXPECT_EQ(without_kept(packtest::snapshot(tree)), without_kept(clean));
  cut_here("cut after the run", 7919u * (operations + 1));
  ASSERT_GT(cuts.size(), 20u);

  for (const auto& [where, image] : cuts) {
    SCOPED_TRACE(where);
    TempTree again;
    powercut::restore(again, image);
    int status = packtest::pack_in_process(again);
    EXPECT_TRUE(status == 0 || status == packer::kStatusLeftAsItWas)
        << status << ": " << packtest::screen_text(packer::kStatusRow);
    Snapshot left = packtest::snapshot(again);
    EXPECT_TRUE(without_kept(left) == without_kept(clean)) << "not the clean pack";
    // Each damaged data file, byte for byte, under a kept name.
    for (const std::string stem : {"GENERAL", "OUT"}) {
      bool kept = false;
      for (const auto& [rel, bytes] : left)
        kept = kept || (kept_name(rel) && rel.rfind("MSGS/" + stem + ".D", 0) == 0 &&
                        bytes == original.at("MSGS/" + stem + ".DAT"));
      EXPECT_TRUE(kept) << "MSGS/" << stem << ".DAT is lost";
    }
    if (::testing::Test::HasFailure()) return;
  }
  std::printf("[ power ] damaged board, %s%s: %zu distinct cut trees, each kept its damaged data "
              "files\n",
              syncfs == Syncfs::honoured ? "syncfs honoured" : "syncfs ignored",
              links_fail ? ", links failing" : "", cuts.size());
}

TEST(DamageCut, KeptDataFilesSurviveEveryCutWhereSyncfsFlushesTheFiles) {
  expect_every_cut_keeps_the_damaged_files(Syncfs::honoured, false);
}

TEST(DamageCut, KeptDataFilesSurviveEveryCutWhereOnlyEachFilesOwnSyncCounts) {
  expect_every_cut_keeps_the_damaged_files(Syncfs::ignored, false);
}

TEST(DamageCut, CopiedDataFilesSurviveEveryCutWhereOnlyEachFilesOwnSyncCounts) {
  expect_every_cut_keeps_the_damaged_files(Syncfs::ignored, true);
}

}  // namespace
