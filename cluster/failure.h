// A rank's failure, carried to the next checkpoint of the run. There every
// rank learns whether any failed; if one did, rank 0 names the failure of
// the lowest such rank in one sentence with its rank and host, and the
// whole job ends with that failure's number, no result put in place.
#pragma once

#include <string>
#include <string_view>

#include "cluster/job.h"
#include "report/error_report.h"

namespace cluster {

struct Failure {
  bool set = false;
  int number = 0;            // the exit status
  bool numbered = false;     // a numbered error (its report), else a failed operation
  std::string sentence;      // what failed, for the console
  std::string runtime_line;  // for stdout, after a failed operation
};

// Each records a failure unless one is recorded already: the first counts.
void FailOperation(Failure& failure, report::IoOperation operation, const std::string& name,
                   int error);
void FailNumbered(Failure& failure, int number, std::string sentence);

// Collective: returns if no rank has failed; else ends every rank as said
// above (its scratch files removed first).
void Checkpoint(const Job& job, const Failure& failure);

// Ends the rank, once it has left the job, with the run's status.
[[noreturn]] void EndRank(const Job& job, int status);

// Ends this rank's part of the run from wherever it failed: it takes part
// in the next checkpoint with its failure, which ends the job. Only where
// no other collective call can come between here and that checkpoint.
[[noreturn]] void FailAtCheckpoint(const Job& job, const Failure& failure);

}  // namespace cluster
