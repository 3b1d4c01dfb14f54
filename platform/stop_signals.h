// The signals that ask a program to stop (SIGINT from Ctrl-C, SIGTERM, SIGHUP from a closed
// terminal): the first one only sets a flag, which the program looks at where it can stop cleanly;
// a second one, while it stops, ends the program at once (the signal's default action), as a kill
// would. Also the test seam that pauses the process at a chosen point.
#pragma once

namespace platform {

// Installs the handlers. Until a signal comes, stop_signal() is 0.
void catch_stop_signals();
// The number of the first stop signal that came, or 0.
int stop_signal();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
const char* stop_signal_name(int signal);
// Gives the three signals their default action again and forgets the one that came (tests).
void default_stop_signals();

// Keeps the three signals off the calling thread: a helper thread calls it first, so that a stop
// signal always comes to the main thread, which looks at the flag as it goes (one that came to
// a helper would set it a moment later, after the main thread may have looked).
void keep_stop_signals_off_this_thread();

// Stops the process (SIGSTOP) until something continues it (SIGCONT): the test seam's pause, so
// that a test can act on the files, or send a signal, at a known point of a run.
void suspend_self();

}  // namespace platform
