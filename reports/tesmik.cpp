// tesmik: for each access-restriction letter A..P and for "none", every message base, chain,
// text-file section and transfer directory whose mask is exactly that letter's.
#include "reports/tesmik.h"

#include "platform/endian.h"
#include "platform/format.h"
#include "reports/report_frame.h"

namespace reports {

using namespace hostdata;
using platform::format;
using platform::read16le;
using platform::read8;
using platform::read_cstring;

namespace {

// Three of the four section headings end with this rule; the games heading has a shorter one of
// its own.
const char* const kRule56 = "--------------------------------------------------------\n";

// One section of a group: its heading, then a line for every record of `t` whose mask (the 16-bit
// word at `mask_at`) is `mask`.
template <typename Line>
void section(std::string& out, const std::string& heading, const Table& t, size_t mask_at,
             uint16_t mask, Line line) {
  out += heading;
  int n = 0;
  for (size_t i = 0; i < t.count; ++i) {
    auto rec = t.record(i);
    // The whole mask must match, so this is no bit test. A record with mask 0x0003 (A and B) is
    // listed under neither A nor B, and not under "none" either, which takes mask 0.
    if (read16le(rec, mask_at) != mask) continue;
    // The number counts the matches of this section from 1 and is not the record's place in its
    // file: if the fourth and ninth records match, they are printed as 1 and 2.
    out += line(++n, rec);
  }
  if (n == 0) out += "none\n";
  out += "\n\n";
}

// The copy gives `%s` the terminating NUL that a field running to the record's end does not have.
std::string str(std::span<const uint8_t> rec, size_t off) {
  return std::string(read_cstring(rec, off));
}

}  // namespace

std::string tesmik_report(const HostConfig& config, const TesmikTables& t) {
  std::string out =
      format("\nComplete AR Listing for %s\n\n", std::string(system_name(config)).c_str());
  // Passes 0 to 15 are the letters A to P, and pass 16 is "none".
  for (int i = 0; i < 17; ++i) {
    const std::string label = i < 16 ? std::string(1, static_cast<char>('A' + i)) : "none";
    // The letter's position is its bit: C is pass 2, so its mask is 1 << 2 = 4.
    const uint16_t mask = i < 16 ? static_cast<uint16_t>(1u << i) : 0;
    // Points into `label`, which lives until the end of this pass.
    const char* letter = label.c_str();
    out += format("Listing for AR: %s\n", letter);
    out += "-----------------------\n";
    section(out,
            format("Message Bases with AR : %s\n", letter) + "Base  ReadSL  PostSL  Age  Name\n" +
                kRule56,
            t.subs, kSubAr, mask, [](int n, std::span<const uint8_t> r) {
              return format(" %2d     %3d     %3d   %2d    %-50s\n", n, sub_read_sl(r),
                            sub_post_sl(r), sub_min_age(r), std::string(sub_name(r)).c_str());
            });
    section(out,
            format("Games with AR : %s\n", letter) +
                "Game  SL   Name\n-------------------------------\n",
            t.chains, kChainAr, mask, [](int n, std::span<const uint8_t> r) {
              return format(" %2d   %3d  %-65s\n", n, read8(r, kChainSl),
                            str(r, kChainDescription).c_str());
            });
    section(out,
            format("Gfile Sections with AR : %s\n", letter) + "Base  SL   Age  Name\n" + kRule56,
            t.gfiles, kGfileAr, mask, [](int n, std::span<const uint8_t> r) {
              return format(" %2d   %3d  %2d    %-50s\n", n, read8(r, kGfileSl),
                            read8(r, kGfileMinAge), str(r, kGfileName).c_str());
            });
    section(
        out,
        format("Transfer Directories with DAR : %s\n", letter) + "Dir  DSL  Age  Name\n" + kRule56,
        t.dirs, kDirDar, mask, [](int n, std::span<const uint8_t> r) {
          return format(" %2d  %3d  %2d    %-50s\n", n, read8(r, kDirDsl), read8(r, kDirMinAge),
                        str(r, kDirName).c_str());
        });
  }
  return out;
}

int tesmik_main(const std::optional<std::string>& destination) {
  HostConfig config;
  platform::Failure failed;
  // The configuration comes first because it tells where the data directory is.
  if (!load_config(config, failed)) {
    report_not_found(failed, "This program must be run from the main BBS directory");
    return 1;
  }
  TesmikTables t;
  std::string_view data = data_directory(config);
  // The first load that fails ends the chain, so `failed` describes that file, and with several
  // files missing the earliest in this order is the one named.
  if (!load_table(data, "DIRS.DAT", kDirRecordSize, kDirCapacity, t.dirs, failed) ||
      !load_table(data, "SUBS.DAT", kSubRecordSize, kSubCapacity, t.subs, failed) ||
      !load_table(data, "CHAINS.DAT", kChainRecordSize, kChainCapacity, t.chains, failed) ||
      !load_table(data, "GFILE.DAT", kGfileRecordSize, kGfileCapacity, t.gfiles, failed)) {
    report_not_found(failed);
    return 1;
  }
  // The notes wait until all four tables are loaded, so a run that stops on a missing file prints
  // none of them.
  note_records_left_out(t.dirs, kDirCapacity, compose(data, "DIRS.DAT"), "transfer directories");
  note_records_left_out(t.subs, kSubCapacity, compose(data, "SUBS.DAT"), "message bases");
  note_records_left_out(t.chains, kChainCapacity, compose(data, "CHAINS.DAT"), "chains");
  note_records_left_out(t.gfiles, kGfileCapacity, compose(data, "GFILE.DAT"),
                        "text-file sections");
  // This must come before print_report opens the destination, or an answer naming one of the BBS's
  // own files would not be refused.
  guard_bbs_files(config);
  // The report text is an argument, so it is complete in memory before the banner appears or the
  // destination is opened.
  return print_report("Welcome to Tesmik.\n", "Tesmik is program 3 of the four in the suite.\n",
                      tesmik_report(config, t), destination);
}

}  // namespace reports
