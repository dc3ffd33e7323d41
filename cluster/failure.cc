#include "cluster/failure.h"

#include <cstdint>
#include <utility>

#include "cluster/packing.h"
#include "cluster/scratch.h"
#include "platform/console.h"
#include "platform/process.h"

namespace cluster {

void FailOperation(Failure& failure, report::IoOperation operation, const std::string& name,
                   int error) {
  if (failure.set) return;
  const report::IoFailure described = report::DescribeIoFailure(operation, name, error);
  failure.set = true;
  failure.number = described.number;
  failure.numbered = false;
  failure.sentence = described.sentence;
  failure.runtime_line = described.runtime_line;
}

void FailNumbered(Failure& failure, int number, std::string sentence) {
  if (failure.set) return;
  failure.set = true;
  failure.number = number;
  failure.numbered = true;
  failure.sentence = std::move(sentence);
  failure.runtime_line.clear();
}

// The failure as rank 0 shows it: where, then what.
static std::string Packed(const Job& job, const Failure& failure) {
  std::string bytes;
  PackNumber(bytes, static_cast<std::uint64_t>(failure.number));
  PackNumber(bytes, failure.numbered ? 1 : 0);
  PackText(bytes, "Rank " + std::to_string(job.rank) + " on host " +
                      platform::VisibleName(job.host) + ": " + failure.sentence);
  PackText(bytes, failure.runtime_line);
  return bytes;
}

void Checkpoint(const Job& job, const Failure& failure) {
  const auto size = static_cast<std::uint64_t>(job.size);
  const std::uint64_t first =
      LeastOverRanks(job, failure.set ? static_cast<std::uint64_t>(job.rank) : size);
  if (first == size) return;
  std::string bytes;
  if (static_cast<std::uint64_t>(job.rank) == first) bytes = Packed(job, failure);
  Broadcast(job, static_cast<int>(first), bytes);
  Unpacking from{bytes};
  const int number = static_cast<int>(UnpackNumber(from));
  const bool numbered = UnpackNumber(from) != 0;
  const std::string sentence = UnpackText(from);
  const std::string runtime_line = UnpackText(from);
  if (job.rank == 0) {
    platform::ConsoleBreakSilence();  // a failure is seen, quiet or not
    platform::ConsoleWriteLine(sentence);
  }
  RemoveScratch();
  EndJob();
  if (job.rank == 0) {
    if (numbered) report::ShowErrorAndHalt(number);
    platform::WriteStandardOutput(runtime_line);
  }
  EndRank(job, number);
}

void EndRank(const Job& job, int status) {
  // mpirun ends the job once a rank ends with a status other than 0, and
  // may drop what rank 0 has still to show: only rank 0 tells the status,
  // which mpirun passes on.
  platform::ExitProcess(job.rank == 0 ? status : 0);
}

void FailAtCheckpoint(const Job& job, const Failure& failure) {
  Checkpoint(job, failure);
  platform::ExitProcess(1);  // not reached: the failure is set
}

}  // namespace cluster
