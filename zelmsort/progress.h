// How far a sort is, told to zelm on the descriptor that the progress
// variable names (a pipe, above the standard streams; anything else is
// passed over): a line of the per mille done at most every 100 ms,
// written without waiting (a full pipe means a line skipped). Without the
// variable nothing is written and counting costs an addition.
#pragma once

#include <atomic>
#include <cstdint>

namespace zelmsort {

// Whoever sorts in its own process (a rank of zelm-mpi) may be told in
// place of the descriptor: the same per mille, as often.
struct ProgressTaker {
  void (*take)(void* context, unsigned per_mille) = nullptr;  // nullptr: none
  void* context = nullptr;
};

struct Progress {
  int fd = -1;  // where to tell; -1: nobody asks (unless taker)
  ProgressTaker taker;
  std::uint64_t total = 0;       // bytes the sort is expected to go through
  std::uint64_t done = 0;        // bytes gone through so far
  std::uint64_t next_check = 0;  // done at which the clock is looked at next
  std::uint64_t next_due = 0;    // when the next line may be written
  unsigned told = 0;             // the per mille last written
};

// Takes the descriptor from the environment, if it names one; the taker
// that TellProgressTo set goes before it.
void StartProgress(Progress& progress);

// From here on every sort of this process tells its progress to taker, on
// the thread that tells it, instead of a descriptor; a taker of nullptr
// ends that.
void TellProgressTo(ProgressTaker taker);

// The sort's work is expected to be total bytes (read and written).
void ExpectWork(Progress& progress, std::uint64_t total);

void CountWork(Progress& progress, std::uint64_t bytes);
void WriteProgressLine(Progress& progress);

// Counts bytes of work; now and then looks whether a line is due.
inline void AddWork(Progress& progress, std::uint64_t bytes) {
  progress.done += bytes;
  if (progress.done >= progress.next_check) CountWork(progress, 0);
}

// The sort is complete: 1000 per mille.
void FinishProgress(Progress& progress);

// Work counted on several threads and told to the progress by the one
// thread that may tell it (the one that started the sort).
struct SharedWork {
  Progress* progress = nullptr;
  std::atomic<std::uint64_t> pending{0};
};

// Counts bytes of work; the teller tells what others counted too.
void CountSharedWork(SharedWork& work, std::uint64_t bytes, bool teller);
// Tells what the threads counted after the teller's last count; on the
// teller's thread, once they are done.
inline void TellSharedWork(SharedWork& work) { CountSharedWork(work, 0, true); }

}  // namespace zelmsort
