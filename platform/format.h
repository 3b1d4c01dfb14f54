// printf-style formatting into a std::string, for the programs' fixed report and screen texts.
#pragma once

#include <string>

namespace platform {

[[gnu::format(printf, 1, 2)]] std::string format(const char* fmt, ...);

}  // namespace platform
