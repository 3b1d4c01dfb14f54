// What happens to one message in its base's pack (pack_base.h): its body linked under its new
// name, or read and written into the base's storage type (a file of its own, or blocks of the new
// data file), or left where it was with its note; damage stored as the BBS's readers read it.
#include "packer/pack_base.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>

#include "packer/store/checksum.h"
#include "packer/store/not_owned.h"
#include "platform/diagnostics.h"
#include "platform/dos_path.h"
#include "platform/format.h"

namespace packer {

// A message that stays where it was (or, for a shared body file, whose old file stays), on the
// status row and for standard error.
void left_message(BaseWork& work, const char* why, int m, const std::string& detail) {
  std::string text = platform::format("Message %d left: %s", m, why);
  show(work, kStatusRow, text);
  note(work, NoteKind::message_left, detail.empty() ? text : text + ": " + detail);
}


// Where a moving message's body is stored once it has moved into its new file.
MessageRef new_ref(const PlannedMove& move) {
  MessageRef to = move.old_ref;
  set_ref_type(to, move.new_name.type);
  set_ref_stored_as(to, move.new_name.stored_as);
  return to;
}


// A move whose body goes to its new file by a link (storage_rule.h).
bool linking(const PlannedMove& move) {
  return move.move == Move::into_file && move.carry == Carry::link;
}

namespace {

// A message that keeps its old storage; a body in the old data file keeps that file.
void keep_message(BaseWork& work, uint8_t old_type, const char* why, int m,
                  const std::string& detail = {}) {
  if (old_type == 2) work.build.old_data_file_needed = true;
  ++work.account.left;
  left_message(work, why, m, detail);
}

// Where an unreadable body is, and why it could not be read when the system said.
std::string unreadable_detail(const BaseWork& work, const MessageRef& ref, const Body& body) {
  uint8_t type = ref_type(ref);
  std::string path =
      is_file_type(type) ? body_path(work.files, {type, ref_stored_as(ref)}) : work.files.data_file;
  return file_reason(path, body.error);
}

// A new body file whose name came after the plan: it is not this pack's, so the message stays
// where it is, its old body too, and no undo deletes the file: the plan on the disk drops it first.
Step name_taken_at_build(BaseWork& work, const PlannedMove& move, int m) {
  std::erase(work.plan.record.new_bodies, move.new_name);
  if (platform::Failed failed =
          write_drop(work.files.journal, work.plan.record_bytes, move.new_name))
    return stop(work, kJournalNotWritten, failed);  // rule 2
  keep_message(work, ref_type(move.old_ref), "name in use", m,
               platform::describe_path(body_path(work.files, move.new_name)));
  return Step::go_on;
}

// The journal's entry for a body file written from `body`: its length and the CRC-32 of its bytes
// (a body with no text is written as an empty file).
WrittenBody written_body(const BodyFile& name, const Body& body) {
  const size_t length = body.state == BodyState::text ? body.length : 0;
  WrittenBody written;
  written.name = name;
  written.size = static_cast<uint64_t>(length);
  written.crc = crc32(std::span<const uint8_t>(body.buffer.get(), length));
  return written;
}

// A repaired body, on the status row, and its line for standard error once the build is done.
void show_repaired(BaseWork& work, int m, const std::string& repaired, size_t kept_bytes,
                   bool in_data_file) {
  const std::string kept = platform::format("%zu bytes kept", kept_bytes);
  // The panel's row is short: its line says what was kept, standard error's says why.
  show(work, kStatusRow, platform::format("Message %d repaired: ", m) + kept);
  std::string line = platform::format("Message %d: ", m) + repaired + ": " + kept;
  work.build.repaired.push_back({std::move(line), in_data_file});
}

// What message m's build does once its body file is written (or found taken, or not written), as
// convert_message does after a write made at once.
Step settle_body(PackRun& run, BaseWork& work, const BodyWrite& outcome,
                 const PendingBody& pending) {
  const int m = pending.message;
  const PlannedMove& move = work.plan.moves[static_cast<size_t>(m - 1)];
  platform::entry_changed(pending.host, outcome.result == StoreResult::ok
                                            ? platform::EntryChange::added
                                            : platform::EntryChange::unknown);
  if (outcome.opened) note_not_owned(outcome.path, pending.owner, outcome.owned);
  if (outcome.result != StoreResult::ok) {
    std::erase_if(work.build.written,
                  [&](const WrittenBody& w) { return !w.linked && w.name == move.new_name; });
    if (pending.repaired < work.build.repaired.size())
      work.build.repaired[pending.repaired] = BaseBuild::Repaired{};  // it did not move
  }
  if (outcome.result == StoreResult::name_taken) {
    run.totals.old_bytes -= pending.read_bytes;  // nothing of it moves
    work.added.old_bytes -= pending.read_bytes;
    if (pending.old_doomed) {
      auto doomed =
          std::find(work.build.doomed.rbegin(), work.build.doomed.rend(), move.old_ref);
      if (doomed != work.build.doomed.rend()) work.build.doomed.erase(std::next(doomed).base());
    }
    return name_taken_at_build(work, move, m);
  }
  if (outcome.result != StoreResult::ok)
    return stop(work, store_stop(outcome.result), outcome.failure);
  StoreReport report;
  report.new_bytes = outcome.length;  // the file is new: its length is what was written
  count(run, work, report);
  set_post_ref(*work.index, m, pending.ref);
  if (ref_type(pending.ref) != ref_type(move.old_ref)) ++work.account.moved;
  return Step::go_on;
}

// Message m's body handed to the body writer as a new file of its own (the base's body directory
// made first, the name resolved and the listings told here); what has come back so far acted on.
Step hand_over(PackRun& run, BaseWork& work, Body body, PendingBody pending) {
  const MessageRef& ref = pending.ref;
  const uint8_t type = ref_type(ref);
  const PlannedMove& move = work.plan.moves[static_cast<size_t>(pending.message - 1)];
  work.build.written_names.push_back(move.new_name);
  StoreResult made = run.store.make_body_directory(work.files.stem, type);
  if (made != StoreResult::ok) {
    Step taken = take_written_bodies(run, true, &work);
    return taken != Step::go_on ? taken : store_failure(run, work, made);
  }
  BodyWrite w;
  w.path = run.store.body_path({type, ref_stored_as(ref)}, work.files.stem);
  std::optional<std::string> host = platform::host_path(w.path);
  if (!host) {
    Step taken = take_written_bodies(run, true, &work);
    if (taken != Step::go_on) return taken;
    return stop(work, store_stop(StoreResult::body_write_failed),
                platform::failure_at(w.path, platform::unresolved_error(w.path)));
  }
  if (body.state != BodyState::text) {
    body.length = 0;  // a body with no text is written as an empty file
    body.state = BodyState::text;
  }
  work.build.written.push_back(written_body(move.new_name, body));
  w.host = *host;
  w.tag = work.number;
  w.message = pending.message;
  pending.host = *host;
  pending.owner = body.owner;
  w.body = std::move(body);
  platform::entry_changing(pending.host);
  if (work.build.pending.empty()) run.writing.push_back(&work);
  work.build.pending.push_back(std::move(pending));
  run.bodies->write(std::move(w));
  return take_written_bodies(run, false, &work);
}

// Message m's body moving between types 0 and 1 by a link (storage_rule.h, Carry::link): its old
// file gets the new name too, unread (the link made ahead by link_group, else here), and the
// snapshot that file's stamp after the link. `copy`: no link was made, the body is to be read and
// written instead.
Step link_message(PackRun& run, BaseWork& work, int m, int column, bool& copy) {
  const PlannedMove& move = work.plan.moves[static_cast<size_t>(m - 1)];
  glyph(work, column, 'D');  // its old name goes at the clean-up
  glyph(work, column, 'W');
  const MessageRef& from = move.old_ref;
  const MessageRef to = new_ref(move);
  StoreReport report;
  platform::FileStamp linked;
  const int slot =
      work.build.link_slots.empty() ? -1 : work.build.link_slots[static_cast<size_t>(m - 1)];
  StoreResult result =
      slot < 0 ? run.store.link_body(from, to, work.files.stem, linked, report)
               : run.store.take_link(run.store.link_request(from, to, work.files.stem),
                                     work.build.links[static_cast<size_t>(slot)], linked, report);
  copy = result == StoreResult::not_linked;
  if (copy) return Step::go_on;
  if (result == StoreResult::name_taken) return name_taken_at_build(work, move, m);
  if (result != StoreResult::ok) return store_failure(run, work, result);
  count(run, work, report);
  BodyFile old_file{ref_type(from), ref_stored_as(from)};
  snapshot_linked_body(work.plan.snapshot, work.files, old_file, linked);
  FileKey file;
  if (slot < 0 && key_of(linked, file)) work.build.built_links.push_back(file);
  work.build.doomed.push_back(from);  // a linked file's old name always goes (storage_rule.h)
  work.build.written_names.push_back(move.new_name);
  work.build.written.push_back(
      {.name = move.new_name, .size = static_cast<uint64_t>(linked.size), .crc = 0,
       .linked = true, .from = old_file});
  set_post_ref(*work.index, m, to);
  ++work.account.moved;
  return Step::go_on;
}

// The stamp the plan took of message m's body file, when it looked at it (too_large_for_blocks),
// as the snapshot holds it now.
const platform::FileStamp* looked_at_plan(const BaseWork& work, int m) {
  const auto& looked = work.plan.looked_bodies;
  auto it = std::lower_bound(looked.begin(), looked.end(), m,
                             [](const auto& entry, int message) { return entry.first < message; });
  if (it == looked.end() || it->first != m) return nullptr;
  return &work.plan.snapshot.bodies[it->second].stamp;
}

}  // namespace


// Message m carried out as the move list has it, with its progress glyphs at column p + 15.
Step convert_message(PackRun& run, BaseWork& work, int m, int p) {
  MessageIndex& index = *work.index;
  const PlannedMove& move = work.plan.moves[static_cast<size_t>(m - 1)];
  MessageRef ref = move.old_ref;
  uint8_t old_type = ref_type(ref);
  if (old_type == 2) work.build.old_data_file_used = true;
  const BodyFile& new_name = move.new_name;
  if (move.move == Move::stays) return Step::go_on;
  if (move.move == Move::name_in_use) {
    keep_message(work, old_type, "name in use", m,
                 platform::describe_path(body_path(work.files, new_name)));
    return Step::go_on;
  }
  int column = p + kProgressColumn;
  glyph(work, column, 'R');
  // Its blocks stay: only what a read tells is told (one outside the data file is read, and left).
  // The plan found every chain of such a base whole and where a rebuild would put it: the only
  // body of no blocks there is stored as 0.
  if (work.plan.unchanged && old_type == 2 && !outside_the_data_file(work, ref)) {
    StoreReport report;
    report.no_message = ref_stored_as(ref) == 0;
    count(run, work, report);
    glyph(work, column, 'D');
    glyph(work, column, 'W');
    return Step::go_on;
  }
  if (move.carry == Carry::link) {
    bool copy = false;
    Step step = link_message(run, work, m, column, copy);
    if (!copy) return step;
  }
  StoreResult result = StoreResult::ok;
  StoreReport report;
  // A body file moving into blocks is read as the plan looked at it: one that comes short of
  // that look changed since.
  const platform::FileStamp* looked =
      move.move == Move::into_blocks ? looked_at_plan(work, m) : nullptr;
  Body body = run.store.read_body(ref, work.files.stem, result, report, m, looked);
  if (looked != nullptr && body.state == BodyState::unreadable && body.error == 0)
    return skip(work, "Base skipped: changed during the pack",
                platform::describe_path(body_path(work.files, {old_type, ref_stored_as(ref)})) +
                    " changed; the next run packs it");
  // The body file as read: the base is checked for it from here on (base_snapshot.h); one the
  // plan looked at is checked for it as that look found it.
  if (is_file_type(old_type) && body.state != BodyState::unreadable && looked == nullptr)
    snapshot_body(work.plan.snapshot, work.files, {old_type, ref_stored_as(ref)}, body.stamp);
  // A body file whose text blocks would cut stays in its file: nothing of it moves.
  bool stays = move.move == Move::into_blocks && is_file_type(old_type) &&
               body.state == BodyState::text && !fits_in_blocks(body);
  if (stays) report.old_bytes = 0;
  const uint64_t read_bytes = report.old_bytes;
  count(run, work, report);
  if (result != StoreResult::ok) return store_failure(run, work, result);
  if (body.state == BodyState::outside) {
    const BlockPlace place = block_place(ref_stored_as(ref));
    work.build.lowest_outside = std::min(work.build.lowest_outside, place.section);
    keep_message(work, old_type, "outside the data file", m,
                 platform::describe_path(work.files.data_file) +
                     platform::format(" has no section %u", static_cast<unsigned>(place.section)));
    return Step::go_on;
  }
  if (body.state == BodyState::unreadable) {
    std::string detail = unreadable_detail(work, ref, body);
    // Its blocks would go with the old data file that the new one replaces.
    if (old_type == 2 && move.move == Move::into_blocks)
      return skip(work, "Base skipped: unreadable message",
                  platform::format("message %d in ", m) + detail);
    keep_message(work, old_type, "unreadable", m, detail);
    return Step::go_on;
  }
  // In a base left as it is, a body that could now move has changed since the plan.
  if ((work.plan.unchanged || work.plan.left_again) && !stays)
    return skip(work, "Base skipped: changed during the pack",
                platform::describe_path(is_file_type(old_type)
                                            ? body_path(work.files, {old_type, ref_stored_as(ref)})
                                            : work.files.data_file) +
                    " changed; the next run packs it");
  if (stays) {
    keep_message(work, old_type, "cannot be stored in blocks", m,
                 platform::describe_path(body_path(work.files, {old_type, ref_stored_as(ref)})) +
                     " holds 0x1A in its last 512 bytes");
    return Step::go_on;
  }
  glyph(work, column, 'D');
  bool old_doomed = false;
  if (is_file_type(old_type)) {
    Step step = settle_old_body(run, work, ref, move.old_body, move.shared_with, m);
    if (step != Step::go_on) return step;
    old_doomed = move.old_body == OldBody::goes;
    if (old_doomed) work.build.doomed.push_back(ref);
  }
  // Damage: stored as its readers read it, told once the base is built.
  std::string repaired;
  const bool chain_repaired = body.fault.kind != ChainFault::Kind::none;  // body moves on below
  if (chain_repaired) repaired = chain_fault_text(body.fault);
  else if (is_file_type(old_type) && body.state == BodyState::none)
    repaired = "body file missing: " +
               platform::describe_path(body_path(work.files, {old_type, ref_stored_as(ref)}));
  const size_t kept_bytes = body.state == BodyState::text ? body.length : 0;
  set_ref_type(ref, static_cast<uint8_t>(work.plan.target));
  // A body file written out of blocks is the data file's; one with no file, the index's.
  if (!body.owner.present)
    body.owner = old_type == 2 ? work.plan.snapshot.data_owner : work.plan.snapshot.index_owner;
  glyph(work, column, 'W');
  report = StoreReport{};
  // A body file of its own is written on the body writer's thread; its outcome is acted on when
  // it is taken back (settle_body).
  if (move.move != Move::into_blocks && !run.dry_run) {
    PendingBody pending;
    pending.message = m;
    pending.read_bytes = read_bytes;
    pending.old_doomed = old_doomed;
    set_ref_stored_as(ref, new_name.stored_as);
    pending.ref = ref;
    if (!repaired.empty()) {
      pending.repaired = work.build.repaired.size();
      show_repaired(work, m, repaired, kept_bytes, chain_repaired);
    }
    return hand_over(run, work, std::move(body), std::move(pending));
  }
  if (move.move == Move::into_blocks) {
    result = run.store.write_body(std::move(body), ref, work.files.stem, report);
  } else {
    set_ref_stored_as(ref, new_name.stored_as);
    work.build.written_names.push_back(new_name);
    const WrittenBody written = written_body(new_name, body);
    result = run.store.write_body(std::move(body), ref, work.files.stem, report);
    if (result == StoreResult::ok) work.build.written.push_back(written);
  }
  count(run, work, report);
  if (result == StoreResult::name_taken) {
    run.totals.old_bytes -= read_bytes;  // nothing of it moves
    work.added.old_bytes -= read_bytes;
    if (old_doomed) work.build.doomed.pop_back();
    return name_taken_at_build(work, move, m);
  }
  if (result != StoreResult::ok) return store_failure(run, work, result);
  set_post_ref(index, m, ref);
  if (ref_type(ref) != old_type) ++work.account.moved;
  if (!repaired.empty()) show_repaired(work, m, repaired, kept_bytes, chain_repaired);
  return Step::go_on;
}

Step take_written_bodies(PackRun& run, bool wait, const BaseWork* current) {
  Step first = Step::go_on;
  BodyWrite outcome;
  while (run.bodies->take(outcome, wait)) {
    // Its base: one of those with writes handed over (each write's tag is its base's number).
    auto writing = std::find_if(run.writing.begin(), run.writing.end(),
                                [&](const BaseWork* w) { return w->number == outcome.tag; });
    if (writing == run.writing.end()) continue;  // cannot be
    BaseWork& work = **writing;
    PendingBody pending = std::move(work.build.pending.front());
    work.build.pending.pop_front();
    if (work.build.pending.empty()) run.writing.erase(writing);
    const Step step = settle_body(run, work, outcome, pending);
    if (step != Step::go_on) work.build.write_failed = true;
    if (&work == current && first == Step::go_on) first = step;
  }
  return first;
}

}  // namespace packer
