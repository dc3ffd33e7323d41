// The threads a sort spreads its work over: each runs one share of a phase,
// and the phase ends when all have.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace zelmsort {

// By default no more than this many: beyond it the passes wait on memory,
// and each thread's buffers count against the process's memory.
inline constexpr unsigned kDefaultMostThreads = 8;
// The most a caller may ask for.
inline constexpr unsigned kMostThreads = 64;

// The threads variable's value, if it is one: a positive decimal number,
// more than kMostThreads counting as that many.
inline bool ReadThreads(std::string_view digits, unsigned& threads) {
  if (digits.empty()) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = std::min(value * 10 + static_cast<unsigned>(c - '0'), kMostThreads);
  }
  if (value == 0) return false;
  threads = value;
  return true;
}

// How many threads work on count lines is worth, at most most: each takes
// least lines at least, below which starting it costs about what it saves.
// One at the least.
inline unsigned ThreadsWorth(std::uint64_t count, std::size_t least, unsigned most) {
  const std::uint64_t worth = count / std::max<std::size_t>(least, 1);
  return static_cast<unsigned>(std::max<std::uint64_t>(std::min<std::uint64_t>(worth, most), 1));
}

// Runs share(i) for every i below count, share 0 on the calling thread and
// each other on a thread of its own, and returns when all have returned.
// Where no thread can be started, the calling thread runs the share itself.
template <typename Share>
void RunShares(unsigned count, const Share& share) {
  std::vector<std::thread> threads;
  threads.reserve(count > 0 ? count - 1 : 0);
  for (unsigned i = 1; i < count; ++i) {
    try {
      threads.emplace_back([&share, i] { share(i); });
    } catch (const std::system_error&) {
      share(i);
    }
  }
  if (count > 0) share(0);
  for (std::thread& thread : threads) thread.join();
}

// Work done on a thread of its own while the caller goes on.
struct Background {
  std::thread thread;
};

// Starts work in the background; where no thread can be started, the
// calling thread does it at once.
template <typename Work>
void StartInBackground(Background& background, const Work& work) {
  try {
    background.thread = std::thread(work);
  } catch (const std::system_error&) {
    work();
  }
}

// Returns once the work started last is done.
inline void WaitForBackground(Background& background) {
  if (background.thread.joinable()) background.thread.join();
}

}  // namespace zelmsort
