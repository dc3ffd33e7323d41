/*
 * Wraps the MPI calls in functions that take and return vectors and strings. StartJob comes first
 * and fills the Job the others work by; EndJob comes last. Since the calls are collective, a rank
 * that skips one or takes them in another order leaves the rest waiting or mismatched. Exchanges
 * of bytes go in steps: PrepareRegions lays out a buffer, the ranks learn each other's counts, and
 * ExchangeRegions moves the bytes.
 */
#include "cluster/job.h"

#include <mpi.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace cluster {

namespace {

// MPI counts bytes in int: larger messages go in pieces of this many.
constexpr std::uint64_t kMostBytesAtOnce = 1u << 30;

// Narrows without looking, so what is passed must fit an int.
int AsCount(std::size_t count) { return static_cast<int>(count); }

}  // namespace

void StartJob(int& argc, char**& argv, Job& job) {
  int provided = 0;
  // A failed sort ends its rank from the thread it failed on.
  if (MPI_Init_thread(&argc, &argv, MPI_THREAD_SERIALIZED, &provided) != MPI_SUCCESS) {
    std::exit(1);
  }
  MPI_Comm_rank(MPI_COMM_WORLD, &job.rank);
  MPI_Comm_size(MPI_COMM_WORLD, &job.size);
  char name[MPI_MAX_PROCESSOR_NAME];
  int length = 0;
  MPI_Get_processor_name(name, &length);
  job.host.assign(name, static_cast<std::size_t>(std::max(length, 0)));
  MPI_Comm local;
  // Groups the ranks that can share memory; the size of this rank's group is the number on its
  // host. The group is needed for nothing else and is freed at once.
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, 0, MPI_INFO_NULL, &local);
  MPI_Comm_size(local, &job.ranks_on_host);
  MPI_Comm_free(&local);
}

// No function above or below that calls MPI may be used after this, so whatever a rank still needs
// from others must be gathered before.
void EndJob() { MPI_Finalize(); }

// The size goes first, because the other ranks can't know how much to make room for. Knowing it,
// all of them go through the same number of pieces: 2.5 GiB takes three, of 1, 1 and 0.5 GiB.
// Empty bytes end after the size.
void Broadcast(const Job& job, int root, std::string& bytes) {
  std::uint64_t size = bytes.size();
  MPI_Bcast(&size, 1, MPI_UINT64_T, root, MPI_COMM_WORLD);
  if (job.rank != root) bytes.resize(size);
  for (std::uint64_t done = 0; done < size;) {
    const std::uint64_t piece = std::min(size - done, kMostBytesAtOnce);
    MPI_Bcast(bytes.data() + done, static_cast<int>(piece), MPI_BYTE, root, MPI_COMM_WORLD);
    done += piece;
  }
}

void BroadcastPatiently(const Job& job, int root, std::string& bytes) {
  std::uint64_t size = bytes.size();
  MPI_Request request;
  // MPI does not match a nonblocking broadcast with a blocking one, so root must call this
  // function too, not Broadcast. size has to stay in place until the test says done.
  MPI_Ibcast(&size, 1, MPI_UINT64_T, root, MPI_COMM_WORLD, &request);
  for (int done = 0;;) {
    MPI_Test(&request, &done, MPI_STATUS_IGNORE);
    if (done) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (job.rank != root) bytes.resize(size);
  // Once the size is here root has finished its wait, so the pieces can use the blocking call.
  for (std::uint64_t sent = 0; sent < size;) {
    const std::uint64_t piece = std::min(size - sent, kMostBytesAtOnce);
    MPI_Bcast(bytes.data() + sent, static_cast<int>(piece), MPI_BYTE, root, MPI_COMM_WORLD);
    sent += piece;
  }
}

// The values of rank r start at r * mine.size() in the result.
std::vector<std::uint64_t> AllGather(const Job& job, const std::vector<std::uint64_t>& mine) {
  std::vector<std::uint64_t> all(mine.size() * static_cast<std::size_t>(job.size));
  MPI_Allgather(mine.data(), AsCount(mine.size()), MPI_UINT64_T, all.data(), AsCount(mine.size()),
                MPI_UINT64_T, MPI_COMM_WORLD);
  return all;
}

std::vector<std::string> GatherAt(const Job& job, int root, const std::string& mine) {
  // Samples and splitters are small: one message each.
  int size = AsCount(mine.size());
  std::vector<int> sizes(static_cast<std::size_t>(job.size));
  MPI_Gather(&size, 1, MPI_INT, sizes.data(), 1, MPI_INT, root, MPI_COMM_WORLD);
  // Starts are running sums: sizes 3, 0 and 4 give 0, 3 and 3, with 7 bytes in all. That total
  // must fit an int as well. Only root fills them in, since MPI ignores the receiving arguments
  // elsewhere.
  std::vector<int> starts(sizes.size());
  std::string joined;
  if (job.rank == root) {
    std::size_t total = 0;
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      starts[r] = AsCount(total);
      total += static_cast<std::size_t>(sizes[r]);
    }
    joined.resize(total);
  }
  MPI_Gatherv(mine.data(), size, MPI_BYTE, joined.data(), sizes.data(), starts.data(), MPI_BYTE,
              root, MPI_COMM_WORLD);
  std::vector<std::string> all;
  if (job.rank == root) {
    for (std::size_t r = 0; r < sizes.size(); ++r) {
      all.push_back(
          joined.substr(static_cast<std::size_t>(starts[r]), static_cast<std::size_t>(sizes[r])));
    }
  }
  return all;
}

