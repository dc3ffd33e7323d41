/*
 * Every rank's packed sample is gathered at rank 0, which sorts the keys, picks one per cut and
 * broadcasts the picks, so that all ranks unpack the same list.
 */
#include "cluster/splitters.h"

#include <algorithm>

#include "cluster/packing.h"

namespace cluster {

void ChooseSplitters(const Job& job, const std::string& samples, Splitters& splitters) {
  const std::vector<std::string> all = GatherAt(job, 0, samples);
  std::string chosen;
  if (job.rank == 0) {
    std::vector<std::string> keys;
    for (const std::string& bytes : all) {
      Unpacking from{bytes};
      while (!from.rest.empty() && from.ok) keys.push_back(UnpackText(from));
    }
    std::sort(keys.begin(), keys.end());
    for (int cut = 1; cut < job.size; ++cut) {
      // With 10 keys and 4 ranks the cuts take the sorted keys at 2, 5 and 7.
      const std::size_t at =
          keys.size() * static_cast<std::size_t>(cut) / static_cast<std::size_t>(job.size);
      // Without samples each cut still gets a key, an empty one.
      PackText(chosen, at < keys.size() ? keys[at] : std::string());
    }
  }
  Broadcast(job, 0, chosen);
  splitters.keys.clear();
  Unpacking from{chosen};
  while (!from.rest.empty() && from.ok) splitters.keys.push_back(UnpackText(from));
}

}  // namespace cluster
