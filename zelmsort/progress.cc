#include "zelmsort/progress.h"

#include <algorithm>
#include <limits>
#include <string_view>

#include "platform/clock.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "zelmsort/sort_program.h"

namespace zelmsort {

namespace {

constexpr std::uint64_t kInterval = 100;  // milliseconds between lines at most
// Bytes of work between looks at the clock: a look costs far less than the
// work, and a line is due at most every interval anyway.
constexpr std::uint64_t kCheckStep = 256 * 1024;
constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

ProgressTaker g_taker;

bool Asked(const Progress& progress) { return progress.fd >= 0 || progress.taker.take != nullptr; }

void Tell(Progress& progress, unsigned per_mille) {
  if (progress.taker.take != nullptr) {
    progress.taker.take(progress.taker.context, per_mille);
    progress.told = per_mille;
    return;
  }
  char line[kProgressLineMost];
  const std::size_t length = FormatProgressLine(per_mille, line);
  // A line fits in a pipe's atomic write: it arrives whole or not at all.
  if (platform::WriteAll(progress.fd, line, length) == 0) {
    progress.told = per_mille;
  }
}

}  // namespace

void TellProgressTo(ProgressTaker taker) { g_taker = taker; }

void StartProgress(Progress& progress) {
  progress = Progress{};
  progress.next_check = kNever;
  if (g_taker.take != nullptr) {
    progress.taker = g_taker;
    progress.next_check = 0;
    progress.next_due = platform::MonotonicMilliseconds() + kInterval;
    return;
  }
  const char* value = platform::EnvironmentValue(kProgressVariable);
  if (value == nullptr) return;
  int fd = 0;
  for (const char* c = value; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || fd > 100000) return;
    fd = fd * 10 + (*c - '0');
  }
  // Only a pipe above the standard streams: a variable left set by hand
  // (=1, or a file's descriptor) must not put lines into the output.
  if (*value == '\0' || fd <= 2 || !platform::IsOpenOnAPipe(fd) ||
      platform::StopWaitingOnWrites(fd) != 0) {
    return;
  }
  // A reader gone is a write that fails, not the end of the sort.
  platform::IgnoreBrokenPipesAndFileSizeLimit();
  progress.fd = fd;
  progress.next_check = 0;
  progress.next_due = platform::MonotonicMilliseconds() + kInterval;
}

void ExpectWork(Progress& progress, std::uint64_t total) {
  progress.total = std::max<std::uint64_t>(total, 1);
}

void CountWork(Progress& progress, std::uint64_t bytes) {
  progress.done += bytes;
  if (!Asked(progress)) return;
  progress.next_check = progress.done + kCheckStep;
  const std::uint64_t now = platform::MonotonicMilliseconds();
  if (now < progress.next_due) return;
  progress.next_due = now + kInterval;
  WriteProgressLine(progress);
}

void WriteProgressLine(Progress& progress) {
  if (!Asked(progress) || progress.total == 0) return;
  // An estimate of the work may fall short: it stays below the whole
  // until the sort is complete.
  const std::uint64_t most = kProgressWhole - 1;
  const auto per_mille =
      static_cast<unsigned>(std::min(most, progress.done * kProgressWhole / progress.total));
  if (per_mille > progress.told) Tell(progress, per_mille);
}

void FinishProgress(Progress& progress) {
  if (Asked(progress)) Tell(progress, kProgressWhole);
}

void CountSharedWork(SharedWork& work, std::uint64_t bytes, bool teller) {
  if (work.progress == nullptr) return;
  if (!teller) {
    work.pending += bytes;
    return;
  }
  AddWork(*work.progress, bytes + work.pending.exchange(0));
}

}  // namespace zelmsort
