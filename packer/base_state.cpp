// The changes of a base's state that the pack's protocol allows (base_state.h).
#include "packer/base_state.h"

#include <cstdio>
#include <cstdlib>

namespace packer {

namespace {

// One row of the table below: a permitted step and the rule behind it. The rule text must not be
// null, since rule_for returns null to mean that the step is not allowed.
struct Change {
  BaseState from;
  BaseState to;
  const char* rule;
};

// A pair that has no row here is refused. No row leads from a state to itself, so entering the
// same state twice is refused too, and none starts from finished, undone or left_to_next_run,
// which makes those three final.
constexpr Change kChanges[] = {
    {BaseState::planning, BaseState::unjournaled, "rule 1: a pack that changes no file"},
    {BaseState::planning, BaseState::plan_on_disk, "rule 2: the plan before the first new file"},
    {BaseState::planning, BaseState::undone, "rule 1: nothing on the disk"},
    {BaseState::unjournaled, BaseState::finished, "rule 1: nothing written, the index as it was"},
    {BaseState::unjournaled, BaseState::undone, "rule 1: nothing on the disk"},
    {BaseState::plan_on_disk, BaseState::commit_on_disk, "rule 3: the commit after the new files"},
    {BaseState::plan_on_disk, BaseState::undone, "rule 5: undo"},
    {BaseState::plan_on_disk, BaseState::left_to_next_run, "rule 7: the undo left something"},
    {BaseState::commit_on_disk, BaseState::finishing, "rule 4: STEM.DAT replaced"},
    {BaseState::commit_on_disk, BaseState::undone, "rule 6: commit cancelled, then undo"},
    {BaseState::commit_on_disk, BaseState::left_to_next_run,
     "rule 6: the commit stays for the next run"},
    {BaseState::finishing, BaseState::finished, "rule 4: the finish on the disk"},
    {BaseState::finishing, BaseState::left_to_next_run, "rule 7: the next run finishes it"},
};

}  // namespace

// Looks for the exact pair, not a path of several steps: planning to finished gives nullptr,
// though planning to unjournaled to finished is allowed.
const char* rule_for(BaseState from, BaseState to) {
  for (const Change& change : kChanges)
    if (change.from == from && change.to == to) return change.rule;
  return nullptr;
}

// With NDEBUG defined the check is compiled out and the state is set whatever it was.
void move_to(BaseState& state, BaseState to) {
#ifndef NDEBUG
  if (rule_for(state, to) == nullptr) {
    std::fprintf(stderr, "ornival: a base's pack went from %s to %s, which no rule allows\n",
                 state_name(state), state_name(to));
    std::abort();
  }
#endif
  state = to;
}

// Lists the states that no row of kChanges starts from; a new final state must be added here, or
// it counts as still going.
bool still_going(BaseState state) {
  return state != BaseState::finished && state != BaseState::undone &&
         state != BaseState::left_to_next_run;
}

// These are the four states with a row to undone in kChanges; the two must be kept in step.
bool can_be_undone(BaseState state) {
  return state == BaseState::planning || state == BaseState::unjournaled ||
         state == BaseState::plan_on_disk || state == BaseState::commit_on_disk;
}

const char* state_name(BaseState state) {
  switch (state) {
    case BaseState::planning: return "planning";
    case BaseState::unjournaled: return "unjournaled";
    case BaseState::plan_on_disk: return "plan_on_disk";
    case BaseState::commit_on_disk: return "commit_on_disk";
    case BaseState::finishing: return "finishing";
    case BaseState::finished: return "finished";
    case BaseState::undone: return "undone";
    case BaseState::left_to_next_run: return "left_to_next_run";
  }
  // Reached only by a value outside the enumeration. With no default above, a compiler can warn
  // when a new state lacks its name.
  return "?";
}

}  // namespace packer
