// The user sheet and the user count, in-process: computer type names for every byte, strings that
// run on without their NUL, and counts of lists of any length.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/fixture/board.h"
#include "userlist/user_record.h"
#include "userlist/user_sheet.h"

using fixture::Bytes;

namespace {

std::string line_starting(const std::string& sheet, const std::string& head) {
  size_t at = sheet.find("\n" + head);
  if (at == std::string::npos) return "(no line " + head + ")";
  size_t end = sheet.find('\n', at + 1);
  return sheet.substr(at + 1, end - at - 1);
}

TEST(UserSheet, EveryComputerTypeByteHasAName) {
  const char* names[10] = {"IBM PC (8088)", "IBM AT (80286)", "386 System", "IBM PS/2",
                           "Apple 2",       "Apple Mac",      "Commodore Amiga", "Commodore",
                           "Atari",         "Other"};
  for (int type = 0; type <= 255; ++type) {
    fixture::User u{.sex = 'F', .computer_type = static_cast<uint8_t>(type)};
    std::string name = type < 10 ? names[type] : "Other";
    std::string expected =
        "Computer type: " + name + std::string(17 - name.size(), ' ') + "       Sex:  F";
    EXPECT_EQ(line_starting(userlist::user_sheet(fixture::user_record(u), 1), "Computer type"),
              expected)
        << "type " << type;
  }
}

// A record with no NUL anywhere: each string runs on to the end of the record and no further,
// except that none runs into the password, which never reaches the sheet.
TEST(UserSheet, StringsWithoutNulStopAtTheRecordEndAndNeverCarryThePassword) {
  Bytes rec(userlist::kUserRecordSize, 'A');
  for (size_t i = 72; i < 99; ++i) rec[i] = 'P';
  std::string sheet = userlist::user_sheet(rec, 7);
  EXPECT_EQ(std::count(sheet.begin(), sheet.end(), 'P'), 3) << "only in Phone, Posts, Password";
  auto a = [](size_t n) { return std::string(n, 'A'); };
  EXPECT_EQ(line_starting(sheet, "Handle"),
            "Handle : " + a(72) + "  Name: " + a(41));
  EXPECT_EQ(line_starting(sheet, "Address"), "Address: " + a(936 - 383));
  EXPECT_EQ(line_starting(sheet, "City"), "City   : " + a(936 - 414));
  EXPECT_EQ(line_starting(sheet, "Zip"), "Zip    : " + a(936 - 445));
  EXPECT_EQ(line_starting(sheet, "Phone"),
            "Phone  : " + a(13) + "    Posts  : 16705  Email    : 16705  FeedBacks: 16705");
  EXPECT_EQ(line_starting(sheet, "Birthday"),
            "Birthday:  65/65/65      Age    :  65  Password : ********");
  EXPECT_EQ(line_starting(sheet, "Computer"),
            "Computer type: Other                   Sex:  A");
  EXPECT_EQ(line_starting(sheet, "User Note"), "User Note: " + a(936 - 99));
}

TEST(UserCount, WholeRecordsLessRecordZeroWithoutWrapping) {
  const struct {
    int64_t length;
    uint64_t users;
  } cases[] = {
      {-1, 0},          {0, 0},           {935, 0},        {936, 0},
      {937, 0},         {2 * 936 - 1, 0}, {2 * 936, 1},    {3 * 936, 2},
      {3 * 936 + 935, 2}, {936LL * 65537, 65536}, {936LL * 65538 + 1, 65537},
  };
  for (const auto& c : cases)
    EXPECT_EQ(userlist::user_count(c.length), c.users) << "length " << c.length;
}

}  // namespace
