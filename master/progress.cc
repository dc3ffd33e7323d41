/*
 * Shows on the terminal how much of a file has been read, as a per cent. WatchReading hooks Filled
 * into the file's reader; from there AdvanceProgress limits the pace and ProgressLineDue decides
 * whether the line changes. EndProgress erases the line and stops further output. The reader keeps
 * a pointer to the Progress, which must stay in place while the file is read.
 */
#include "master/progress.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/console.h"

namespace master {

void StartProgress(Progress& progress, std::uint64_t total) {
  progress.on_terminal = platform::ConsoleShowsProgress();
  progress.started = progress.on_terminal ? platform::MonotonicMilliseconds() : 0;
  progress.next_due = progress.started + kProgressDelay;
  progress.total = total;
  // No real per cent or form is -1, so the first line due counts as a change.
  progress.shown_percent = -1;
  progress.shown_form = -1;
  progress.next_look = 0;
}

bool ProgressLineDue(Progress& progress, std::uint64_t done, std::uint64_t now) {
  if (now < progress.next_due) return false;
  // A total of zero counts as 100 per cent, and so does reading past the total.
  const std::uint64_t part = progress.total == 0 ? 1 : std::min(done, progress.total);
  const std::uint64_t whole = progress.total == 0 ? 1 : progress.total;
  const int percent = static_cast<int>(part * 100 / whole);
  const std::size_t digits = percent == 100 ? 3 : percent >= 10 ? 2 : 1;
  const auto fits = [&](std::size_t length) {
    return progress.columns <= 0 || length < static_cast<std::size_t>(progress.columns);
  };
  // One column stays free: "42% done." is 9 long and needs 10 columns, "42%" needs 4. A width of
  // zero or less sets no limit.
  const int form = fits(digits + 7) ? 2 : fits(digits + 1) ? 1 : 0;
  // Where none fits, no per cent changes what is seen.
  if (form == progress.shown_form && (form == 0 || percent == progress.shown_percent)) {
    // The due time is left alone, so the next change shows as soon as it is seen.
    return false;
  }
  progress.shown_percent = percent;
  progress.shown_form = form;
  progress.next_due = now + kProgressInterval;
  progress.line =
      form == 0 ? std::string() : std::to_string(percent) + (form == 2 ? "% done." : "%");
  return true;
}

void AdvanceProgress(Progress& progress, std::uint64_t done) {
  if (!progress.on_terminal) return;
  const std::uint64_t now = platform::MonotonicMilliseconds();
  if (now < progress.next_due) return;
  // While the per cent stands still each call gets this far, so the width is asked for only once
  // an interval.
  if (now >= progress.next_look) {
    progress.columns = platform::ConsoleColumns();
    progress.next_look = now + kProgressInterval;
  }
  if (!ProgressLineDue(progress, done, now)) return;
  if (progress.line.empty()) {
    platform::ConsoleEraseProgress();
  } else {
    platform::ConsoleShowProgress(progress.line);
  }
}

static void Filled(void* context, std::uint64_t bytes_read) {
  AdvanceProgress(*static_cast<Progress*>(context), bytes_read);
}

void WatchReading(Progress& progress, TextFile& file) {
  std::uint64_t size = 0;
  // A size it cannot tell only leaves the phase without a progress line.
  if (platform::SizeOf(file.fd, size) != 0) size = 0;
  StartProgress(progress, size);
  if (progress.on_terminal && size > 0) file.reader.watch = {&Filled, &progress};
}

void EndProgress(Progress& progress) {
  if (progress.on_terminal) platform::ConsoleEraseProgress();
  progress.on_terminal = false;
}

}  // namespace master
