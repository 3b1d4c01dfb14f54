// The power-cut model on its own: small sequences of file operations and what a cut after them
// leaves, name by name and byte by byte.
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
  auto it = image.files.find(rel);
  if (it == image.files.end()) return std::nullopt;
  return it->second;
}

struct Case {
  const char* what;
  Syncfs syncfs;
  std::function<void()> operations;  // in a tree holding D/ and D/OLD ("old"), all on the disk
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

}  // namespace
