// Which rank sorts which lines: the folded keys are cut into as many
// ranges as there are ranks, at splitters chosen from a sample of every
// share. Lines of one folded key always go to one rank (a group under /i,
// and every group of exact copies within it), so that no group is split
// between ranks, and the ranks' ranges follow the sort's order: rank 0's
// lines sort before rank 1's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/job.h"

namespace cluster {

// A splitter is at most this long: any value cuts the keys alike on every
// rank, so a sampled key is cut short to it.
inline constexpr std::size_t kSplitterBytes = 64;

inline std::string_view SplitterOf(std::string_view folded) {
  return folded.substr(0, kSplitterBytes);
}

struct Splitters {
  std::vector<std::string> keys;  // ascending; one fewer than ranks
};

// Collective: every rank's sample (packed folded keys) at rank 0, which
// chooses the splitters at even steps through them all and tells every rank.
void ChooseSplitters(const Job& job, const std::string& samples, Splitters& splitters);

// The rank whose range holds the folded key: by the bytes of the fold, as
// the sort orders them.
inline int RankOfKey(const Splitters& splitters, std::string_view folded) {
  int low = 0, high = static_cast<int>(splitters.keys.size());
  while (low < high) {
    const int middle = (low + high) / 2;
    if (std::string_view(splitters.keys[static_cast<std::size_t>(middle)]) <= folded) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

}  // namespace cluster
