// Undoing and finishing a base's pack from its journal, and the start-up pass that does so for
// every base whose pack was cut off (see pack_recovery.h).
#include "packer/pack_recovery.h"

#include <algorithm>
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

bool remove_journal(const BaseFiles& files) {
  return platform::delete_file_if_there(files.journal) &&
         platform::sync_directory(files.data_directory);
}

// The old data file and the old bodies that the new index does not use, deleted; not synced.
// `deleting`: there was something to delete (done now or before), whose directories the finish
// syncs. False when something could not be deleted.
bool clean_up(MessageStore& store, const JournalCommit& commit, const BaseFiles& files,
              StoreReport& report, bool& deleting) {
  bool clean = true;
  deleting = commit.drop_old_data_file;  // the deletions are synced even when done before
  if (commit.drop_old_data_file && platform::file_exists(files.data_file)) {
    store.drop_old_data_file(files.stem, report);
    clean = !platform::file_exists(files.data_file);
  }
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
  if (!platform::delete_files(second_names, platform::Removal::second_names)) clean = false;
  if (!platform::delete_files(last_names, platform::Removal::last_names)) clean = false;
  store.close_data_files();
  return clean;
}

}  // namespace

// Rule 5.
bool undo_pack(MessageStore& store, const JournalPlan& plan, const BaseFiles& files) {
  store.close_data_files();
  bool undone = true;
  if (plan.temp_counter != 0 &&
      !platform::delete_file_if_there(
          temp_data_file_path(files.message_directory, plan.temp_counter)))
    undone = false;
  for (const BodyFile& body : plan.new_bodies)
    if (!platform::delete_file_if_there(body_path(files, body))) undone = false;
  return undone && platform::flush(message_directories(files)) && remove_journal(files);
}

// Rule 4 up to its sync: each step can be done again.
FinishStep finish_unsynced(MessageStore& store, const JournalPlan& plan,
                           const JournalCommit& commit, const BaseFiles& files,
                           platform::File& index_file, StoreReport& report, FinishSync& sync) {
  sync = FinishSync{};
  sync.list.files.push_back(files.index);
  if (plan.temp_counter != 0) {
    std::string temp = temp_data_file_path(files.message_directory, plan.temp_counter);
    if (platform::file_exists(temp) && !platform::rename_file(temp, files.data_file))
      return FinishStep::not_renamed;
    sync.list.directories.push_back(files.message_directory);
  }
  if (!index_file.is_open()) index_file = open_index_for_save(files.index);
  if (!index_file.is_open() || !write_index_file(index_file, commit.index))
    return FinishStep::index_not_written;
  bool deleting = false;
  sync.clean = clean_up(store, commit, files, report, deleting);
  if (deleting) sync.list.directories = message_directories(files).directories;
  return FinishStep::done;
}

FinishStep end_finish(const JournalPlan& plan, const BaseFiles& files, const FinishSync& sync,
                      bool synced) {
  // The journal stays until all of it is on the disk: a cut may undo any of it until then.
  if (!synced)
    return plan.temp_counter != 0 ? FinishStep::data_file_not_synced
                                  : FinishStep::index_not_written;
  if (!platform::delete_file_if_there(files.journal)) return FinishStep::journal_not_removed;
  return sync.clean ? FinishStep::done : FinishStep::not_cleaned;
}

FinishStep finish_pack(MessageStore& store, const JournalPlan& plan, const JournalCommit& commit,
                       const BaseFiles& files, platform::File& index_file, StoreReport& report) {
  FinishSync sync;
  FinishStep step = finish_unsynced(store, plan, commit, files, index_file, report, sync);
  if (step != FinishStep::done) return step;
  return end_finish(plan, files, sync, platform::flush(sync.list));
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
    return remove_journal(files) ? Recovery::undone : Recovery::failed;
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
    return undo_pack(run.store, journal.plan, files) ? Recovery::undone : Recovery::failed;
  platform::File index_file;
  StoreReport measured;  // the run's totals start after the recovery
  FinishStep step =
      finish_pack(run.store, journal.plan, journal.commit, files, index_file, measured);
  if (step != FinishStep::done && step != FinishStep::not_cleaned) return Recovery::failed;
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
