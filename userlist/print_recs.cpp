// The printout: the user list read record by record, a sheet per user, the console count.
#include "userlist/print_recs.h"

#include <array>
#include <cstdint>
#include <string>

#include "platform/dos_path.h"
#include "platform/program.h"
#include "userlist/user_record.h"
#include "userlist/user_sheet.h"

namespace userlist {
namespace {

[[noreturn]] void fail(std::string_view message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  platform::abnormal_termination();
}

// The user list is opened for reading and writing, without creation, as the BBS's files are: one
// that cannot be written counts as one that cannot be opened. It is only ever read.
platform::File open_user_list(std::string_view userfile) {
  auto host = platform::answer_host_path(userfile);
  if (!host) return platform::File();
  return platform::open_host_file(*host, platform::Access::read_write);
}

// True when the output answer names the user list itself, which opening the output would empty.
bool names_user_list(const platform::File& list, std::string_view fileout) {
  if (platform::is_printer_name(fileout)) return false;
  auto host = platform::answer_host_path(fileout);
  return host && platform::is_same_file(list, *host);
}

}  // namespace

void print_users(platform::File& list, platform::TextOutput& out, std::FILE* console) {
  const uint64_t users = user_count(list.length());
  std::array<uint8_t, kUserRecordSize> user;
  for (uint64_t i = 1; i <= users; ++i) {
    // A record that does not come back whole (a read error) is passed over.
    if (list.read_at(static_cast<int64_t>(i * kUserRecordSize), user) !=
        static_cast<int64_t>(user.size()))
      continue;
    std::fprintf(console, "\rPrinting user #%llu of %llu", static_cast<unsigned long long>(i),
                 static_cast<unsigned long long>(users));
    std::fflush(console);
    if (i > 1) platform::put_text(out, kSeparator);
    platform::put_text(out, user_sheet(user, i));
  }
  platform::put_text(out, kSeparator);
}

int print_recs(std::string_view userfile, std::string_view fileout) {
  platform::File list = open_user_list(userfile);
  if (!list.is_open()) fail("\nCould not open user list " + std::string(userfile) + "\n");
  platform::TextOutput out;
  if (names_user_list(list, fileout) || !platform::open_text_output(out, fileout))
    fail("Can't access printer or can't open file!\n ");
  print_users(list, out, stdout);
  list.close();
  return platform::close_text_output(out) == 0 ? 0 : 255;
}

}  // namespace userlist
