// New body files written on a thread of their own: the outcomes come back in the order the writes
// were handed over; a name found taken, or a create that fails, holds the thread until its outcome
// is taken; and a pack whose new body's name is taken after its plan, with its writes made on that
// thread, leaves that message where it was and the other file as it was, as a write made at once
// does.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <string>

#include <filesystem>

#include "packer/pack_points.h"
#include "packer/run_notes.h"
#include "packer/store/body_writer.h"
#include "platform/dos_path.h"
#include "tests/fixture/board.h"
#include "tests/fixture/pack_support.h"

using fixture::Bytes;
using fixture::TempTree;
using packer::BodyWrite;
using packer::BodyWriter;
using packer::StoreResult;

namespace {

BodyWrite body_file(const TempTree& tree, const std::string& rel, const std::string& text) {
  BodyWrite w;
  w.path = rel;
  w.host = tree.path(rel);
  w.body.buffer.reset(new uint8_t[text.size() + 1]);
  std::memcpy(w.body.buffer.get(), text.data(), text.size());
  w.body.length = text.size();
  w.body.state = packer::BodyState::text;
  return w;
}

TEST(BodyWriter, OutcomesComeBackInOrderAndAFailureHoldsTheThreadUntilItIsTaken) {
  TempTree tree;
  tree.mkdir("MSGS");
  tree.write("MSGS/2", Bytes{'o', 'l', 'd'});
  BodyWriter writer;
  writer.write(body_file(tree, "MSGS/1", "first"));
  writer.write(body_file(tree, "MSGS/2", "taken"));        // a file is there
  writer.write(body_file(tree, "MSGS/NONE/3", "nowhere"));  // no such directory
  writer.write(body_file(tree, "MSGS/4", "last"));
  BodyWrite outcome;
  ASSERT_TRUE(writer.take(outcome, true));
  EXPECT_EQ(outcome.path, "MSGS/1");
  EXPECT_EQ(outcome.result, StoreResult::ok);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/1")), "first");
  ASSERT_TRUE(writer.take(outcome, true));
  EXPECT_EQ(outcome.path, "MSGS/2");
  EXPECT_EQ(outcome.result, StoreResult::name_taken);
  EXPECT_EQ(tree.read("MSGS/2"), (Bytes{'o', 'l', 'd'}));
  // The next write fails too, and holds the thread: given the time to go on, it makes nothing
  // after it until its outcome is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(tree.exists("MSGS/4"));
  ASSERT_TRUE(writer.take(outcome, true));
  EXPECT_EQ(outcome.path, "MSGS/NONE/3");
  EXPECT_EQ(outcome.result, StoreResult::body_write_failed);
  EXPECT_EQ(outcome.failure.error, ENOENT);
  ASSERT_TRUE(writer.take(outcome, true));
  EXPECT_EQ(outcome.path, "MSGS/4");
  EXPECT_EQ(outcome.result, StoreResult::ok);
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/4")), "last");
  EXPECT_FALSE(writer.take(outcome, true));
  EXPECT_FALSE(writer.busy());
}

TEST(BodyWriter, MoreBytesThanItHoldsAheadAreAllWrittenInOrder) {
  TempTree tree;
  tree.mkdir("MSGS");
  BodyWriter writer;
  const std::string text(7000, 'x');
  const int n = static_cast<int>(3 * packer::kBodyBytesAhead / text.size());
  for (int k = 1; k <= n; ++k) writer.write(body_file(tree, "MSGS/" + std::to_string(k), text));
  BodyWrite outcome;
  for (int k = 1; k <= n; ++k) {
    ASSERT_TRUE(writer.take(outcome, true)) << k;
    EXPECT_EQ(outcome.path, "MSGS/" + std::to_string(k));
    EXPECT_EQ(outcome.result, StoreResult::ok);
    EXPECT_EQ(tree.read(outcome.path).size(), text.size());
  }
  EXPECT_FALSE(writer.busy());
}

const TempTree* late_tree = nullptr;
void file_after_plan(packer::PackPoint point, size_t) {
  if (point == packer::PackPoint::journaled)
    late_tree->write("MSGS/8", {'n', 'o', 't', ' ', 'm', 'e'});
}

// No file seam is set: the base's body files are written on the thread, their outcomes taken
// back after the build has gone on.
TEST(BodyWriter, ANameTakenAfterThePlanLeavesItsMessageAsAWriteMadeAtOnceDoes) {
  TempTree tree;
  std::vector<packtest::Base> bases = {
      {packtest::sub("GENERAL", 0),
       {{.text = "moves first", .type = 2, .serial = 7},
        {.text = "finds its name taken", .type = 2, .serial = 8},
        {.text = "moves last", .type = 2, .serial = 9}}}};
  packtest::write_board(tree, bases);
  late_tree = &tree;
  packer::set_pack_point_hook(file_after_plan);
  ::testing::internal::CaptureStderr();
  const int status = packtest::pack_in_process(tree);
  const std::string err = ::testing::internal::GetCapturedStderr();
  packer::set_pack_point_hook(nullptr);
  EXPECT_EQ(status, packer::kStatusLeftAsItWas);
  EXPECT_NE(err.find("Message 2 left: name in use: MSGS\\8"), std::string::npos) << err;
  EXPECT_EQ(tree.read("MSGS/8"), (Bytes{'n', 'o', 't', ' ', 'm', 'e'}));
  const Bytes index = tree.read("DATA/GENERAL.SUB");
  EXPECT_EQ(fixture::read_post(index, 1).type, 0);
  EXPECT_EQ(fixture::read_post(index, 2).type, 2);
  EXPECT_EQ(packtest::stored_text(tree, "GENERAL", fixture::read_post(index, 2)),
            "finds its name taken");
  EXPECT_EQ(fixture::text_of(tree.read("MSGS/9")), "moves last");
  EXPECT_FALSE(tree.exists("DATA/GENERAL.JNL"));
  // The next run moves it once the sysop has taken the other file away.
  std::filesystem::remove(tree.path("MSGS/8"));
  EXPECT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
}

}  // namespace

