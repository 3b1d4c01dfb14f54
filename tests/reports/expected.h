// Expected report texts, written out from the report layouts for the end-to-end tests.
#pragma once

#include <string>

namespace expected {

inline const std::string kBanner =
    "Please enter the name of the file\n"
    "you wish to send this report to. Hit Return for printer.\n"
    "?";

inline const std::string kRule56 = std::string(56, '-') + "\n";

}  // namespace expected
