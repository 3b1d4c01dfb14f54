// The power-cut model on its own: small sequences of file operations and what a cut after them
// leaves, name by name and byte by byte; a failed sync's data lost for good.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "platform/dos_file.h"
#include "platform/file_system.h"
#include "tests/safety/power_cut_model.h"

using fixture::Bytes;
using fixture::TempTree;
using platform::Access;
using powercut::Data;
using powercut::Names;
using powercut::Syncfs;

namespace {

Bytes filled(size_t n, char c) { return Bytes(n, static_cast<uint8_t>(c)); }

bool write_new(const char* dos, const Bytes& bytes, bool sync) {
  platform::File f = platform::open_file(dos, Access::create_truncate);
  return f.is_open() && !f.write(bytes) && (!sync || !f.sync()) && !f.close();
}

// A file of the cut tree: nothing when the cut leaves no such name.
std::optional<Bytes> file_after(const powercut::Image& image, const std::string& rel) {
  // A missing name and an empty file are different answers: nullopt for the first, an empty Bytes
  // for a name that survived without its data.
  auto it = image.files.find(rel);
  if (it == image.files.end()) return std::nullopt;
  return it->second;
}

struct Case {
  const char* what;
  Syncfs syncfs;
  // An ASSERT that fails in here returns from the lambda alone; the loop still runs its checks and
  // resets the sync mode.
  std::function<void()> operations;  // in a tree holding D/ and D/OLD ("old"), all on the disk
  // Written with '/', as the image's keys are, while the operations name the same files with
  // backslashes.
  const char* file;                  // the file looked at
  std::optional<Bytes> names_old;    // what it holds with the names as last synced, data lost
  std::optional<Bytes> names_new;    // with the names as the operations left them, data lost
};

TEST(PowerCutModel, EachFileKeepsWhatWasSyncedAndEachNameMayGoEitherWay) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  const Bytes text = filled(1000, 'n');
  const Bytes old = {'o', 'l', 'd'};
  auto sync_d = [] { ASSERT_FALSE(platform::sync_directory("D\\")); };
  const Case cases[] = {
      {"written, its directory synced, the file not", Syncfs::honoured,
       [&] { ASSERT_TRUE(write_new("D\\A", text, false)); sync_d(); }, "D/A", Bytes{}, Bytes{}},
      {"written and synced, its directory not", Syncfs::honoured,
       [&] { ASSERT_TRUE(write_new("D\\A", text, true)); }, "D/A", std::nullopt, text},
      {"written and synced, its directory too", Syncfs::ignored,
       [&] { ASSERT_TRUE(write_new("D\\A", text, true)); sync_d(); }, "D/A", text, text},
      {"renamed over an old file, not synced: the old file", Syncfs::honoured,
       [&] {
         ASSERT_TRUE(write_new("D\\T", text, true));
         ASSERT_FALSE(platform::rename_file("D\\T", "D\\OLD"));
       },
       "D/OLD", old, text},
      {"renamed over an old file, not synced: the new name's old name", Syncfs::honoured,
       [&] {
         ASSERT_TRUE(write_new("D\\T", text, true));
         ASSERT_FALSE(platform::rename_file("D\\T", "D\\OLD"));
       },
       "D/T", std::nullopt, std::nullopt},
      {"linked, not synced: the new name may be missing, its bytes are the old file's", Syncfs::ignored,
       [&] { ASSERT_FALSE(platform::link_file("D\\OLD", "D\\NEW")); }, "D/NEW", std::nullopt, old},
      {"linked, the old name removed, synced: the bytes stay under the new name", Syncfs::ignored,
       [&] {
         ASSERT_FALSE(platform::link_file("D\\OLD", "D\\NEW"));
         ASSERT_FALSE(platform::delete_file("D\\OLD"));
         sync_d();
       },
       "D/NEW", old, old},
      {"removed, not synced", Syncfs::ignored, [&] { ASSERT_FALSE(platform::delete_file("D\\OLD")); },
       "D/OLD", old, std::nullopt},
      {"removed and synced", Syncfs::ignored,
       [&] { ASSERT_FALSE(platform::delete_file("D\\OLD")); sync_d(); }, "D/OLD", std::nullopt,
       std::nullopt},
      {"a syncfs where it flushes the files: everything", Syncfs::honoured,
       [&] {
         platform::set_directory_sync(platform::DirectorySync::flushes_files);
         ASSERT_TRUE(write_new("D\\A", text, false));
         ASSERT_FALSE(platform::sync_directory(""));
       },
       "D/A", text, text},
      {"a syncfs where it does not: nothing", Syncfs::ignored,
       [&] {
         platform::set_directory_sync(platform::DirectorySync::flushes_files);
         ASSERT_TRUE(write_new("D\\A", text, true));
         ASSERT_FALSE(platform::sync_directory("D\\"));
       },
       "D/A", std::nullopt, text},
      {"a new directory's synced file goes with the directory", Syncfs::ignored,
       [&] {
         ASSERT_FALSE(platform::make_directory("D\\SUB"));
         ASSERT_TRUE(write_new("D\\SUB\\F", text, true));
         ASSERT_FALSE(platform::sync_directory("D\\SUB\\"));
       },
       "D/SUB/F", std::nullopt, text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.write("D/OLD", old);
    fixture::ChangeDir in(tree.root());
    powercut::Model model(tree, c.syncfs);
    {
      powercut::Following following(model, nullptr);
      platform::set_directory_sync(platform::DirectorySync::entries_only);
      c.operations();
      platform::set_directory_sync(platform::DirectorySync::ask_file_system);
    }
    EXPECT_EQ(model.current(), powercut::image_of(tree));
    EXPECT_EQ(file_after(model.after_cut({Names::all_old, Data::lost, 1}), c.file), c.names_old);
    EXPECT_EQ(file_after(model.after_cut({Names::all_new, Data::lost, 1}), c.file), c.names_new);
  }
}

// Rewritten in place and not synced: torn at a 512-byte boundary, the new bytes before it and the
// synced ones after it; a file grown and not synced keeps its synced length or a whole prefix.
TEST(PowerCutModel, UnsyncedDataIsLostOrTornAtASectorBoundary) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  TempTree tree;
  tree.write("X", filled(1500, 'a'));
  tree.write("Y", filled(100, 'a'));
  fixture::ChangeDir in(tree.root());
  powercut::Model model(tree, Syncfs::ignored);
  {
    powercut::Following following(model, nullptr);
    platform::File x = platform::open_file("X", Access::read_write);
    ASSERT_FALSE(x.write_at(0, filled(1500, 'b')));
    platform::File y = platform::open_file("Y", Access::read_write);
    ASSERT_FALSE(y.write_at(100, filled(1100, 'b')));
  }
  EXPECT_EQ(model.unsynced_files(), 2u);
  EXPECT_EQ(model.after_cut({Names::all_new, Data::lost, 0}).files.at("X"), filled(1500, 'a'));
  std::set<size_t> x_cuts, y_lengths;
  for (uint32_t seed = 0; seed < 40; ++seed) {
    powercut::Image cut = model.after_cut({Names::all_new, Data::torn, seed});
    const Bytes& x = cut.files.at("X");
    ASSERT_EQ(x.size(), 1500u);
    size_t k = 0;
    while (k < x.size() && x[k] == 'b') ++k;
    EXPECT_EQ(k % 512 == 0 || k == 1500, true) << k;
    EXPECT_EQ(Bytes(x.begin() + static_cast<long>(k), x.end()), filled(1500 - k, 'a'));
    x_cuts.insert(k);
    const Bytes& y = cut.files.at("Y");
    EXPECT_EQ(Bytes(y.begin(), y.begin() + 100), filled(100, 'a'));
    y_lengths.insert(y.size());
  }
  EXPECT_EQ(x_cuts, (std::set<size_t>{512, 1024, 1500}));
  EXPECT_EQ(y_lengths, (std::set<size_t>{512, 1024, 1200}));
}

