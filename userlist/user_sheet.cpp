// The text of one user's sheet, from the fields of the user record.
#include "userlist/user_sheet.h"

#include <algorithm>
#include <array>

#include "platform/endian.h"
#include "platform/format.h"
#include "userlist/user_record.h"

namespace userlist {
namespace {

using platform::format;

std::string field(std::span<const uint8_t> user, size_t off) {
  return std::string(platform::read_cstring(user, off));
}

int word(std::span<const uint8_t> user, size_t off) { return platform::read16le_signed(user, off); }

int byte(std::span<const uint8_t> user, size_t off) { return platform::read8(user, off); }

// The sex column: a space and the sex character, a string that a NUL character ends.
std::string sex_column(std::span<const uint8_t> user) {
  std::string s = " ";
  if (char sex = static_cast<char>(platform::read8(user, kSex)); sex != '\0') s += sex;
  return s;
}

// The record without its password: the password's room (up to the note) is cleared, so a string
// that runs on without its NUL stops there instead of carrying the password onto the sheet.
std::array<uint8_t, kUserRecordSize> without_password(std::span<const uint8_t> record) {
  std::array<uint8_t, kUserRecordSize> user{};
  std::copy_n(record.begin(), std::min(record.size(), user.size()), user.begin());
  std::fill(user.begin() + kPassword, user.begin() + kNote, 0);
  return user;
}

}  // namespace

std::string user_sheet(std::span<const uint8_t> record, uint64_t number) {
  const auto user = without_password(record);
  std::string computer(computer_type_name(platform::read8(user, kComputerType)));
  std::string mask(kPasswordMask);
  std::string sheet = format("# %4llu\n", static_cast<unsigned long long>(number));
  sheet += format("Handle : %-30s  Name: %-20s\n", field(user, kHandle).c_str(),
                  field(user, kFullName).c_str());
  sheet += format("Address: %-30s\n", field(user, kStreet).c_str());
  sheet += format("City   : %-30s\n", field(user, kCity).c_str());
  sheet += format("Zip    : %-5s\n", field(user, kZip).c_str());
  sheet += format("Phone  : %s    Posts  : %3d  Email    : %3d  FeedBacks: %5d\n",
                  field(user, kPhone).c_str(), word(user, kPosts), word(user, kEmails),
                  word(user, kFeedbacks));
  sheet += format("Logons : %4d            Uploads: %3d  Downloads: %3d\n", word(user, kLogons),
                  word(user, kUploads), word(user, kDownloads));
  sheet +=
      format("Birthday:  %02d/%02d/%02d      Age    :  %2d  Password : %s\n", byte(user, kBirthday),
             byte(user, kBirthday + 1), byte(user, kBirthday + 2), byte(user, kAge), mask.c_str());
  sheet +=
      format("Computer type: %-17s       Sex: %s\n", computer.c_str(), sex_column(user).c_str());
  sheet += format("User Note: %-40s\n\n", field(user, kNote).c_str());
  return sheet;
}

}  // namespace userlist
