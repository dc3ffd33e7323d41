// How far a long phase is, shown on a terminal only (and not when the
// console is quiet): once the phase has
// lasted a second, one progress line under the phase's console line,
// redrawn a few times a second; the next console line erases it. A phase
// that ends within the second shows nothing.
#pragma once

#include <cstdint>
#include <string>

#include "master/text_file.h"

namespace master {

inline constexpr std::uint64_t kProgressDelay = 1000;    // ms before the first line
inline constexpr std::uint64_t kProgressInterval = 250;  // ms between redraws

struct Progress {
  bool on_terminal = false;     // off the terminal nothing is shown, nor the clock read
  std::uint64_t started = 0;    // ms, when the phase began
  std::uint64_t next_due = 0;   // ms, no line before it
  std::uint64_t total = 0;      // of what the phase goes through (bytes, or per mille)
  int shown_percent = -1;       // on the line shown last; -1 for none
  int shown_form = -1;          // of the line shown last: 2 whole, 1 the per cent alone, 0 none
  int columns = 0;              // the terminal's width, looked at now and then; 0: unknown
  std::uint64_t next_look = 0;  // ms, when the width is looked at next
  std::string line;             // the text to show; empty: none fits, erase the line
};

// Starts a phase that goes through total bytes (or parts).
void StartProgress(Progress& progress, std::uint64_t total);
// Whether a progress line is due at now for done of total, and if so its
// text in progress.line: not before the phase has lasted kProgressDelay,
// not sooner than kProgressInterval after the last, and not when the
// line would not change. The line is no wider than progress.columns less
// one (a line that reaches the last column wraps on some terminals):
// "NN% done.", else "NN%", else none at all, an empty text.
bool ProgressLineDue(Progress& progress, std::uint64_t done, std::uint64_t now);
// Shows the progress line for done of total if one is due (a clock check),
// or erases it where none fits; the terminal's width is looked at a few
// times a second, so that a resized one is honoured.
void AdvanceProgress(Progress& progress, std::uint64_t done);
// Starts a phase that reads file (open for reading) from its start to its
// end: each fill of its buffer advances the progress.
void WatchReading(Progress& progress, TextFile& file);
// Erases the progress line at the end of the phase.
void EndProgress(Progress& progress);

}  // namespace master
