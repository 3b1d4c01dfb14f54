// One user's statistics sheet in the printout, and the separator line between sheets.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace userlist {

// 75 characters: hyphens and equals signs alternating, a hyphen at each end.
inline constexpr std::string_view kSeparator =
    "-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\n";

// What stands in the password's place on every sheet; the password itself is never printed.
inline constexpr std::string_view kPasswordMask = "********";

// The sheet of user number `number` from its 936-byte record, lines ending in "\n". None of the
// password's bytes reach it, even through a string that runs on without its NUL.
std::string user_sheet(std::span<const uint8_t> user, uint64_t number);

}  // namespace userlist
