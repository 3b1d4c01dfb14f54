// halmeck: the message base report, one line per base of SUBS.DAT.
#pragma once

#include <optional>
#include <string>

#include "hostdata/hostdata.h"

namespace reports {

// The letter shown for an AR mask: that of its highest set bit, or "" for no restriction.
std::string ar_letter(uint16_t mask);

// The report text between the destination's opening and its form feed.
std::string halmeck_report(const hostdata::HostConfig& config, const hostdata::Table& subboards);

// The whole program, with the report's destination when the command line gave it; returns its
// exit status.
int halmeck_main(const std::optional<std::string>& destination);

}  // namespace reports
