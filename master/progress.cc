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
  progress.shown_percent = -1;
}

bool ProgressLineDue(Progress& progress, std::uint64_t done, std::uint64_t now) {
  if (now < progress.next_due) return false;
  const std::uint64_t part = progress.total == 0 ? 1 : std::min(done, progress.total);
  const std::uint64_t whole = progress.total == 0 ? 1 : progress.total;
  const int percent = static_cast<int>(part * 100 / whole);
  if (percent == progress.shown_percent) return false;
  progress.shown_percent = percent;
  progress.next_due = now + kProgressInterval;
  progress.line = std::to_string(percent) + "% done.";
  return true;
}

void AdvanceProgress(Progress& progress, std::uint64_t done) {
  if (!progress.on_terminal) return;
  if (ProgressLineDue(progress, done, platform::MonotonicMilliseconds())) {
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
