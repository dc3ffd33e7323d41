#include "platform/signals.h"

#include <unistd.h>

namespace platform {

static void (*volatile g_cleanup)() = nullptr;

static constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

static sigset_t EndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

static void EndAfterCleanup(int signal_number) {
  if (g_cleanup != nullptr) g_cleanup();
  // The signal is blocked while its handler runs: with the default action
  // back in place it ends the process as soon as it is let through.
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(signal_number, &default_action, nullptr);
  ::raise(signal_number);
  sigset_t only_this;
  sigemptyset(&only_this);
  sigaddset(&only_this, signal_number);
  ::sigprocmask(SIG_UNBLOCK, &only_this, nullptr);
}

void RunBeforeEndingSignals(void (*cleanup)()) {
  g_cleanup = cleanup;
  struct sigaction action = {};
  action.sa_handler = EndAfterCleanup;
  // A second ending signal must not cut the cleanup short.
  action.sa_mask = EndingSignalSet();
  for (int signal_number : kEndingSignals) {
    struct sigaction current = {};
    if (::sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal_number, &action, nullptr);
  }
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t set = EndingSignalSet();
  ::sigprocmask(SIG_BLOCK, &set, &previous);
}

EndingSignalsHeld::~EndingSignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }

void EraseFileInHandler(const char* path) { ::unlink(path); }

}  // namespace platform
