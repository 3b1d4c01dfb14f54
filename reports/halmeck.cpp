// halmeck: loads CONFIG.DAT and SUBS.DAT and lists every message base's security levels,
// access-restriction letter, name, minimum age and message limit.
#include "reports/halmeck.h"

#include "platform/format.h"
#include "reports/report_frame.h"

namespace reports {

using namespace hostdata;

// Builds the message base table from loaded records and runs the program around it. halmeck_main()
// loads the configuration, then the bases, and passes the text of halmeck_report() to
// print_report(); ar_letter() fills the AR column.
std::string ar_letter(uint16_t mask) {
  std::string letter;
  // Each set bit overwrites the letter before it, so the highest wins: 0x0005 has bits 0 and 2,
  // giving "A" and then "C".
  for (int n = 0; n < 16; ++n)
    if (mask & (1u << n)) letter = std::string(1, static_cast<char>('A' + n));
  return letter;
}

std::string halmeck_report(const HostConfig& config, const Table& subboards) {
  std::string sysname(system_name(config));
  std::string out = platform::format("Message base listing for %s\n\n", sysname.c_str());
  out += "Base  ReadSL  PostSL AR ";
  out += "Name                                      Age  MaxMsg\n";
  for (size_t i = 0; i < subboards.count; ++i) {
    auto sub = subboards.record(i);
    std::string name(sub_name(sub));
    // Bases are numbered from 1. "%1s" turns an empty AR letter into a blank, which keeps the
    // columns aligned.
    out += platform::format(" %2d    %3d     %3d   %1s  %-40s   %2d   %3d\n",
                            static_cast<int>(i + 1), sub_read_sl(sub), sub_post_sl(sub),
                            ar_letter(sub_ar(sub)).c_str(), name.c_str(), sub_min_age(sub),
                            static_cast<int16_t>(sub_max_msgs(sub)));
  }
  return out;
}

int halmeck_main(const std::optional<std::string>& destination) {
  HostConfig config;
  Table subboards;
  platform::Failure failed;
  // The order matters: the bases are loaded through config, and || stops at the first failure,
  // which `failed` then describes.
  if (!load_config(config, failed) || !load_subboards(config, subboards, failed)) {
    report_not_found(failed);
    return 1;
  }
  note_records_left_out(subboards, kSubCapacity, compose(data_directory(config), "SUBS.DAT"),
                        "message bases");
  guard_bbs_files(config);
  return print_report("Welcome to Halmeck.\n", "Halmeck is program 2 of the four in the suite.\n",
                      halmeck_report(config, subboards), destination);
}

}  // namespace reports
