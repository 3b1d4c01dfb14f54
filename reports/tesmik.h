// tesmik: the access-restriction report. Owns the layouts of DIRS.DAT, CHAINS.DAT and GFILE.DAT,
// all fixed-record tables in the data directory:
//
// DIRS.DAT (DirRecord), 141 bytes, at most 64:   0 name; 131 download SL; 132 minimum age;
//                                                133 16-bit download AR mask (DAR)
// CHAINS.DAT (ChainRecord), 166 bytes, at most 50: 81 description; 162 SL; 164 16-bit AR mask
// GFILE.DAT (GfileSectionRecord), 56 bytes, at most 32: 0 name; 50 SL; 51 minimum age;
//                                                54 16-bit AR mask
// Strings are NUL-terminated, or end at the record's end.
#pragma once

#include <optional>
#include <string>

#include "hostdata/hostdata.h"

namespace reports {

inline constexpr size_t kDirRecordSize = 141, kDirCapacity = 64;
inline constexpr size_t kDirName = 0, kDirDsl = 131, kDirMinAge = 132, kDirDar = 133;
inline constexpr size_t kChainRecordSize = 166, kChainCapacity = 50;
inline constexpr size_t kChainDescription = 81, kChainSl = 162, kChainAr = 164;
inline constexpr size_t kGfileRecordSize = 56, kGfileCapacity = 32;
inline constexpr size_t kGfileName = 0, kGfileSl = 50, kGfileMinAge = 51, kGfileAr = 54;

struct TesmikTables {
  hostdata::Table dirs, subs, chains, gfiles;  // DIRS.DAT, SUBS.DAT, CHAINS.DAT, GFILE.DAT
};

// The report text between the destination's opening and its form feed.
std::string tesmik_report(const hostdata::HostConfig& config, const TesmikTables& t);

// The whole program, with the report's destination when the command line gave it; returns its
// exit status.
int tesmik_main(const std::optional<std::string>& destination);

}  // namespace reports
