/*
 * Keeps a bounded choice of a run's lines, their bytes packed back to back in one string that the
 * samples index. Each line taken sets the offset at which the next is due. Past either limit every
 * other sample goes and the step doubles, so the spacing grows with the run.
 */
#include "zelmsort/run_samples.h"

#include <algorithm>
#include <cstring>

namespace zelmsort {

namespace {

// Keeps every other sample, the first included, and doubles the step.
void Thin(RunSamples& samples) {
  std::size_t kept = 0;
  std::size_t text = 0;
  // 65 samples become 33, those at 0, 2 and so on to 64; kept never passes i, so no unread sample
  // is overwritten.
  for (std::size_t i = 0; i < samples.samples.size(); i += 2) {
    RunSample sample = samples.samples[i];
    // Moved down within the same text: the bytes may overlap.
    std::memmove(samples.text.data() + text, samples.text.data() + sample.start, sample.length);
    sample.start = static_cast<std::uint32_t>(text);
    text += sample.length;
    samples.samples[kept++] = sample;
  }
  samples.samples.resize(kept);
  samples.text.resize(text);
  samples.step *= 2;
  if (!samples.samples.empty()) samples.next = samples.samples.back().offset + samples.step;
}

void Add(RunSamples& samples, std::uint64_t offset, std::string_view line) {
  samples.samples.push_back(RunSample{offset, static_cast<std::uint32_t>(samples.text.size()),
                                      static_cast<std::uint32_t>(line.size())});
  samples.text.append(line);
}

// One sample is never too many, its line being at most 1024 of the 4096 bytes, so repeated
// thinning ends.
bool TooMany(const RunSamples& samples) {
  return samples.samples.size() > kMostSamples || samples.text.size() > kMostSampleBytes;
}

}  // namespace

void ClearSamples(RunSamples& samples) {
  samples.samples.clear();
  samples.text.clear();
  samples.step = 1;
  samples.next = 0;
}

void TakeSample(RunSamples& samples, std::uint64_t offset, std::string_view line) {
  // next stays as it was, so the following line is tried at once.
  if (line.size() > kMostSampledLine) return;
  Add(samples, offset, line);
  samples.next = offset + samples.step;
  while (TooMany(samples)) Thin(samples);
}

void FinishSamples(RunSamples& samples) {
  samples.samples.shrink_to_fit();
  samples.text.shrink_to_fit();
}

void AppendSamples(RunSamples& samples, const RunSamples& later) {
  for (const RunSample& sample : later.samples) {
    // Offsets are copied unchanged: those in later must already count from the start of the whole
    // run.
    Add(samples, sample.offset, SampleLineOf(later, sample));
  }
  samples.step = std::max(samples.step, later.step);
  samples.next = std::max(samples.next, later.next);
  while (TooMany(samples)) Thin(samples);
}

}  // namespace zelmsort
