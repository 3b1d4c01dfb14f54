// The packer run: the start screen, CONFIG.DAT and SUBS.DAT, the board lock, the bases whose last
// pack was cut off (undone or finished from their journals), every base in turn, and the end of
// the run (normal, at an error stop, or on a stop signal) on the status screen.
#include "packer/pack_run.h"

#include <new>
#include <string>

#include "packer/board_lock.h"
#include "packer/pack_context.h"
#include "packer/pack_group.h"
#include "packer/pack_points.h"
#include "packer/journal/pack_recovery.h"
#include "packer/run_account.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "platform/board_view.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_owner.h"
#include "platform/format.h"
#include "platform/stop_signals.h"

namespace packer {

namespace {

constexpr const char* kJournalNotRemoved = "Error removing pack journal";

// A journal removed before the end of the run goes to the disk, by one sync (never made again: a
// failed sync is final); a failure of that is told (the base is whole either way: a journal that
// comes back is one the next run finishes once more, changing nothing). Its failure, when it
// failed.
platform::Failed journal_removals_on_disk(PackRun& run) {
  if (!run.journal_removal_unsynced) return {};
  std::string_view directory = hostdata::data_directory(run.syscfg);
  platform::Failed not_synced = platform::sync_directory(directory);
  if (!not_synced) {
    run.journal_removal_unsynced = false;
    return {};
  }
  note_run(NoteKind::stopped,
           std::string(kJournalNotRemoved) + ": " + platform::failure_text(*not_synced));
  return not_synced;
}

// The screen is closed first, so that on a terminal the notes come out below the panel. A dry
// run's view of the board (platform/board_view.h) goes with the run.
int end_run(int status) {
  platform::clear_view();
  flush_screen();
  finish_screen();
  if (status == 0 && run_left_something()) status = kStatusLeftAsItWas;
  write_account();
  write_notes();
  return status;
}

int stop_run(const std::string& status, const char* action) {
  show_centred(kStatusRow, status);
  show_centred(kActionRow, action);
  return end_run(1);
}

// A stop signal came: no base from `next` on is started, and the screen is closed as at the end
// of a run. The status is 128 + the signal's number.
int interrupted_run(PackRun& run, size_t next, size_t bases) {
  journal_removals_on_disk(run);
  int sig = platform::stop_signal();
  show_centred(kStatusRow, "Interrupted");
  show_centred(kActionRow, "Terminating Program");
  close_screen();
  std::string what = platform::format("interrupted by %s", platform::stop_signal_name(sig));
  if (next < bases)
    what += platform::format("; bases %u to %u are not packed", static_cast<unsigned>(next + 1),
                             static_cast<unsigned>(bases));
  note_run(NoteKind::stopped, what);
  return end_run(128 + sig);
}

}  // namespace

bool recover_interrupted_packs(PackRun& run) {
  for (size_t b = 0; b < run.subboards.count; ++b) {
    Recovery recovery = recover_interrupted_pack(run, b);
    if (recovery.outcome == Recovery::none) continue;
    std::span<const uint8_t> sub = run.subboards.record(b);
    std::string_view name = hostdata::sub_name(sub), stem = hostdata::sub_file_name(sub);
    if (recovery.outcome == Recovery::stopped) {
      show_centred(kStatusRow, recovery.status);
      show_stop_detail(recovery.cause ? failure_detail(*recovery.cause) : recovery.detail);
      show_centred(kActionRow, "Terminating Program");
      note_base(NoteKind::stopped, b, name, stem, recovery.line);
      flush_screen();
      return false;
    }
    show_centred(kStatusRow,
                 platform::format("Base %u: %s", static_cast<unsigned>(b + 1), recovery.what));
    note_base(NoteKind::recovered, b, name, stem, recovery.what);
    flush_screen();
  }
  return true;
}

int run_packer(const PackOptions& options) {
  clear_notes();
  platform::learn_umask();  // alone: no helper thread creates files yet
  start_account(options.verbose || options.dry_run);
  draw_start_screen();
  flush_screen();
  PackRun run;
  platform::Failure failed;
  if (!hostdata::load_config(run.syscfg, failed) ||
      !hostdata::load_subboards(run.syscfg, run.subboards, failed, hostdata::kEveryRecord)) {
    note_run(NoteKind::stopped, platform::failure_text(failed));
    return stop_run(platform::format("%s NOT FOUND.", platform::shown_name(failed.file).c_str()),
                    "Terminating Program");
  }
  reached(PackPoint::lock, 0);
  BoardLock lock;
  LockRefusal refused;
  if (!lock_board(lock, refused)) {
    note_run(NoteKind::stopped, refused.line);
    return stop_run(refused.status, "Terminating Program");
  }
  // Under the lock the directory listings are trusted once checked, to the end of the run
  // (platform/dos_path.h), so that a pack looks at each directory once: the lock lets one run at a
  // time pack the board, and the BBS is down while one does, so nothing but this run changes the
  // board's directories meanwhile (a base changed under it all the same is found by its own files,
  // not by the listings). The trust ends, and every listing is dropped, before the lock goes.
  platform::TrustedListings trusted_listings;
  reached(PackPoint::locked, 0);
  run.index.reset(new (std::nothrow) MessageIndex);
  if (!run.index) {
    note_run(NoteKind::stopped, "Not enough memory");
    return stop_run("Not enough memory", "Terminating Program");
  }
  run.store = MessageStore(std::string(hostdata::message_directory(run.syscfg)));
  run.dry_run = options.dry_run;
  if (run.dry_run) run.store.write_nothing();
  // A dry run says what the recovery does, and sees the board as it leaves it, writing nothing.
  if (!recover_interrupted_packs(run)) {
    journal_removals_on_disk(run);
    return end_run(1);
  }
  // What every base's pack must know of the others, once the board is whole again (the board's
  // type 0 body files are read when a base first asks for them: board_bodies).
  run.clashes = find_name_clashes(run.syscfg, run.subboards);
  run.totals = PackTotals{};
  const size_t bases = run.subboards.count;
  for (size_t b = 0; b < bases;) {
    if (platform::stop_signal() != 0) {
      reached(PackPoint::stopping, b);
      return interrupted_run(run, b, bases);
    }
    size_t next = b;
    BaseOutcome outcome = pack_group(run, b, next);  // reaches `stopping` itself when interrupted
    if (outcome == BaseOutcome::stopped) {
      journal_removals_on_disk(run);
      return end_run(1);
    }
    if (outcome == BaseOutcome::interrupted) return interrupted_run(run, next, bases);
    b = next;
  }
  if (platform::stop_signal() != 0) {
    reached(PackPoint::stopping, bases);
    return interrupted_run(run, bases, bases);
  }
  // The last base's journal removal goes to the disk before the run says it is done.
  if (platform::Failed failed = journal_removals_on_disk(run)) {
    show_stop_detail(failure_detail(*failed));
    return stop_run(kJournalNotRemoved, "Terminating program");
  }
  show_centred(kStatusRow, run.dry_run ? "DONE (dry run: nothing written)" : "DONE");
  close_screen();
  return end_run(0);
}

}  // namespace packer