// A failed sync throws away what it was to flush, as Linux marks the pages clean after a writeback
// error: a second sync succeeds and puts nothing of it on the disk, so a retry proves nothing.
// Only a page written again since reaches the disk, at the next sync; a failed syncfs (where it
// flushes file data) drops every file's unsynced data, a failed fsync only its own file's.
TEST(PowerCutModel, AFailedSyncLosesItsDataForGoodAndOnlyPagesWrittenAgainReachTheDisk) {
  if (!std::filesystem::exists("/proc/self/fd")) GTEST_SKIP() << "needs /proc/self/fd";
  struct Case {
    const char* what;
    Syncfs syncfs;
    bool whole_file_system;  // the failed sync: a syncfs (else the file's own fsync)
  };
  for (const Case& c : {Case{"a failed fsync", Syncfs::ignored, false},
                        Case{"a failed syncfs", Syncfs::honoured, true}}) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.write("X", filled(3 * 4096, 'a'));
    tree.write("Y", filled(100, 'a'));
    fixture::ChangeDir in(tree.root());
    powercut::Model model(tree, c.syncfs);
    {
      powercut::Following following(model, nullptr, std::make_pair(platform::FileOp::sync, 1));
      platform::set_directory_sync(c.whole_file_system ? platform::DirectorySync::flushes_files
                                                       : platform::DirectorySync::entries_only);
      platform::File x = platform::open_file("X", Access::read_write);
      platform::File y = platform::open_file("Y", Access::read_write);
      ASSERT_FALSE(x.write_at(0, filled(3 * 4096, 'b')));
      ASSERT_FALSE(y.write_at(0, filled(100, 'b')));
      if (c.whole_file_system) {
        EXPECT_TRUE(platform::sync_directory(""));  // failed: the hook
      } else {
        EXPECT_TRUE(x.sync());  // failed: the hook
      }
      EXPECT_FALSE(x.sync()) << "the second sync succeeds";
      EXPECT_FALSE(y.sync());
      // The file reads as written: its pages are clean, not gone.
      EXPECT_EQ(tree.read("X"), filled(3 * 4096, 'b'));
      ASSERT_FALSE(x.write_at(4096, filled(10, 'c')));  // the middle page written again
      EXPECT_FALSE(x.sync());
      platform::set_directory_sync(platform::DirectorySync::ask_file_system);
    }
    Bytes x_on_disk = filled(3 * 4096, 'a');
    std::fill(x_on_disk.begin() + 4096, x_on_disk.begin() + 2 * 4096, 'b');
    std::fill(x_on_disk.begin() + 4096, x_on_disk.begin() + 4096 + 10, 'c');
    for (const powercut::Variant& v : powercut::standard_variants(3)) {
      SCOPED_TRACE(v.describe());
      powercut::Image cut = model.after_cut(v);
      EXPECT_EQ(cut.files.at("X"), x_on_disk);
      // Y was not the failed fsync's file; a failed syncfs dropped its data too.
      EXPECT_EQ(cut.files.at("Y"), c.whole_file_system ? filled(100, 'a') : filled(100, 'b'));
    }
  }
}

}  // namespace