namespace {

const TempTree* moved_tree = nullptr;
bool moved = false;
// Once the first message is moved, the base's own directory is taken away (renamed, as another
// program could): the body files written after it have nowhere to go.
void directory_gone(packer::PackPoint point, size_t) {
  if (point != packer::PackPoint::building || moved) return;
  moved = true;
  std::filesystem::rename(moved_tree->path("MSGS/GENERAL"), moved_tree->path("ELSEWHERE"));
}

// No file seam is set: the failures come back from the body writer's thread, after the build has
// gone on, and stop the base as a write made at once does: its pack undone, the run stopped with
// the file and the reason, and the next run packs it.
TEST(BodyWriter, AWriteThatFailsOnItsThreadStopsTheRunAndTheBaseIsUndone) {
  TempTree tree;
  std::vector<packtest::Base> bases = {{packtest::sub("GENERAL", 1), {}}};
  for (int k = 0; k < 40; ++k)
    bases[0].msgs.push_back({.text = packtest::long_text(k, 3), .type = 2});
  packtest::write_board(tree, bases);
  const auto before = packtest::snapshot(tree);
  moved_tree = &tree;
  moved = false;
  packer::set_pack_point_hook(directory_gone);
  ::testing::internal::CaptureStderr();
  const int status = packtest::pack_in_process(tree);
  const std::string err = ::testing::internal::GetCapturedStderr();
  packer::set_pack_point_hook(nullptr);
  ASSERT_TRUE(moved);
  EXPECT_EQ(status, 1);
  EXPECT_NE(err.find("base 1 (Base GENERAL, GENERAL): Error writing message file: MSGS\\GENERAL\\"),
            std::string::npos) << err;
  EXPECT_NE(err.find("No such file or directory"), std::string::npos) << err;
  // Undone: the index and the data file as they were, no journal, no temporary file.
  EXPECT_EQ(tree.read("DATA/GENERAL.SUB"), before.at("DATA/GENERAL.SUB"));
  EXPECT_EQ(tree.read("MSGS/GENERAL.DAT"), before.at("MSGS/GENERAL.DAT"));
  EXPECT_EQ(packtest::side_files(tree), std::vector<std::string>{});
  std::filesystem::remove_all(tree.path("ELSEWHERE"));
  EXPECT_EQ(packtest::pack_in_process(tree), 0);
  EXPECT_EQ(packtest::holds_kept(tree, bases[0]), "");
}

}  // namespace
