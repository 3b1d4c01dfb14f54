// Stop signals with sigaction(2): a flag on the first, the default action on the second.
#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <initializer_list>

namespace platform {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t caught = 0;

void set_action(int sig, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  for (int s : kStopSignals) sigaddset(&action.sa_mask, s);  // one handler at a time
  action.sa_flags = SA_RESTART;  // the file operations go on; the flag is looked at after them
  sigaction(sig, &action, nullptr);
}

void on_stop_signal(int sig) {
  if (caught == 0) {
    caught = sig;
    return;
  }
  // A second signal while stopping: its default action, at once. It is blocked while this handler
  // runs, so it is delivered as the handler returns.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

void catch_stop_signals() {
  caught = 0;
  for (int sig : kStopSignals) set_action(sig, on_stop_signal);
}

int stop_signal() { return caught; }

const char* stop_signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: break;
  }
  static char name[24];
  std::snprintf(name, sizeof name, "signal %d", sig);
  return name;
}

void default_stop_signals() {
  for (int sig : kStopSignals) set_action(sig, SIG_DFL);
  caught = 0;
}

void keep_stop_signals_off_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, sig);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void suspend_self() { raise(SIGSTOP); }

}  // namespace platform
