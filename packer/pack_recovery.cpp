// Undoing and finishing a base's pack from its journal, and the start-up pass that does so for
// every base whose pack was cut off (see pack_recovery.h).
#include "packer/pack_recovery.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "packer/journal_check.h"
#include "packer/message_index.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "platform/diagnostics.h"
#include "platform/dos_file.h"
#include "platform/dos_path.h"
#include "platform/file_flush.h"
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
platform::Failed clean_up(MessageStore& store, const JournalCommit& commit,
                          const BaseFiles& files, StoreReport& report, bool& deleting) {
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
  platform::Failed second = platform::delete_files(second_names, platform::Removal::second_names);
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
FinishResult finish_files(MessageStore& store, Finish& finish) {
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
  finish.not_clean = clean_up(store, *finish.commit, files, finish.report, deleting);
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
                  const std::function<void(Finish&)>& after) {
  std::vector<Finish*> begun;
  for (Finish* finish : finishes) {
    finish->report = StoreReport{};
    if (before && !before(*finish)) continue;
    finish->result = finish_files(store, *finish);
    if (after) after(*finish);
    begun.push_back(finish);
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

enum class Recovery { none, undone, finished, left_alone, failed };

// Rule 7.
Recovery recover_base(PackRun& run, std::string_view stem, std::string& why) {
  BaseFiles files = base_files(run, stem);
  Journal journal;
  JournalRead read = read_journal(files.journal, journal);
  if (read == JournalRead::none) return Recovery::none;
  if (read == JournalRead::failed) return Recovery::failed;
  if (journal.state == JournalState::incomplete)
    return remove_journal(files) ? Recovery::failed : Recovery::undone;
  // The journal of another base under this one's name is not this base's to act on.
  if (!platform::equal_ignoring_case(journal.plan.stem, stem)) return Recovery::failed;
  // Nor is one written for other files than the base's: it is kept aside, the base untouched.
  JournalFit fit = check_journal_fits(journal, files, why);
  if (fit == JournalFit::unreadable) return Recovery::failed;
  if (fit == JournalFit::does_not_fit) {
    std::string aside;
    if (!set_journal_aside(files, aside)) return Recovery::failed;
    why = "journal " + platform::describe_path(files.journal) + " does not match the base's files (" +
          why + "); left alone, kept as " + platform::describe_path(aside);
    return Recovery::left_alone;
  }
  if (journal.state == JournalState::planned)
    return undo_pack(run.store, journal.plan, files) ? Recovery::failed : Recovery::undone;
  platform::File index_file;
  Finish finish;
  finish.plan = &journal.plan;
  finish.commit = &journal.commit;
  finish.files = &files;
  finish.index_file = &index_file;
  Finish* one = &finish;  // the run's totals start after the recovery: nothing is counted
  finish_packs(run.store, {&one, 1}, {}, {});
  if (finish.result.step != FinishStep::done) return Recovery::failed;
  run.journal_removal_unsynced = true;
  return Recovery::finished;
}

}  // namespace

bool recover_interrupted_packs(PackRun& run) {
  for (size_t b = 0; b < run.subboards.count; ++b) {
    std::span<const uint8_t> sub = run.subboards.record(b);
    std::string_view stem = hostdata::sub_file_name(sub);
    if (!is_plain_file_name(stem)) continue;
    std::string why;
    Recovery done = recover_base(run, stem, why);
    unsigned number = static_cast<unsigned>(b + 1);
    if (done == Recovery::left_alone) {
      show_centred(kStatusRow, platform::format("Base %u: journal does not match, left alone", number));
      show_centred(kActionRow, "Terminating Program");
      flush_screen();
      note_base(NoteKind::stopped, b, hostdata::sub_name(sub), stem, why);
      return false;
    }
    if (done == Recovery::failed) {
      show_centred(kStatusRow, platform::format("Base %u: interrupted pack not finished", number));
      show_centred(kActionRow, "Terminating Program");
      note_base(NoteKind::stopped, b, hostdata::sub_name(sub), stem,
                "interrupted pack not finished: journal " +
                    platform::describe_path(base_files(run, stem).journal));
      flush_screen();
      return false;
    }
    if (done == Recovery::none) continue;
    const char* what = done == Recovery::finished ? "interrupted pack finished"
                                                   : "interrupted pack undone";
    show_centred(kStatusRow, platform::format("Base %u: %s", number, what));
    note_base(NoteKind::recovered, b, hostdata::sub_name(sub), stem, what);
    flush_screen();
  }
  return true;
}

}  // namespace packer
