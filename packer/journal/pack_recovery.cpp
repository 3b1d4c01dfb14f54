// Undoing and finishing a base's pack from its journal, and the start-up pass that does so for
// every base whose pack was cut off (see pack_recovery.h).
#include "packer/journal/pack_recovery.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "packer/journal/journal_check.h"
#include "packer/store/message_index.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_flush.h"
#include "platform/board_view.h"
#include "platform/file_batch.h"
#include "platform/endian.h"
#include "platform/format.h"

namespace packer {

namespace {

// The message directory, and the base's directory when it is there: their entries changed.
platform::FlushList message_directories(const BaseFiles& files) {
  platform::FlushList list{{files.message_directory}, {}};
  if (platform::is_directory(files.directory)) list.directories.push_back(files.directory);
  return list;
}

platform::Failed remove_journal(const BaseFiles& files) {
  if (platform::Failed failed = platform::delete_file_if_there(files.journal)) return failed;
  return platform::sync_directory(files.data_directory);
}

// The old data file and the old bodies that the new index does not use, deleted; not synced.
// `deleting`: there was something to delete (done now or before), whose directories the finish
// syncs. The first failure when something could not be deleted.
// With `aside`, the linked bodies' old names are removed there, the removals not waited for; their
// failure is the caller's to take (after one of the old data file: `not_dropped`).
platform::Failed clean_up(MessageStore& store, const JournalCommit& commit,
                          const BaseFiles& files, StoreReport& report, bool& deleting,
                          platform::RemovalsAside* aside, bool& not_dropped) {
  platform::Failed clean;
  deleting = commit.drop_old_data_file;  // the deletions are synced even when done before
  if (commit.drop_old_data_file && platform::file_exists(files.data_file))
    clean = store.drop_old_data_file(files.stem, report);
  std::vector<BodyFile> kept = index_body_files(commit.index);
  std::vector<BodyFile> linked;  // old files that a new name keeps
  for (const WrittenBody& body : commit.written)
    if (body.linked) linked.push_back(body.from);
  std::sort(linked.begin(), linked.end());
  std::vector<std::string> last_names, second_names;
  for (const MessageRef& ref : commit.doomed) {
    BodyFile name{ref_type(ref), ref_stored_as(ref)};
    if (name.type > 1 || contains(kept, name)) continue;
    deleting = true;
    (std::binary_search(linked.begin(), linked.end(), name) ? second_names : last_names)
        .push_back(body_path(files, name));
  }
  not_dropped = static_cast<bool>(clean);
  platform::Failed second;
  if (aside != nullptr) aside->start(std::move(second_names), platform::Removal::second_names);
  else second = platform::delete_files(second_names, platform::Removal::second_names);
  platform::Failed last = platform::delete_files(last_names, platform::Removal::last_names);
  if (!clean) clean = second ? std::move(second) : std::move(last);
  store.close_data_files();
  return clean;
}

}  // namespace

// Rule 5.
platform::Failed undo_pack(MessageStore& store, const JournalPlan& plan, const BaseFiles& files) {
  store.close_data_files();
  platform::Failed failed;
  auto remove = [&](const std::string& path) {
    platform::Failed not_removed = platform::delete_file_if_there(path);
    if (not_removed && !failed) failed = std::move(not_removed);
  };
  if (plan.temp_counter != 0) remove(temp_data_file_path(files.message_directory, plan.temp_counter));
  for (const BodyFile& body : plan.new_bodies) remove(body_path(files, body));
  if (failed) return failed;
  // A failed flush is final: the journal stays, and the next run undoes the pack again.
  if (platform::Failed not_flushed = platform::flush(message_directories(files)))
    return not_flushed;
  return remove_journal(files);
}

namespace {

// Rule 4 up to its sync: each step can be done again.
FinishResult finish_files(MessageStore& store, Finish& finish, bool aside) {
  const BaseFiles& files = *finish.files;
  finish.to_sync = platform::FlushList{{}, {files.index}};
  finish.not_clean.reset();
  if (finish.plan->temp_counter != 0) {
    std::string temp = temp_data_file_path(files.message_directory, finish.plan->temp_counter);
    if (platform::file_exists(temp))
      if (platform::Failed not_renamed = platform::rename_file(temp, files.data_file))
        return {FinishStep::not_renamed, std::move(*not_renamed)};
    finish.to_sync.directories.push_back(files.message_directory);
  }
  platform::File& index_file = *finish.index_file;
  if (!index_file.is_open()) index_file = open_index_for_save(files.index);
  if (!index_file.is_open()) return {FinishStep::index_not_written, index_file.failure()};
  if (platform::Failed not_written = write_index_file(index_file, finish.commit->index))
    return {FinishStep::index_not_written, std::move(*not_written)};
  bool deleting = false;
  finish.not_clean = clean_up(store, *finish.commit, files, finish.report, deleting,
                              aside ? &finish.moved_names : nullptr, finish.not_dropped);
  if (deleting) finish.to_sync.directories = message_directories(files).directories;
  return {};
}

// Rule 4 from its sync: the journal goes once all of it is on the disk (`not_synced`: the sync
// failed, which is final: the journal stays, and the next run finishes the base again from it).
FinishResult finish_journal(const Finish& finish, const platform::Failed& not_synced) {
  if (not_synced)
    return {finish.plan->temp_counter != 0 ? FinishStep::data_file_not_synced
                                           : FinishStep::index_not_synced,
            *not_synced};
  // What could not be deleted the next run deletes, from the journal, which stays for it.
  if (finish.not_clean) return {FinishStep::not_cleaned, *finish.not_clean};
  if (platform::Failed not_removed = platform::delete_file_if_there(finish.files->journal))
    return {FinishStep::journal_not_removed, std::move(*not_removed)};
  return {};
}

}  // namespace

void finish_packs(MessageStore& store, std::span<Finish*> finishes,
                  const std::function<bool(Finish&)>& before,
                  const std::function<void(Finish&)>& after, bool aside) {
  std::vector<Finish*> begun;
  for (Finish* finish : finishes) {
    finish->report = StoreReport{};
    if (before && !before(*finish)) continue;
    finish->result = finish_files(store, *finish, aside);
    if (after) after(*finish);
    begun.push_back(finish);
  }
  // The old names removed aside are gone before the flush (or their failure is the base's, after
  // one of its old data file).
  for (Finish* finish : begun) {
    platform::Failed second = finish->moved_names.wait();
    if (second && !finish->not_dropped) finish->not_clean = std::move(second);
  }
  platform::FlushList all;
  for (Finish* finish : begun)
    if (finish->result.step == FinishStep::done) platform::add_to(all, finish->to_sync);
  // One flush, never made again: when it fails, no base it covered is taken to be on the disk.
  const platform::Failed not_synced = all.empty() ? platform::Failed{} : platform::flush(all);
  for (Finish* finish : begun)
    if (finish->result.step == FinishStep::done)
      finish->result = finish_journal(*finish, not_synced);
}

namespace {

// What the start of the run made of a base's journal: nothing to do, done (the status row and
// note say what), or a stop with its status row and its line.
constexpr const char* kNotFinished = "interrupted pack not finished";

Recovery done(const char* what) { return {Recovery::done, what, {}, {}, {}, {}}; }

// A stop at base `number` (1-based) on a journal that cannot be carried out, with what it failed
// on: "interrupted pack not finished: journal DATA\STEM.JNL (...) <why>: <the failing call>".
Recovery not_finished(unsigned number, const BaseFiles& files, const std::string& why,
                      const platform::Failed& cause) {
  Recovery stop;
  stop.outcome = Recovery::stopped;
  stop.line = std::string(kNotFinished) + ": journal " + platform::describe_path(files.journal) +
              " " + why;
  if (cause) {
    const bool the_journal = cause->file == files.journal;
    stop.line += ": " + (the_journal ? platform::failure_reason(*cause)
                                     : platform::failure_text(*cause));
    stop.cause = cause;
  } else {
    stop.detail = platform::printable(files.journal) + " " + why;
  }
  stop.status = platform::format("Base %u: %s", number, kNotFinished);
  return stop;
}

// The finish of a committed journal (rule 4), as the pack's own finish does it.
platform::Failed finish_journal_pack(PackRun& run, Journal& journal, const BaseFiles& files) {
  platform::File index_file;
  Finish finish;
  finish.plan = &journal.plan;
  finish.commit = &journal.commit;
  finish.files = &files;
  finish.index_file = &index_file;
  Finish* one = &finish;  // the run's totals start after the recovery: nothing is counted
  finish_packs(run.store, {&one, 1}, {}, {});
  // Anything short of done keeps the journal (a deletion that failed among them): the next run
  // finishes the base again from it.
  if (finish.result.step == FinishStep::done) return {};
  return finish.result.cause;
}

// A dry run's recovery: nothing is written, and the board is seen from here on as the pack's
// recovery leaves it (platform/board_view.h), so that the dry run then packs the base as the pack
// would after it. An undo takes away the files its plan names; a finish gives STEM.DAT the
// temporary data file's bytes (when its rename is still to be done) and the index the commit's
// records, and takes away what its clean-up deletes; a journal removed goes too.
// Its failure when the index cannot be read, or the finished one shown: the dry run then cannot
// say what the pack does after the recovery, and stops there.
platform::Failed view_recovery(const JournalVerdict& verdict, const BaseFiles& files) {
  const Journal& journal = verdict.journal;
  const JournalPlan& plan = journal.plan;
  platform::view_removed(files.journal);
  if (verdict.action == JournalAction::remove) return {};
  const std::string temp =
      plan.temp_counter != 0 ? temp_data_file_path(files.message_directory, plan.temp_counter)
                             : std::string();
  if (verdict.action == JournalAction::undo) {
    if (!temp.empty()) platform::view_removed(temp);
    for (const BodyFile& body : plan.new_bodies) platform::view_removed(body_path(files, body));
    return {};
  }
  const JournalCommit& commit = journal.commit;
  if (!temp.empty() && platform::file_exists(temp)) platform::view_renamed(temp, files.data_file);
  // The index written in place: the commit's records over what the file holds.
  std::vector<uint8_t> index;
  {
    platform::File file = platform::open_file(files.index, platform::Access::read_only);
    if (!file.is_open()) return file.failure();
    const int64_t length = file.length();
    if (length < 0) return file.failure();
    index.resize(static_cast<size_t>(std::min<int64_t>(length, kIndexBlockBytes)));
    const int64_t n = file.read_at(0, index);
    if (n < 0) return file.failure();
    index.resize(static_cast<size_t>(n));
  }
  if (index.size() < commit.index.size()) index.resize(commit.index.size());
  std::copy(commit.index.begin(), commit.index.end(), index.begin());
  if (platform::Failed not_shown = platform::view_with_bytes(files.index, index)) return not_shown;
  if (commit.drop_old_data_file) platform::view_removed(files.data_file);
  std::vector<BodyFile> kept = index_body_files(commit.index);
  for (const MessageRef& ref : commit.doomed) {
    BodyFile name{ref_type(ref), ref_stored_as(ref)};
    if (name.type <= 1 && !contains(kept, name)) platform::view_removed(body_path(files, name));
  }
  return {};
}

// Rule 7, for base `number` (1-based), by its journal's verdict (journal_check.h).
Recovery recover_base(PackRun& run, std::string_view stem, unsigned number) {
  BaseFiles files = base_files(run, stem);
  JournalVerdict verdict = judge_journal(files);
  switch (verdict.action) {
    case JournalAction::none: return {};
    case JournalAction::stop: return not_finished(number, files, verdict.why, verdict.cause);
    case JournalAction::set_aside: {
      Recovery stop;
      stop.outcome = Recovery::stopped;
      stop.status = platform::format("Base %u: journal does not match, left alone", number);
      stop.line = "journal " + platform::describe_path(files.journal) +
                  " does not match the base's files (" + verdict.why + "); left alone, ";
      std::string aside;
      platform::Failed failed;
      if (run.dry_run) aside = free_aside_name(files);
      else failed = set_journal_aside(files, aside);
      if (failed || aside.empty()) {
        if (!failed) failed = set_journal_aside(files, aside);  // every name taken: its words
        stop.line += "not set aside: " + platform::failure_text(*failed);
        stop.cause = failed;
      } else {
        stop.line += "kept as " + platform::describe_path(aside);
        stop.detail = verdict.why;
      }
      return stop;
    }
    default: break;
  }
  if (run.dry_run) {
    if (platform::Failed not_shown = view_recovery(verdict, files))
      return not_finished(number, files, "cannot be shown carried out by the dry run", not_shown);
    return done(verdict.action == JournalAction::finish ? "interrupted pack finished"
                                                        : "interrupted pack undone");
  }
  if (verdict.action == JournalAction::remove) {
    if (platform::Failed failed = remove_journal(files))
      return not_finished(number, files, "not removed", failed);
    return done("interrupted pack undone");
  }
  if (verdict.action == JournalAction::undo) {
    if (platform::Failed failed = undo_pack(run.store, verdict.journal.plan, files))
      return not_finished(number, files, "not undone", failed);
    return done("interrupted pack undone");
  }
  if (platform::Failed failed = finish_journal_pack(run, verdict.journal, files))
    return not_finished(number, files, "not finished", failed);
  run.journal_removal_unsynced = true;
  return done("interrupted pack finished");
}

}  // namespace

Recovery recover_interrupted_pack(PackRun& run, size_t b) {
  std::string_view stem = hostdata::sub_file_name(run.subboards.record(b));
  if (!is_plain_file_name(stem)) return {};
  return recover_base(run, stem, static_cast<unsigned>(b + 1));
}

}  // namespace packer
