// drosti's dialogue: asks for the user list and where the printout goes, then prints it.
#pragma once

namespace userlist {

// Runs the dialogue and the printout; returns the exit status: 0 after the printout (255 when
// its output could not be closed) or after Quit, 1 when input ended before an answer (said on
// standard error), platform::kAbnormalEnd (3) when the user list or the output could not be
// opened.
int drosti_main();

}  // namespace userlist
