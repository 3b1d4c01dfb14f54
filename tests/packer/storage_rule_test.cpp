// The storage rule of a base's pack, case by case: every pair of old and target storage types
// (a body with no storage type among them), with the new name free and taken; and how a body
// moving into a file gets there, by a link or a copy.
#include <gtest/gtest.h>

#include "packer/storage_rule.h"

using packer::Carry;
using packer::Move;

namespace {

TEST(StorageRule, EachMessageHasOneMoveForItsTypesAndName) {
  struct Case {
    uint8_t old_type;
    uint8_t target;
    bool name_free;
    Move move;
  } cases[] = {
      {0, 0, true, Move::stays},        {0, 0, false, Move::stays},
      {1, 1, true, Move::stays},        {1, 1, false, Move::stays},
      {1, 0, true, Move::into_file},    {2, 0, true, Move::into_file},
      {0, 1, true, Move::into_file},    {2, 1, true, Move::into_file},
      {7, 0, true, Move::into_file},    // no body: an empty file
      {1, 0, false, Move::name_in_use}, {2, 1, false, Move::name_in_use},
      {7, 1, false, Move::name_in_use},
      {0, 2, true, Move::into_blocks},  {1, 2, false, Move::into_blocks},
      {2, 2, true, Move::into_blocks},  {2, 2, false, Move::into_blocks},  // the file is rebuilt
      {7, 2, true, Move::into_blocks},
  };
  for (const Case& c : cases)
    EXPECT_EQ(packer::storage_move(c.old_type, c.target, c.name_free), c.move)
        << int(c.old_type) << " -> " << int(c.target) << (c.name_free ? " free" : " taken");
}

TEST(StorageRule, OnlyABodyFileThatGoesAndMovesBetweenFileTypesIsLinked) {
  struct Case {
    uint8_t old_type;
    uint8_t target;
    bool old_file_goes;
    Carry carry;
  } cases[] = {
      {0, 1, true, Carry::link},   {1, 0, true, Carry::link},
      {0, 1, false, Carry::write},  // shared with another base, or named by two messages
      {1, 0, false, Carry::write},
      {2, 0, true, Carry::write},  {2, 1, true, Carry::write},  // from blocks: nothing to link
      {7, 0, true, Carry::write},  {7, 1, true, Carry::write},  // no body: an empty file
      {0, 2, true, Carry::write},  {1, 2, true, Carry::write},  // into blocks
      {0, 0, true, Carry::write},  {1, 1, true, Carry::write},  // stays
  };
  for (const Case& c : cases)
    EXPECT_EQ(packer::body_carry(c.old_type, c.target, c.old_file_goes), c.carry)
        << int(c.old_type) << " -> " << int(c.target) << (c.old_file_goes ? " goes" : " stays");
}

}  // namespace
