// USER.LST records: computer type names and the number of users in a list.
#include "userlist/user_record.h"

namespace userlist {

std::string_view computer_type_name(uint8_t type) {
  return type < kComputerTypes.size() ? kComputerTypes[type] : kComputerTypes.back();
}

uint64_t user_count(int64_t length) {
  if (length <= 0) return 0;
  uint64_t records = static_cast<uint64_t>(length) / kUserRecordSize;
  return records > 0 ? records - 1 : 0;
}

}  // namespace userlist
