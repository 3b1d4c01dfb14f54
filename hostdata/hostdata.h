// The BBS's configuration file CONFIG.DAT and its fixed-record tables (SUBS.DAT and the others in
// the data directory). This library reads them and prints nothing: failures come back to the
// caller with the name it tried and the reason, for the caller to word.
//
// CONFIG.DAT (HostConfig), read from the current directory, 5660 bytes, zero-filled when short:
//   offset  width                meaning
//       42  string, NUL-ended    message directory: prefix of message bodies and data files
//      204  string, NUL-ended    data directory: prefix of SUBS.DAT, DIRS.DAT, ... and *.SUB
//      772  string, NUL-ended    system (board) name
// Strings without a NUL end at the record's end. No other byte is interpreted.
//
// SUBS.DAT (SubBoardRecord), 63 bytes a record, one per message base (the reports take at most
// 64, the packer every one):
//   offset  width                meaning
//        0  string, NUL-ended    base name (up to 40 characters + NUL)
//       41  string, NUL-ended    base file name (the stem of the base's files), ends before 51
//       51  byte                 read security level
//       52  byte                 post security level
//       54  byte                 minimum age
//       55  16-bit word          maximum number of messages the packer keeps
//       57  16-bit word          access-restriction mask: bit n is the letter 'A' + n
//       59  16-bit word          storage type wanted for the base's messages (0, 1, 2)
//
// Host file names are a directory prefix (which already ends in a backslash) followed directly by
// the rest of the name; no separator is added.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/failure.h"

namespace hostdata {

inline constexpr size_t kConfigSize = 5660;
inline constexpr size_t kCfgMessageDirectory = 42;
inline constexpr size_t kCfgDataDirectory = 204;
inline constexpr size_t kCfgSystemName = 772;

inline constexpr size_t kSubRecordSize = 63;
inline constexpr size_t kSubCapacity = 64;
inline constexpr size_t kSubName = 0;
inline constexpr size_t kSubFileName = 41;
inline constexpr size_t kSubFileNameEnd = 51;
inline constexpr size_t kSubReadSl = 51;
inline constexpr size_t kSubPostSl = 52;
inline constexpr size_t kSubMinAge = 54;
inline constexpr size_t kSubMaxMsgs = 55;
inline constexpr size_t kSubAr = 57;
inline constexpr size_t kSubStorageType = 59;

struct HostConfig {
  std::array<uint8_t, kConfigSize> bytes{};
};

// A fixed-record table as loaded: whole records only, never more than its capacity.
struct Table {
  std::vector<uint8_t> bytes;
  size_t record_size = 0;
  size_t count = 0;
  size_t records_in_file = 0;  // the whole records the file holds, loaded or not

  std::span<const uint8_t> record(size_t i) const {
    return std::span<const uint8_t>(bytes).subspan(i * record_size, record_size);
  }
};

// The loads open their files for reading and writing, without creation: a file that cannot be
// opened for writing counts as missing. A load fails when its file cannot be opened or when its
// read fails (a short or empty file is no failure: the whole records it holds, possibly none, and
// CONFIG.DAT's unread part zero). On failure `failed` is the failure of that call, taken right
// after it (platform::open_failure_at, platform::failure_at): the file's DOS path and the reason
// for the line on standard error (platform::warn). Each file loaded is guarded
// (platform/guarded_files.h): no report is written over it. A run that changes nothing (ornival
// --check) opens them for reading only.
enum class Opening { read_write, read_only };

// Reads CONFIG.DAT from the current directory into `cfg`. On failure `failed` is about
// "CONFIG.DAT"; when no CONFIG.DAT is there, its reason says where the programs run: "No such file
// or directory (run it from the BBS's main directory, the one that holds CONFIG.DAT)".
bool load_config(HostConfig& cfg, platform::Failure& failed,
                 Opening opening = Opening::read_write);

// Loads directory + name, at most capacity records of record_size bytes (kEveryRecord: every
// whole record the file holds). On failure `failed` is about the composed path.
inline constexpr size_t kEveryRecord = static_cast<size_t>(-1);
bool load_table(std::string_view directory, std::string_view name, size_t record_size,
                size_t capacity, Table& table, platform::Failure& failed,
                Opening opening = Opening::read_write);

// SUBS.DAT from the configuration's data directory, at most `capacity` records.
bool load_subboards(const HostConfig& cfg, Table& subboards, platform::Failure& failed,
                    size_t capacity = kSubCapacity, Opening opening = Opening::read_write);

// Guards the BBS's files that a report must never be written over: CONFIG.DAT and every file in
// the trees of the data and message directories.
void guard_bbs_files(const HostConfig& cfg);

// Directory prefix + name, as every host file name is composed.
std::string compose(std::string_view directory, std::string_view name);

std::string_view message_directory(const HostConfig& cfg);
std::string_view data_directory(const HostConfig& cfg);
std::string_view system_name(const HostConfig& cfg);

std::string_view sub_name(std::span<const uint8_t> sub);
std::string_view sub_file_name(std::span<const uint8_t> sub);
uint8_t sub_read_sl(std::span<const uint8_t> sub);
uint8_t sub_post_sl(std::span<const uint8_t> sub);
uint8_t sub_min_age(std::span<const uint8_t> sub);
uint16_t sub_max_msgs(std::span<const uint8_t> sub);
uint16_t sub_ar(std::span<const uint8_t> sub);
uint16_t sub_storage_type(std::span<const uint8_t> sub);

}  // namespace hostdata
