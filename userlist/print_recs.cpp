// The printout: the user list read record by record, a sheet per user, the console count.
#include "userlist/print_recs.h"

#include <array>
#include <cstdint>
#include <string>

#include "hostdata/hostdata.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/dos_path.h"
#include "platform/failure.h"
#include "platform/format.h"
#include "platform/guarded_files.h"
#include "platform/program.h"
#include "userlist/user_record.h"
#include "userlist/user_sheet.h"

namespace userlist {
namespace {

// Says why the printout cannot be made; the status to end with.
int fail(std::string_view message, const platform::Failure& failure) {
  platform::console_write(message);
  platform::warn(failure);
  return platform::abnormal_termination();
}

// The user list is opened for reading and writing, without creation, as the BBS's files are: one
// that cannot be written counts as one that cannot be opened. It is only ever read. On failure,
// `failed` says why: the list's name as typed, and the reason taken at the open.
platform::File open_user_list(std::string_view list_name, platform::Failure& failed) {
  auto host = platform::answer_host_path(list_name);
  if (!host) {
    failed = platform::answer_failure_at(list_name, 0);
    platform::set_reason(failed, platform::unresolved_answer_reason(list_name));
    return platform::File();
  }
  platform::File userfile = platform::open_host_file(*host, platform::Access::read_write);
  if (!userfile.is_open()) {
    const int err = userfile.failure().error;
    failed = platform::answer_failure_at(list_name, err);
    platform::set_reason(failed, platform::host_open_failure_reason(*host, err));
  }
  return userfile;
}

// The files the printout may not be written over: the user list, CONFIG.DAT, the user list's
// directory (the data directory, unless it is the current directory or above it, where the
// printout itself goes), and the data and message directories that CONFIG.DAT names when it is
// in the current directory (drosti needs nothing else from it).
void guard_bbs_files(const platform::File& userfile, std::string_view list_name) {
  platform::guard_open_file(userfile, list_name);
  platform::guard_file("CONFIG.DAT");
  hostdata::HostConfig cfg;
  platform::Failure failed;
  if (hostdata::load_config(cfg, failed)) hostdata::guard_bbs_files(cfg);
  auto host = platform::answer_host_path(list_name);
  const size_t slash = host ? host->find_last_of('/') : std::string::npos;
  if (slash == std::string::npos) return;
  std::string directory = host->substr(0, slash + 1);
  const size_t end = list_name.find_last_of("\\/");
  std::string_view name = end == std::string_view::npos ? directory : list_name.substr(0, end + 1);
  if (!platform::holds_current_directory(directory))
    platform::guard_host_directory(directory, name, "data directory");
}

void show_count(std::string_view text) { platform::console_write(text); }

}  // namespace

platform::Failed print_users(platform::File& userfile, std::string_view list_name,
                             platform::TextOutput& fileout, void (*show)(std::string_view)) {
  const uint64_t users = user_count(userfile.length());
  std::array<uint8_t, kUserRecordSize> user;
  bool sheet_printed = false;
  for (uint64_t i = 1; i <= users; ++i) {
    const int64_t n = userfile.read_at(static_cast<int64_t>(i * kUserRecordSize), user);
    if (n < 0) return platform::answer_failure_at(list_name, userfile.failure().error);
    // A record that does not come back whole (the list grew shorter) is passed over.
    if (n != static_cast<int64_t>(user.size())) continue;
    show(platform::format("\rPrinting user #%llu of %llu", static_cast<unsigned long long>(i),
                          static_cast<unsigned long long>(users)));
    // The separator goes between sheets: after the first one printed, whatever its number.
    if (sheet_printed) fileout.put(kSeparator);
    fileout.put(user_sheet(user, i));
    sheet_printed = true;
  }
  fileout.put(kSeparator);
  return std::nullopt;
}

int print_recs(std::string_view list_name, std::string_view output_name) {
  platform::Failure failed;
  platform::File userfile = open_user_list(list_name, failed);
  if (!userfile.is_open())
    return fail("\nCould not open user list " + std::string(list_name) + "\n", failed);
  guard_bbs_files(userfile, list_name);
  platform::TextOutput fileout = platform::open_text_output(output_name);
  if (!fileout.is_open())
    return fail("Can't access printer or can't open file!\n ", *fileout.failure());
  const platform::Failed unread = print_users(userfile, list_name, fileout, show_count);
  userfile.close();
  const bool closed = fileout.close();
  if (unread) {
    // The printout stops at the record that could not be read: what it holds so far stays.
    platform::warn(*unread);
    if (!closed) platform::warn(*fileout.failure());
    return 1;
  }
  if (closed) return 0;
  platform::warn(*fileout.failure());
  return 255;
}

}  // namespace userlist
