// Loading CONFIG.DAT and the fixed-record tables, and the fields of CONFIG.DAT and SUBS.DAT.
#include "hostdata/hostdata.h"

#include <algorithm>

#include "platform/dos_file.h"
#include "platform/endian.h"
#include "platform/failure.h"
#include "platform/guarded_files.h"

namespace hostdata {

using platform::read16le;
using platform::read8;
using platform::read_cstring;

namespace {

// Both loaders pass the same Opening here and to open_failure, so the access asked for and the
// wording of a failed open stay in step.
platform::Access access_for(Opening opening) {
  return opening == Opening::read_only ? platform::Access::read_only
                                       : platform::Access::read_write;
}

// An open's failure, in the words that fit how it was opened: a file that cannot be opened for
// writing counts as missing, and says so.
platform::Failure open_failure(std::string_view path, int error, Opening opening) {
  return opening == Opening::read_only ? platform::read_failure_at(path, error)
                                       : platform::open_failure_at(path, error);
}

// Where a program is run from: said when CONFIG.DAT is not in the current directory.
const char* const kRunFromMainDirectory =
    " (run it from the BBS's main directory, the one that holds CONFIG.DAT)";

}  // namespace

bool load_config(HostConfig& cfg, platform::Failure& failed, Opening opening) {
  // Clearing first means a file shorter than the record leaves zeros in the unread part, not bytes
  // from an earlier load.
  cfg.bytes.fill(0);
  platform::File f = platform::open_file("CONFIG.DAT", access_for(opening));
  if (!f.is_open()) {
    const int err = f.failure().error;
    failed = open_failure("CONFIG.DAT", err, opening);
    // Only an absent file gets the hint about the directory; an open that fails for another reason
    // keeps its plain reason.
    if (platform::open_found_no_file("CONFIG.DAT", err))
      platform::set_reason(failed, platform::failure_reason(failed) + kRunFromMainDirectory);
    return false;
  }
  // Guarding comes before the read, so the file is guarded even when reading it fails.
  platform::guard_open_file(f, "CONFIG.DAT");
  if (f.read(cfg.bytes) < 0) {
    failed = f.failure();
    // A failed read may already have stored some bytes, so they are wiped and no caller sees half
    // a configuration.
    cfg.bytes.fill(0);
    return false;
  }
  return true;
}

std::string compose(std::string_view directory, std::string_view name) {
  std::string p(directory);
  p += name;
  return p;
}

bool load_table(std::string_view directory, std::string_view name, size_t record_size,
                size_t capacity, Table& table, platform::Failure& failed, Opening opening) {
  std::string path = compose(directory, name);
  // The table is reset before the open, so a failed load leaves no records of an earlier one.
  table.record_size = record_size;
  table.count = 0;
  table.records_in_file = 0;
  table.bytes.clear();
  platform::File f = platform::open_file(path, access_for(opening));
  if (!f.is_open()) {
    failed = open_failure(path, f.failure().error, opening);
    return false;
  }
  platform::guard_open_file(f, path);
  const int64_t length = f.length();
  // A length of zero or below gives no records and never reaches the unsigned cast. The division
  // drops a trailing part: 4427 bytes of 63-byte records make 70.
  const size_t whole = length > 0 ? static_cast<size_t>(length) / record_size : 0;
  // kEveryRecord is the largest size_t, so it must be replaced before the multiplication below,
  // which would otherwise wrap.
  if (capacity == kEveryRecord) capacity = whole;
  // The buffer's size limits the read. It keeps room for the full capacity even when the file is
  // shorter, so loop over count, not over bytes.
  table.bytes.assign(record_size * capacity, 0);
  const int64_t n = f.read(table.bytes);
  if (n < 0) {
    failed = f.failure();
    table.bytes.clear();
    return false;
  }
  table.count = static_cast<size_t>(n) / record_size;
  // With 70 records in the file and a capacity of 64, count is 64 and this is 70, which shows the
  // caller that some were left out. The maximum keeps it from falling below count.
  table.records_in_file = std::max(table.count, whole);
  return true;
}

bool load_subboards(const HostConfig& cfg, Table& subboards, platform::Failure& failed,
                    size_t capacity, Opening opening) {
  return load_table(data_directory(cfg), "SUBS.DAT", kSubRecordSize, capacity, subboards, failed,
                    opening);
}

void guard_bbs_files(const HostConfig& cfg) {
  platform::guard_file("CONFIG.DAT");
  platform::guard_directory(data_directory(cfg), "data directory");
  platform::guard_directory(message_directory(cfg), "message directory");
}

std::string_view message_directory(const HostConfig& cfg) {
  return read_cstring(cfg.bytes, kCfgMessageDirectory);
}
std::string_view data_directory(const HostConfig& cfg) {
  return read_cstring(cfg.bytes, kCfgDataDirectory);
}
std::string_view system_name(const HostConfig& cfg) {
  return read_cstring(cfg.bytes, kCfgSystemName);
}

std::string_view sub_name(std::span<const uint8_t> sub) { return read_cstring(sub, kSubName); }
std::string_view sub_file_name(std::span<const uint8_t> sub) {
  // The end bound matters for a ten-character name, which fills bytes 41 to 50 with no NUL and
  // would otherwise run into the security level at 51.
  return read_cstring(sub, kSubFileName, kSubFileNameEnd);
}
uint8_t sub_read_sl(std::span<const uint8_t> sub) { return read8(sub, kSubReadSl); }
uint8_t sub_post_sl(std::span<const uint8_t> sub) { return read8(sub, kSubPostSl); }
uint8_t sub_min_age(std::span<const uint8_t> sub) { return read8(sub, kSubMinAge); }
uint16_t sub_max_msgs(std::span<const uint8_t> sub) { return read16le(sub, kSubMaxMsgs); }
uint16_t sub_ar(std::span<const uint8_t> sub) { return read16le(sub, kSubAr); }
uint16_t sub_storage_type(std::span<const uint8_t> sub) { return read16le(sub, kSubStorageType); }

}  // namespace hostdata
