/*
 * Adds up the bytes of readings that follow one another: the reader calls Filled with its own
 * count, and a reading's size joins the base when it ends.
 */
#include "cluster/progress.h"

namespace cluster {

void StartPassProgress(const Job& job, std::uint64_t total, PassProgress& progress) {
  progress.before = 0;
  if (job.rank != 0) return;
  master::StartProgress(progress.progress, total);
}

static void Filled(void* context, std::uint64_t bytes_read) {
  auto& progress = *static_cast<PassProgress*>(context);
  master::AdvanceProgress(progress.progress, progress.before + bytes_read);
}

void WatchReading(PassProgress& progress, text::LineReader& reader) {
  // The reader keeps a pointer to progress, which must outlive the reading.
  if (progress.progress.on_terminal) reader.watch = {&Filled, &progress};
}

void EndReading(PassProgress& progress, std::uint64_t bytes) { progress.before += bytes; }

void EndPassProgress(PassProgress& progress) { master::EndProgress(progress.progress); }

}  // namespace cluster
