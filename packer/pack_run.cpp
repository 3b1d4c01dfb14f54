// The packer run: the start screen, CONFIG.DAT and SUBS.DAT, the bases whose last pack was cut off
// (undone or finished from their journals), every base in turn, and the end of the run (normal or
// at an error stop) on the status screen.
#include "packer/pack_run.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "packer/pack_base.h"
#include "packer/pack_recovery.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "platform/diagnostics.h"
#include "platform/format.h"

namespace packer {

namespace {

// The screen is closed first, so that on a terminal the notes come out below the panel.
int end_run(int status) {
  flush_screen();
  finish_screen();
  if (status == 0 && run_left_something()) status = kStatusLeftAsItWas;
  write_notes();
  return status;
}

int stop_run(const std::string& status, const char* action) {
  show_centred(kStatusRow, status);
  show_centred(kActionRow, action);
  return end_run(1);
}

}  // namespace

int run_packer() {
  clear_notes();
  draw_start_screen();
  flush_screen();
  PackRun run;
  std::string failed;
  if (!hostdata::load_config(run.syscfg, failed) ||
      !hostdata::load_subboards(run.syscfg, run.subboards, failed)) {
    note_run(NoteKind::stopped, platform::describe_path(failed) + ": " + std::strerror(errno));
    return stop_run(platform::format("%s NOT FOUND.", failed.c_str()), "Terminating Program");
  }
  run.index.reset(new (std::nothrow) MessageIndex);
  if (!run.index) {
    note_run(NoteKind::stopped, "Not enough memory");
    return stop_run("Not enough memory", "Terminating Program");
  }
  run.store.message_directory = hostdata::message_directory(run.syscfg);
  run.store.totals = &run.totals;
  if (!recover_interrupted_packs(run)) return end_run(1);
  // What every base's pack must know of the others, once the board is whole again.
  run.shared = read_shared_bodies(run.syscfg, run.subboards);
  run.clashes = find_name_clashes(run.syscfg, run.subboards);
  run.totals = PackTotals{};
  for (size_t b = 0; b < run.subboards.count; ++b)
    if (process_base(run, b) == BaseOutcome::stopped) return end_run(1);
  show_centred(kStatusRow, "DONE");
  close_screen();
  return end_run(0);
}

}  // namespace packer
