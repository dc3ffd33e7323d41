// Signals that end the process (Ctrl-C, termination, hang-up) and what may be
// done while one is handled.
#pragma once

#include <csignal>

namespace platform {

// From here on SIGINT, SIGTERM and SIGHUP first run cleanup, then end the
// process by that same signal, so that whoever waits for it still sees the
// signal. A signal that was ignored when the process started stays ignored.
// cleanup runs inside the handler: it may only do async-signal-safe work.
void RunBeforeEndingSignals(void (*cleanup)());

// Holds SIGINT, SIGTERM and SIGHUP back while it lives, so that a handler
// never sees state that is half updated; one that arrives meanwhile is
// handled when the hold ends.
struct EndingSignalsHeld {
  sigset_t previous;

  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

// Removes a file's name; safe inside a signal handler, failures ignored.
void EraseFileInHandler(const char* path);

}  // namespace platform
