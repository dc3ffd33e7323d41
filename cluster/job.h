// The MPI job this process is a rank of: every call to MPI lives here.
// Each function below that involves other ranks is collective: every rank
// calls it, in the same order, with the same root and the same sizes where
// it says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cluster {

struct Job {
  int rank = 0;
  int size = 1;
  std::string host;       // the processor name MPI gives this rank
  int ranks_on_host = 1;  // the ranks of the job that share this host
};

// Joins the job (threads may call MPI one at a time). Ends the process if
// MPI cannot start.
void StartJob(int& argc, char**& argv, Job& job);
// Leaves the job; every rank calls it before its process ends on its own.
void EndJob();

// bytes of root, on every rank.
void Broadcast(const Job& job, int root, std::string& bytes);
// The same where root may take long (it waits for a key): meanwhile the
// other ranks look now and then instead of keeping a processor busy.
void BroadcastPatiently(const Job& job, int root, std::string& bytes);
// Every rank's values, rank by rank; each rank gives as many.
std::vector<std::uint64_t> AllGather(const Job& job, const std::vector<std::uint64_t>& mine);
// Every rank's bytes, at root only (elsewhere empty).
std::vector<std::string> GatherAt(const Job& job, int root, const std::string& mine);

// Every rank's bytes or-ed together byte by byte, at root only (elsewhere
// empty); each rank gives as many.
std::vector<unsigned char> EitherAt(const Job& job, int root,
                                    const std::vector<unsigned char>& mine);

// Every rank's values summed one by one, at root only (elsewhere empty);
// each rank gives as many.
std::vector<std::uint64_t> SumAt(const Job& job, int root, const std::vector<std::uint64_t>& mine);

std::uint64_t SumOverRanks(const Job& job, std::uint64_t value);
std::uint64_t LeastOverRanks(const Job& job, std::uint64_t value);
// The sum over the ranks below this one.
std::uint64_t SumBelow(const Job& job, std::uint64_t value);

// One round of an exchange between every pair of ranks. Each rank gives
// per_rank values for every rank (send[r * per_rank ...]) and gets every
// rank's values for itself.
std::vector<std::uint64_t> ExchangeValues(const Job& job, const std::vector<std::uint64_t>& send,
                                          std::size_t per_rank);

// Bytes for every rank, each in a region of its own of one buffer: rank r's
// are the first counts[r] bytes from r * region.
struct Regions {
  std::vector<char> bytes;
  std::size_t region = 0;
  std::vector<std::size_t> counts;
};
// Sizes the regions for job's ranks, region bytes each, all empty.
void PrepareRegions(const Job& job, std::size_t region, Regions& regions);
// Sends each rank its region of out and fills in's regions with what every
// rank sent this one; in.counts must already say how much that is.
void ExchangeRegions(const Job& job, const Regions& out, Regions& in);

}  // namespace cluster
