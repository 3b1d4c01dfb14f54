// The points between the phases of a run and of a base's pack (pack_group.h), where a run can stop
// cleanly, and the test seam there: a hook called at each point, which tests use to change the
// board under a pack, or to pause the built program (ORNIVAL_TEST_PAUSE) and send it a signal at a
// known moment. Never set in a normal run.
//
//   lock      before the board lock is taken          built      every message is in place
//   locked    the lock is held, no journal looked at  committed  the commit record is on the disk
//   planned   the base's index read and trimmed       packed     the base is complete
//   journaled the plan is on the disk                 stopping   the run stops on a signal
//   building  a message has been moved
//
// ORNIVAL_TEST_PAUSE=POINT[:BASE][,POINT[:BASE]...] makes ornival stop itself (SIGSTOP) the first
// time it reaches each POINT (of base number BASE, 1-based, or of any base), until it is continued
// (SIGCONT); a terminal it draws on is sent the whole screen first, frames held back included. Only
// the test suite sets it.
#pragma once

#include <cstddef>
#include <string_view>

namespace packer {

enum class PackPoint { lock, locked, planned, journaled, building, built, committed, packed,
                       stopping };

// Called with the point and the base (0-based; 0 for the points of the run).
using PackPointHook = void (*)(PackPoint point, size_t base);
void set_pack_point_hook(PackPointHook hook);

// Whether a hook is set: a test watches the points (and, at a pause, the screen as it stands).
bool points_watched();

// The run has reached a point: the hook, when one is set, is called.
void reached(PackPoint point, size_t base);

// Reads ORNIVAL_TEST_PAUSE and, when it is set, installs the hook that pauses there. False when it
// is set but names no point.
bool pause_at_points_from_environment();

}  // namespace packer
