// The `ornival --check` run: CONFIG.DAT and SUBS.DAT read, the board locked, every base checked
// and its line printed, then the message directory (see check_run.h).
#include "packer/check/check_run.h"

#include <string>
#include <vector>

#include "hostdata/hostdata.h"
#include "packer/check/board_check.h"
#include "packer/board_lock.h"
#include "packer/pack_points.h"
#include "packer/run_notes.h"
#include "platform/console.h"
#include "platform/diagnostics.h"
#include "platform/format.h"

namespace packer {

namespace {

// The line on standard output, then each problem's on standard error.
void print(const std::string& label, const std::vector<std::string>& problems) {
  std::string line = label + ": ";
  line += problems.empty() ? std::string("ok")
                           : platform::format("%zu problems", problems.size());
  line += '\n';
  platform::console_write(line);
  write_notes();
}

}  // namespace

int run_check() {
  clear_notes();
  hostdata::HostConfig syscfg;
  hostdata::Table subboards;
  platform::Failure failed;
  if (!hostdata::load_config(syscfg, failed, hostdata::Opening::read_only) ||
      !hostdata::load_subboards(syscfg, subboards, failed, hostdata::kEveryRecord,
                                hostdata::Opening::read_only)) {
    note_run(NoteKind::stopped, platform::failure_text(failed));
    write_notes();
    return 1;
  }
  reached(PackPoint::lock, 0);
  // The screen is never started: the lock's status text stays off it, its note is what is told.
  BoardLock lock;
  LockRefusal refused;
  if (!lock_board(lock, refused)) {
    note_run(NoteKind::stopped, refused.line);
    write_notes();
    return 1;
  }
  reached(PackPoint::locked, 0);

  BoardCheck check;
  start_check(check, syscfg, subboards);
  bool found = false;
  for (size_t b = 0; b < subboards.count; ++b) {
    std::span<const uint8_t> sub = subboards.record(b);
    std::string_view name = hostdata::sub_name(sub), stem = hostdata::sub_file_name(sub);
    std::vector<std::string> problems = check_base(check, b);
    for (const std::string& problem : problems) note_base(NoteKind::found, b, name, stem, problem);
    print(base_label(b, name, stem), problems);
    found = found || !problems.empty();
  }
  std::vector<std::string> problems = check_message_directory(check);
  if (!problems.empty()) {
    for (const std::string& problem : problems) note_run(NoteKind::found, problem);
    print("board", problems);
    found = true;
  }
  // Whether the lines got to standard output is the program's end's to tell (console.h).
  return found ? kStatusProblemsFound : 0;
}

}  // namespace packer
