// The size of the pieces ranks exchange: each rank sends every other at
// most this many bytes a round, and holds as many for each to send and to
// receive, a quarter of the budget in all; a longer line goes in several.
#pragma once

#include <algorithm>
#include <cstddef>

#include "cluster/job.h"

namespace cluster {

inline std::size_t RoundBytes(const Job& job, std::size_t budget) {
  constexpr std::size_t kLeast = 256;
  constexpr std::size_t kMost = std::size_t{1} << 20;
  return std::clamp<std::size_t>(budget / 8 / static_cast<std::size_t>(job.size), kLeast, kMost);
}

// What each rank tells every other in a round beside the bytes.
inline constexpr std::uint64_t kMoreToCome = 1;  // it sends more in later rounds
inline constexpr std::uint64_t kFailed = 2;      // it has failed: all stop after this round

}  // namespace cluster
