// USER.LST, the BBS's user list: the layout of its 936-byte user record (the fields the printout
// shows), the number of users a list holds, and the names of the computer types.
//
// USER.LST is an array of user records, little-endian. Record 0 is not a user; users are records
// 1..R. A trailing partial record is not a user either.
//
//   offset  room  field
//        0    31  handle, the user's name on the BBS (string)
//       31    28  full name (string)
//       59    13  phone number (string)
//       72    27  password (string; never shown)
//       99   284  user note (string)
//      383    31  street address (string)
//      414    31  city (string)
//      445    37  zip code (string)
//      482     1  sex, one character
//      484     1  age, unsigned byte
//      486     1  computer type, unsigned byte: an index into the computer type names
//      536     2  number of posts, 16-bit word (shown signed)
//      538     2  e-mails sent, 16-bit word (shown signed)
//      540     2  feedback messages, 16-bit word (shown signed)
//      554     2  uploads, 16-bit word (shown signed)
//      556     2  downloads, 16-bit word (shown signed)
//      560     2  logons, 16-bit word (shown signed)
//      892     1  birthday, first number, unsigned byte
//      893     1  birthday, second number, unsigned byte
//      894     1  birthday, third number, unsigned byte
//
// Strings are NUL-terminated; "room" is the space up to the next field. A string without a NUL
// runs on to the end of the record and no further; for the printout the password's room reads as
// NULs, so no string runs into it. The other bytes are not interpreted.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace userlist {

inline constexpr size_t kUserRecordSize = 936;

inline constexpr size_t kHandle = 0;
inline constexpr size_t kFullName = 31;
inline constexpr size_t kPhone = 59;
inline constexpr size_t kPassword = 72;
inline constexpr size_t kNote = 99;
inline constexpr size_t kStreet = 383;
inline constexpr size_t kCity = 414;
inline constexpr size_t kZip = 445;
inline constexpr size_t kSex = 482;
inline constexpr size_t kAge = 484;
inline constexpr size_t kComputerType = 486;
inline constexpr size_t kPosts = 536;
inline constexpr size_t kEmails = 538;
inline constexpr size_t kFeedbacks = 540;
inline constexpr size_t kUploads = 554;
inline constexpr size_t kDownloads = 556;
inline constexpr size_t kLogons = 560;
inline constexpr size_t kBirthday = 892;  // three bytes, in record order

// The names of the computer types 0..9.
inline constexpr std::array<std::string_view, 10> kComputerTypes = {
    "IBM PC (8088)", "IBM AT (80286)", "386 System",      "IBM PS/2",  "Apple 2",
    "Apple Mac",     "Commodore Amiga", "Commodore",      "Atari",     "Other",
};

// The name of a computer type; a type beyond the table is "Other", the table's own catch-all.
std::string_view computer_type_name(uint8_t type);

// The number of users in a user list of `length` bytes: its whole records less record 0. Counted
// wide, so a list of more than 65535 records does not wrap.
uint64_t user_count(int64_t length);

}  // namespace userlist
