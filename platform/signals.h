// Every signal disposition of the two programs: Ctrl-C ignored in zelm, and
// the signals that end a process (Ctrl-C, termination, hang-up, quit) made
// to clean up first.
#pragma once

namespace platform {

// Ctrl-C has no effect on this process from here on.
void IgnoreInterrupts();
// A closed pipe and the file-size limit fail the write that meets them
// (EPIPE, EFBIG) instead of ending the process.
void IgnoreBrokenPipesAndFileSizeLimit();
// Every signal this program may have changed back at its default, and none
// blocked: for a child program, before it is started.
void RestoreDefaultSignals();

// From here on SIGINT, SIGTERM, SIGHUP and SIGQUIT first run cleanup, then
// end the process by that same signal, so that whoever waits for it still
// sees the signal. A signal that is ignored stays ignored. cleanup runs
// inside the handler: it may only do async-signal-safe work.
void RunBeforeEndingSignals(void (*cleanup)());
// Puts back what those signals did before RunBeforeEndingSignals.
void StopRunningBeforeEndingSignals();

// Holds SIGINT, SIGTERM, SIGHUP and SIGQUIT back while it lives, so that a
// handler never sees state that is half updated; one that arrives meanwhile
// is handled when the hold ends.
struct EndingSignalsHeld {
  alignas(8) unsigned char previous[128];  // the signal mask before the hold

  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;
};

// From here on a read of a mapped file past its end, where the file has
// shrunk since it was mapped (SIGBUS), runs handler instead of ending the
// process mutely. handler runs inside the signal handler, on the thread
// that read: it may only do async-signal-safe work, and must not return.
void OnBusError(void (*handler)());

// Removes a file's name; safe inside a signal handler, failures ignored.
void EraseFileInHandler(const char* path);
// Removes an empty directory, in the same way.
void EraseDirectoryInHandler(const char* path);

// A process outside the terminal's foreground group (a rank of an MPI job,
// whose mpirun holds the terminal) may set the terminal's mode and write to
// it without being stopped.
void IgnoreBackgroundTerminalStops();

}  // namespace platform
