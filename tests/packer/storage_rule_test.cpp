// The storage rule of a base's pack, case by case: every pair of old and target storage types
// (a body with no storage type among them), with the new name free and taken.
#include <gtest/gtest.h>

#include "packer/storage_rule.h"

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

}  // namespace
