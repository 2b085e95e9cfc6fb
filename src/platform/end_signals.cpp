// The signals that ask a run to end (SIGTERM, SIGHUP when the terminal
// goes away, SIGINT): the handler only notes the signal, and the run ends at
// its next safe point (between engine operations, at a key or lock wait), so
// that every data and index file is written out and closed by the exit
// handlers before the terminal is given back. A second such signal, while
// the first is being served, ends the process at once.
#include <signal.h>

#include "platform/console.h"
#include "platform/console_internal.h"
#include "platform/log.h"

namespace kelm::platform {
namespace {

constexpr int kEndSignals[] = {SIGTERM, SIGHUP, SIGINT};

void OnEndSignal(int signal_number) {
  if (PendingEndSignalNumber == 0) {
    PendingEndSignalNumber = signal_number;
    return;
  }
  RestoreTerminalAfterSignal();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

}  // namespace

volatile sig_atomic_t PendingEndSignalNumber = 0;

void InstallEndSignals() {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;   // no restart: a wait wakes up and sees the request
  action.sa_handler = OnEndSignal;
  for (const int signal_number : kEndSignals) sigaction(signal_number, &action, nullptr);
}

void EndOnSignal() {
  const int signal_number = PendingEndSignalNumber;
  LogEvent("run", "ends on signal %d: the files are closed first", signal_number);
  FinishConsole();
  signal(signal_number, SIG_DFL);
  raise(signal_number);
  Exit(128 + signal_number);   // not reached: the signal's default action ends the process
}

}  // namespace kelm::platform
