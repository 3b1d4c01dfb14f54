// How far a base's pack has gone, as one state, and the one function through which it changes
// (called by the group's protocol alone, pack_group.cpp).
// The state says what may be on the disk for the base: each step that writes the next state's
// record moves to that state just before the write, so a write that fails leaves "may be there",
// and giving the base up then undoes what may be there. The rules are those of pack_journal.h.
//
//   state             what may be on the disk                 entered in              rule
//   planning          nothing                                 plan_base (the start)
//   unjournaled       nothing: the pack changes no file       plan_group              1
//   plan_on_disk      the plan, and the new files it names    journal_group           2
//   commit_on_disk    the commit record too                   commit_base             3
//   finishing         its finish begun (STEM.DAT replaced,    finish_group            4
//                     the index written): never undone now
//   finished          the new index; the journal removed      commit_base (1),
//                                                             finish_group (4)
//   undone            nothing: the base is as it was          give_up, undo_group     1, 5, 6
//   left_to_next_run  its journal: the next run undoes or     give_up, undo_group     6, 7
//                     finishes the base
//
// The changes the protocol allows, each with the rule it follows:
//   planning       -> unjournaled, plan_on_disk, undone (1)
//   unjournaled    -> finished, undone (1)
//   plan_on_disk   -> commit_on_disk (3), undone (5), left_to_next_run (7: the undo failed)
//   commit_on_disk -> finishing (4), undone (6), left_to_next_run (6: the commit not cancelled,
//                     or the undo failed)
//   finishing      -> finished (4), left_to_next_run (7: the finish failed twice)
// finished, undone and left_to_next_run are final: the base's pack goes no further in this run.
#pragma once

namespace packer {

enum class BaseState {
  planning,
  unjournaled,
  plan_on_disk,
  commit_on_disk,
  finishing,
  finished,
  undone,
  left_to_next_run,
};

// The rule that allows the change, or nullptr when the protocol does not allow it.
const char* rule_for(BaseState from, BaseState to);

// Changes `state` to `to`. A change the protocol does not allow is a fault of the packer's own:
// it stops a debug build (and the sanitizer run) at once.
void move_to(BaseState& state, BaseState to);

// The base's pack is still going: its state is not a final one.
bool still_going(BaseState state);
// What may be on the disk for it can be undone (a plan, or a commit that can still be cancelled).
bool can_be_undone(BaseState state);

const char* state_name(BaseState state);

}  // namespace packer
