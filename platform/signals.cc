#include "platform/signals.h"

#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iterator>

namespace platform {

namespace {

void (*volatile g_cleanup)() = nullptr;
void (*volatile g_bus_error)() = nullptr;

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Matches kEndingSignals index for index; a second install without a stop between would save
// EndAfterCleanup here.
struct sigaction g_previous[std::size(kEndingSignals)];
bool g_installed = false;

static_assert(sizeof(EndingSignalsHeld::previous) >= sizeof(sigset_t));

sigset_t EndingSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : kEndingSignals) sigaddset(&set, signal_number);
  return set;
}

void EndAfterCleanup(int signal_number) {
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

void HandleBusError(int) {
  if (g_bus_error != nullptr) g_bus_error();
  // A handler that returned after all: the process ends as it would have.
  ::signal(SIGBUS, SIG_DFL);
  ::raise(SIGBUS);
}

}  // namespace

void IgnoreInterrupts() { ::signal(SIGINT, SIG_IGN); }

void IgnoreBrokenPipesAndFileSizeLimit() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

// An exec resets handlers but keeps ignored signals and the mask, so both are undone here;
// unblocking comes last, so a pending signal meets the default action.
void RestoreDefaultSignals() {
  for (int signal_number : kEndingSignals) ::signal(signal_number, SIG_DFL);
  ::signal(SIGPIPE, SIG_DFL);
  ::signal(SIGXFSZ, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void RunBeforeEndingSignals(void (*cleanup)()) {
  // Set before any handler is installed, so that the first signal already finds it.
  g_cleanup = cleanup;
  struct sigaction action = {};
  action.sa_handler = EndAfterCleanup;
  // A second ending signal must not cut the cleanup short.
  action.sa_mask = EndingSignalSet();
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], nullptr, &g_previous[i]);
    if (g_previous[i].sa_handler == SIG_IGN) continue;
    ::sigaction(kEndingSignals[i], &action, nullptr);
  }
  g_installed = true;
}

void StopRunningBeforeEndingSignals() {
  if (!g_installed) return;
  for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
    ::sigaction(kEndingSignals[i], &g_previous[i], nullptr);
  }
  g_installed = false;
  // Cleared only after the old dispositions are back.
  g_cleanup = nullptr;
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t set = EndingSignalSet();
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &set, &old);
  std::memcpy(previous, &old, sizeof old);
}

// Restoring the saved mask, not unblocking the four, lets holds nest: an inner one ending leaves
// the outer one's signals blocked.
EndingSignalsHeld::~EndingSignalsHeld() {
  sigset_t old;
  std::memcpy(&old, previous, sizeof old);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void OnBusError(void (*handler)()) {
  g_bus_error = handler;
  struct sigaction action = {};
  action.sa_handler = HandleBusError;
  sigemptyset(&action.sa_mask);
  // Let through again at once: the fault comes back if the handler returns.
  action.sa_flags = SA_NODEFER;
  ::sigaction(SIGBUS, &action, nullptr);
}

void EraseFileInHandler(const char* path) { ::unlink(path); }

void EraseDirectoryInHandler(const char* path) { ::rmdir(path); }

void IgnoreBackgroundTerminalStops() { ::signal(SIGTTOU, SIG_IGN); }

}  // namespace platform
