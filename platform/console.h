// The console: the controlling terminal, where every message of the program
// goes. Without one (under cron, say) messages go to stderr and the key is
// read from stdin.
#pragma once

#include <string>
#include <string_view>

namespace platform {

inline constexpr int kNoKey = -1;  // end of input: there is no key to read

void ConsoleWrite(std::string_view text);
// The text and a line end: CR LF on the terminal, LF on stderr.
void ConsoleWriteLine(std::string_view text);
// A name as the console shows it: control bytes (below 0x20, and 0x7F) and
// the C1 controls (U+0080 to U+009F in UTF-8, and bytes 0x80 to 0x9F outside
// a well-formed UTF-8 sequence) become '?', so that a file name cannot steer
// the terminal.
std::string VisibleName(std::string_view name);
// Whether the console is a terminal (and not stderr).
bool ConsoleIsTerminal();
// Quiet: from here on the console shows nothing at all (no line, no
// progress line, no clearing), until ConsoleBreakSilence, which what must
// be seen (an error report, a runtime error) calls first.
void ConsoleKeepQuiet();
void ConsoleBreakSilence();
// Whether a progress line would be seen: on a terminal, and not quiet.
bool ConsoleShowsProgress();
// How many columns the terminal has now; 0 when it cannot tell (or there is
// no terminal).
int ConsoleColumns();
// On a terminal only: shows text as the progress line, on the line where
// the next console line goes, in place of the progress line shown before.
// Whatever the console writes next erases it first.
void ConsoleShowProgress(std::string_view text);
// Erases the progress line, if one is shown.
void ConsoleEraseProgress();
// Clears the terminal; writes nothing without one.
void ConsoleClear();
// Waits for one key, without echo and without a line to be ended, keeping
// keys typed ahead. A key that sends an escape sequence reads as ESC and the
// rest of the sequence is swallowed. Returns the byte or kNoKey.
int ConsoleReadKey();

// For a process that shares the terminal with the one that reads it (a
// rank of an MPI job: mpirun reads the terminal and hands what is typed on
// through standard input): from here on ConsoleReadKey takes the key from
// standard input, the terminal out of line mode meanwhile as for a key of
// its own, so that one key still answers without Enter. Such a process may
// set the terminal's mode from outside its foreground group.
void ConsoleTakeKeysFromInput();

// Writes text and a line end to the console from inside a signal handler:
// nothing is allocated, a failure is ignored. The console must have been
// written to before, outside the handler.
void ConsoleWriteLineInHandler(const char* text);

}  // namespace platform