// Flags found by different ranks join: 1 from one and 2 from another give 3.
std::vector<unsigned char> EitherAt(const Job& job, int root,
                                    const std::vector<unsigned char>& mine) {
  std::vector<unsigned char> all(job.rank == root ? mine.size() : 0);
  MPI_Reduce(mine.data(), all.data(), AsCount(mine.size()), MPI_UNSIGNED_CHAR, MPI_BOR, root,
             MPI_COMM_WORLD);
  return all;
}

std::vector<std::uint64_t> SumAt(const Job& job, int root, const std::vector<std::uint64_t>& mine) {
  std::vector<std::uint64_t> all(job.rank == root ? mine.size() : 0);
  MPI_Reduce(mine.data(), all.data(), AsCount(mine.size()), MPI_UINT64_T, MPI_SUM, root,
             MPI_COMM_WORLD);
  return all;
}

static std::uint64_t ReduceOverRanks(std::uint64_t value, MPI_Op op) {
  std::uint64_t result = 0;
  MPI_Allreduce(&value, &result, 1, MPI_UINT64_T, op, MPI_COMM_WORLD);
  return result;
}

std::uint64_t SumOverRanks(const Job&, std::uint64_t value) {
  return ReduceOverRanks(value, MPI_SUM);
}

// Checkpoint finds the lowest failed rank this way, a rank without failure giving the job's size:
// of 4 ranks with 2 and 3 failed, the values 4, 4, 2 and 3 give 2.
std::uint64_t LeastOverRanks(const Job&, std::uint64_t value) {
  return ReduceOverRanks(value, MPI_MIN);
}

// Values 5, 7 and 2 on ranks 0 to 2 give 0, 5 and 12, which serve as offsets for parts written one
// after the other.
std::uint64_t SumBelow(const Job& job, std::uint64_t value) {
  std::uint64_t below = 0;
  MPI_Exscan(&value, &below, 1, MPI_UINT64_T, MPI_SUM, MPI_COMM_WORLD);
  // Rank 0's result is undefined: nothing is below it.
  return job.rank == 0 ? 0 : below;
}

std::vector<std::uint64_t> ExchangeValues(const Job& job, const std::vector<std::uint64_t>& send,
                                          std::size_t per_rank) {
  std::vector<std::uint64_t> received(per_rank * static_cast<std::size_t>(job.size));
  MPI_Alltoall(send.data(), AsCount(per_rank), MPI_UINT64_T, received.data(), AsCount(per_rank),
               MPI_UINT64_T, MPI_COMM_WORLD);
  return received;
}

// The region may come out smaller than asked, so callers must go by regions.region. With 4 ranks
// it is at most 536870911 bytes, and it is never below 1. Only the counts are reset; old bytes may
// remain in the buffer.
void PrepareRegions(const Job& job, std::size_t region, Regions& regions) {
  // The displacements of every region are ints too.
  regions.region = std::max<std::size_t>(
      1, std::min(region, static_cast<std::size_t>(INT_MAX) / static_cast<std::size_t>(job.size)));
  regions.bytes.resize(regions.region * static_cast<std::size_t>(job.size));
  regions.counts.assign(static_cast<std::size_t>(job.size), 0);
}

// What in.counts[r] says must equal what rank r has in out.counts for this rank, and no count may
// exceed its region. The region sizes of out and in may differ, as each start is reckoned from its
// own buffer.
void ExchangeRegions(const Job& job, const Regions& out, Regions& in) {
  const std::size_t ranks = static_cast<std::size_t>(job.size);
  std::vector<int> send_counts(ranks), send_starts(ranks), receive_counts(ranks),
      receive_starts(ranks);
  for (std::size_t r = 0; r < ranks; ++r) {
    send_counts[r] = AsCount(out.counts[r]);
    send_starts[r] = AsCount(r * out.region);
    receive_counts[r] = AsCount(in.counts[r]);
    receive_starts[r] = AsCount(r * in.region);
  }
  MPI_Alltoallv(out.bytes.data(), send_counts.data(), send_starts.data(), MPI_BYTE, in.bytes.data(),
                receive_counts.data(), receive_starts.data(), MPI_BYTE, MPI_COMM_WORLD);
}

}  // namespace cluster
