// Lines of a sorted run at known offsets, about evenly spread over it: a
// merge is cut at them into parts of about equal bytes that threads merge
// apart. They are taken as the run is written, at the cost of one
// comparison a line, and a run keeps only a few of them however large it
// grows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelmsort {

// Enough for a merge's parts to come out near equal on any number of
// threads, and for a cut to be found by reading a 128th of each run at
// most (half of that on average); when a run holds more, every other one
// goes. A merge of hundreds of runs holds the samples of all of them.
inline constexpr std::size_t kMostSamples = 64;
// Bytes of sampled lines a run keeps at most, and the longest line taken:
// a longer one is passed over for the next.
inline constexpr std::size_t kMostSampleBytes = 4 * 1024;
inline constexpr std::size_t kMostSampledLine = 1024;
// What the samples of a run take at most, once finished.
inline constexpr std::size_t kSampleRoom = kMostSampleBytes + (kMostSamples + 1) * 16 + 128;

struct RunSample {
  std::uint64_t offset = 0;  // where the line starts in the run
  std::uint32_t start = 0;   // of its bytes in text
  std::uint32_t length = 0;
};

struct RunSamples {
  std::vector<RunSample> samples;  // in the run's order
  std::string text;                // their lines
  std::uint64_t step = 1;          // bytes at least between two samples
  std::uint64_t next = 0;          // the offset from which the next is taken
};

void ClearSamples(RunSamples& samples);

void TakeSample(RunSamples& samples, std::uint64_t offset, std::string_view line);

// Whether the line at offset is one to take, looked at for every line.
inline void SampleLine(RunSamples& samples, std::uint64_t offset, std::string_view line) {
  if (offset >= samples.next) TakeSample(samples, offset, line);
}

// The run is complete: its samples give back the room they do not use.
void FinishSamples(RunSamples& samples);

// Adds the samples of a later part of the same run, taken apart.
void AppendSamples(RunSamples& samples, const RunSamples& later);

inline std::string_view SampleLineOf(const RunSamples& samples, const RunSample& sample) {
  return std::string_view(samples.text).substr(sample.start, sample.length);
}

}  // namespace zelmsort
