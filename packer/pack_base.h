// One base's road through its pack, below the group's protocol (pack_group.h), which alone moves a
// base from one state to the next (base_state.h): what the pack holds for a base (BaseWork, in
// parts: its plan, its build, its rows on the screen, and how it ended), what happens to one base
// (its admission, its index read and trimmed, its moves decided, its build, pack_base.cpp) and to
// one message (linked, carried, read and written, or left where it was, pack_message.cpp). Each
// step returns a Step; the protocol gives a base up on any but go_on. Private to the pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "packer/base_snapshot.h"
#include "packer/base_state.h"
#include "packer/journal/pack_journal.h"
#include "packer/journal/pack_recovery.h"
#include "packer/pack_context.h"
#include "packer/pack_points.h"
#include "packer/run_account.h"
#include "packer/run_notes.h"
#include "packer/status_screen.h"
#include "packer/storage_rule.h"
#include "packer/store/message_index.h"
#include "packer/store/message_store.h"
#include "platform/failure.h"
#include "platform/file_batch.h"

namespace packer {

inline constexpr const char* kDots = "..................................................";
inline constexpr int kProgressWidth = 50;
inline constexpr int kProgressColumn = 15;  // progress position p is drawn at column p + 15

// What a step of a base's pack leaves: the pack goes on, or the base is given up.
enum class Step { go_on, skip, stop, interrupted };

// The two messages of a stop, in the order they are written.
struct StopText {
  int first_row;
  const char* first;
  int second_row;
  const char* second;
};

inline constexpr StopText kIndexMissing = {kActionRow, "Terminating Program", kStatusRow,
                                           "Error in Opening Current Base data file"};
inline constexpr StopText kIndexNotSaved = {kStatusRow, "Error writing base index", kActionRow,
                                            "Terminating Program"};
// A stop of the packer's own: its reason on the status row, then "Terminating program".
constexpr StopText status_stop(const char* status) {
  return {kStatusRow, status, kActionRow, "Terminating program"};
}

inline constexpr StopText kJournalNotWritten = status_stop("Error writing pack journal");
inline constexpr StopText kJournalNotRemoved = status_stop("Error removing pack journal");
inline constexpr StopText kNotRenamed = status_stop("Error renaming data file");
inline constexpr StopText kNoMemory = {kStatusRow, "Not enough memory", kActionRow,
                                       "Terminating Program"};
inline constexpr StopText kUndoFailed = status_stop("Error undoing base pack");
inline constexpr StopText kNotCleaned = status_stop("Error deleting old message file");

// The stop for a failure of the message store.
StopText store_stop(StoreResult result);

// What the plan decided for the base, and what it was made from.
struct BasePlan {
  BaseSnapshot snapshot;                // what the plan was made from
  uint16_t target = 0;                  // the base's storage type
  std::vector<BodyFile> old_names;      // body files the old index points to
  MoveList moves;                       // each kept message's move (storage_rule.h)
  bool trimmed = false;
  // Its data file already holds what a rebuild would write, every reference as it is: nothing
  // of the base is written (MessageStore::rebuild_writes_the_same).
  bool unchanged = false;
  // Its only work would be messages left where they are again (pack_base.cpp, only_left_again):
  // nothing of it is written.
  bool left_again = false;
  // The body files moving into blocks that the plan looked at (too_large_for_blocks): by message
  // (1..254) in order, where that look's stamp is among the snapshot's bodies. The build reads
  // each without looking again; the checks have its stamp from that look (taken again after the
  // pack's own changes to the file, as every stamp of the snapshot is).
  std::vector<std::pair<int, size_t>> looked_bodies;
  bool changes_files = false;  // it has something to do: the pack changes a file of the base
  bool journaled = false;      // the pack writes a journal (rule 1: one that changes files)
  JournalPlan record;                   // the plan record; new_bodies: the body files it may create
  size_t record_bytes = 0;              // where the journal's commit record goes (pack_journal.h)
};

// What the build wrote, linked and found, and the commit made of it.
// A new body file of the base handed to the body writer (store/body_writer.h): what its build does
// with the message once the write's outcome is back (convert_message, as for a write made at once).
struct PendingBody {
  int message = 0;
  MessageRef ref{};          // where its body is stored once written
  uint64_t read_bytes = 0;   // of its old body, counted as read
  bool old_doomed = false;   // its old body file was listed for deletion
  std::string host;          // the new file's host path, for the directory listings
  platform::FileOwner owner; // whose the new file is
  size_t repaired = SIZE_MAX;  // its line among the build's repaired ones, if its chain was
};

struct BaseBuild {
  // Its body files handed to the body writer and not yet taken back, in order.
  std::deque<PendingBody> pending;
  bool write_failed = false;  // one of them failed: the base stops (its end says why)
  bool committed = false;     // its commit record is on the disk: its pack stands
  std::vector<BodyFile> written_names;  // body files written for the new index
  std::vector<WrittenBody> written;     // and their checksums, as written
  std::vector<MessageRef> doomed;       // old bodies to delete once the new index is written
  // The links made ahead for the group (link_group): by message, the place of its outcome, or -1.
  std::vector<int> link_slots;
  std::vector<platform::LinkOutcome> links;
  std::vector<FileKey> built_links;     // the files its build linked itself, none made ahead
  bool old_data_file_used = false;      // a kept message was stored in the old data file
  bool old_data_file_needed = false;    // a kept message still is
  // Damaged messages its build stored as the BBS's readers read them (a chain, a missing body
  // file), each with its line, told once the build is done: a damaged chain's line names the
  // file the old data file is kept under.
  struct Repaired {
    std::string line;
    bool in_data_file = false;  // a chain of the old data file
  };
  std::vector<Repaired> repaired;
  std::string data_file_aside;  // STEM.Dnn, where the damaged old data file is kept
  bool aside_copied = false;    // as a copy, not a link
  // The lowest section of a kept message's reference that the old data file does not have (none:
  // UINT32_MAX); the new data file must not have it either.
  uint32_t lowest_outside = UINT32_MAX;
  platform::File index_file;            // the index, opened for writing back
  JournalCommit commit;
};

// The base's rows as its pack last showed them, so that the base can be shown again: the bases of
// a group are planned one after the other, then built one after the other.
struct BaseScreen {
  std::string action_text;              // what its pack last showed on the action row,
  std::string status_text;              // on the status row
  std::string progress = kDots;         // and on the progress row
  bool totals_shown = false;
  bool quiet = false;  // drawn once its build is done (a base with nothing to do), not as it goes
  PackTotals shown_added;               // what it had added when its pack last showed the totals
};

// How the base's pack ended, and why: packed (finished), skipped (its reason for the status row,
// its detail for standard error), stopped (its two messages, and the failing call when known),
// interrupted (the stop signal was seen at it), or undone with its group (a base after a stop, or
// before its commit at a stop signal). A stop told of a skipped base whose undo failed replaces
// the skip.
struct BaseEnd {
  enum class How { going, packed, skipped, stopped, interrupted, undone };
  How how = How::going;
  std::string reason;
  std::string detail;
  StopText stop{};
  platform::Failed cause;
};

struct BaseWork {
  size_t number = 0;                    // b, the base's place in SUBS.DAT
  std::string name;                     // the base's name and stem as SUBS.DAT holds them
  std::string stem;
  BaseFiles files;
  BaseState state = BaseState::planning;  // how far its pack has gone (base_state.h)
  std::unique_ptr<MessageIndex> index;  // the base's own index, as the pack changes it
  BaseAccount account;                  // what its pack did, for the run's account (run_account.h)
  PackTotals added;                     // what this base has added to the run's totals
  BasePlan plan;
  BaseBuild build;
  BaseScreen screen;
  BaseEnd end;
};

inline bool going(const BaseWork& work) { return still_going(work.state); }

// The facts each state of the base holds (base_state.h): a plan on the disk means its record is
// known, a commit on the disk that the index is open for writing back, and so on. A base that does
// not hold them is a fault of the packer's own: it stops a debug build (and the sanitizer run) at
// once, as move_to does.
void assert_base_state(const BaseWork& work);

// The screen, as the base's pack shows it (remembered in work.screen).
void show(BaseWork& work, int row, std::string text);
void glyph(BaseWork& work, int column, char c);
// The base's rows as its pack last left them: its name and number, its progress, its action and
// status.
void show_base(const PackRun& run, const BaseWork& work);
void show_totals_of(const PackRun& run, BaseWork& work);
void add(PackTotals& to, const PackTotals& more);
void add(PackRun& run, BaseWork& work, const PackTotals& more);
// What the store measured goes into the run's totals (and the base's share of them); what it
// found, onto the screen.
void count(PackRun& run, BaseWork& work, const StoreReport& report);
// One line for standard error about this base (run_notes.h).
void note(const BaseWork& work, NoteKind kind, const std::string& what);

// The base given up: skipped, or the run stopped (`cause`, when it is known, says what it failed
// on); the Step to return.
Step skip(BaseWork& work, std::string reason, std::string detail = {});
Step stop(BaseWork& work, StopText text, platform::Failed cause = {});
// A stop on a failure of the message store, with the file and reason it kept.
Step store_stop_at(const PackRun& run, BaseWork& work, StoreResult result);
// A failure of the message store: a body too large for a section skips the base, any other stops.
Step store_failure(const PackRun& run, BaseWork& work, StoreResult result);
// A point between two steps of the pack (pack_points.h), where a stop signal is looked at.
Step at_point(PackPoint point, const BaseWork& work);
// The base as the plan found it, or given up: a base written to while it was packed is left to
// the next run (base_snapshot.h).
Step still_as_planned(BaseWork& work, BaseLook look);

// One base.
// Plan, its start: base b's rows on the screen, its admission (a plain file name, a storage type,
// no clash), its index read, once for the whole pack (the group's forming looks at it too).
Step begin_plan(PackRun& run, BaseWork& work, size_t b);
// Plan, the rest: its index trimmed, its moves decided and its plan record filled; `reserved`: the
// TMPn.$$$ numbers of the bases before it in its group, its own added. work.plan.journaled says
// whether the pack writes a journal.
Step plan_base(PackRun& run, BaseWork& work, std::vector<uint16_t>& reserved);
// Build: every kept message into the target storage type, with the progress row.
Step build_base(PackRun& run, BaseWork& work);
// The base's repaired messages told (its lines on standard error), each naming the file its old
// data file is kept under: for a base whose pack stands (finished, or committed and left to the
// next run to finish), never one undone.
void tell_repairs(const BaseWork& work);
// Whether the base's old data file goes at the finish.
bool old_data_file_goes(const BaseWork& work);
// Whether a kept message's reference points into a section that the data file does not have (as
// the plan's stamp of the data file measures it): the message is left where it is.
bool outside_the_data_file(const BaseWork& work, const MessageRef& ref);

// What becomes of body `ref` of the base once the new index is written (storage_rule.h), and
// message m's old body file as that found it.
OldBody old_body_of(const PackRun& run, const BaseWork& work, const MessageRef& ref, size_t& other);
Step settle_old_body(const PackRun& run, BaseWork& work, const MessageRef& ref, OldBody fate,
                     size_t other, int m);

// One message.
// Message m carried out as the move list has it, with its progress glyphs at column p + 15.
Step convert_message(PackRun& run, BaseWork& work, int m, int p);
// The outcomes of the body files handed to the body writer, each acted on in order as a write made
// at once is, for its base (run.writing; `wait`: every one handed over, else those made so far).
// A base whose write failed is marked (build.write_failed, its end saying why) for the group to
// give up; the first step that is not go_on of base `current`, if given.
Step take_written_bodies(PackRun& run, bool wait, const BaseWork* current = nullptr);
// A message that stays where it was, on the status row and for standard error.
void left_message(BaseWork& work, const char* why, int m, const std::string& detail = {});
// Where a moving message's body is stored once it has moved into its new file.
MessageRef new_ref(const PlannedMove& move);
// A move whose body goes to its new file by a link (storage_rule.h).
bool linking(const PlannedMove& move);

}  // namespace packer
