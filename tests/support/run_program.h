// Runs a real program of this project the way a user would: in a directory
// of the test's choosing, with a pseudo-terminal of its own as the
// controlling terminal (or with none), and collects every byte it shows.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct RunOptions {
  std::string program = ZELM_BINARY;
  std::vector<std::string> args;  // after the program's name
  std::string directory;          // the current directory to start in
  bool terminal = true;           // false: no controlling terminal at all
  // Bytes typed at the keyboard. With a terminal they are typed once the
  // screen shows wait_for (at once if it is empty); without one they are
  // the whole of stdin.
  std::string keys;
  std::string wait_for;
  // Also wait, before typing, until the program has taken the terminal out
  // of line mode (for at most two seconds), so that the keys meet the mode
  // the program reads them in rather than the one it started with.
  bool wait_for_key_mode = false;
  // Bytes typed before the program starts: with line mode on, they wait in
  // the terminal's line buffer for the program to take them.
  std::string typeahead;
  // The terminal echoes typed keys itself unless the program turns that off.
  bool terminal_echo = false;
  // A signal sent to the program at the moment the keys are due, just
  // before they are typed (0: none).
  int signal_before_keys = 0;
  // The terminal's width in columns.
  int columns = 80;
  // With a terminal, what is done after the keys, step by step: each step
  // waits until the screen shows wait_for (after what the step before
  // waited for), then delay_ms longer, then makes the terminal columns wide
  // (0: as it is) and types keys.
  struct Step {
    std::string wait_for;
    int delay_ms = 0;
    int columns = 0;
    std::string keys;
  };
  std::vector<Step> steps;
  std::vector<std::string> environment;  // extra NAME=value entries
  int timeout_seconds = 60;
  // Runs in the child just before the program starts, after its streams,
  // directory and environment are set: to set limits, give up privileges,
  // filter system calls.
  std::function<void()> in_child;
  // Runs here once the program has started, with its process id, before
  // its output is collected: to watch it, or to signal it at a moment of the
  // test's choosing. The program's output waits in its pipes meanwhile.
  std::function<void(int pid)> on_started;
};

struct RunResult {
  // What reached the terminal, but for the progress rows the program showed
  // and erased again: whether a phase lasts long enough to show one depends
  // on how busy the machine is. A row left standing stays in.
  std::string screen;
  std::string raw_screen;  // every byte that reached the terminal
  std::string out;         // stdout
  std::string err;         // stderr
  int exit_status = -1;    // when it exited
  int end_signal = 0;      // when a signal ended it
  bool timed_out = false;
  // The terminal's local flags before and after the run, to see that the
  // program left the terminal as it found it.
  unsigned long lflag_before = 0;
  unsigned long lflag_after = 0;
  // The terminal's local flags at the moment the keys were typed.
  unsigned long lflag_at_keys = 0;
  // How many bytes had reached the terminal when each step was done.
  std::vector<std::size_t> step_marks;
};

RunResult RunProgram(const RunOptions& options);

// The screen without each row of progress lines ("\r", the per cent,
// "% done." or on a narrow terminal "%" alone, and the rest of the line
// cleared) that is erased right after,
// by "\r" and the line cleared, or by the screen cleared (which stays).
std::string WithoutErasedProgressRows(const std::string& screen);

// The text of a run's screen with the line ends the terminal gets.
std::string ScreenLines(const std::vector<std::string>& lines);

}  // namespace testing_support
