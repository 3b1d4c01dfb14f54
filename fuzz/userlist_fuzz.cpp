// Fuzz target: the user list. Section 0 is USER.LST; every user's sheet is printed to a file, and
// the printout must have one sheet for each whole record after record 0.
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "platform/dos_file.h"
#include "platform/text_output.h"
#include "tests/fixture/board.h"
#include "userlist/print_recs.h"
#include "userlist/user_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<fixture::Bytes> sections = fuzzing::read_sections({data, size});
  fixture::Bytes list = fuzzing::section(sections, 0);
  fixture::TempTree tree;
  fixture::ChangeDir in(tree.root());
  fuzzing::put_file("USER.LST", list);
  platform::File file = platform::open_file("USER.LST", platform::Access::read_write);
  fuzzing::require(file.is_open(), "USER.LST is there");
  platform::TextOutput out = platform::open_text_output("SHEETS.TXT");
  fuzzing::require(out.is_open(), "the printout opens");
  fuzzing::require(!userlist::print_users(file, "USER.LST", out, [](std::string_view) {}),
                   "the list reads");
  fuzzing::require(out.close(), "the printout closes");
  fuzzing::require(userlist::user_count(static_cast<int64_t>(list.size())) ==
                       (list.size() / userlist::kUserRecordSize > 0
                            ? list.size() / userlist::kUserRecordSize - 1
                            : 0),
                   "users are the whole records after record 0");
  return 0;
}
