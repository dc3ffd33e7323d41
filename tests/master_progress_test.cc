// When a long phase shows its progress line, and what it says, step by step
// through the phase's time.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "master/progress.h"

namespace {

struct Step {
  std::uint64_t done;
  std::uint64_t at;  // ms since the phase began
  std::string line;  // shown then; empty for none
};

void Follow(std::uint64_t total, const std::vector<Step>& steps) {
  master::Progress progress;
  master::StartProgress(progress, total);
  for (const Step& step : steps) {
    const bool due = master::ProgressLineDue(progress, step.done, progress.started + step.at);
    EXPECT_EQ(due ? progress.line : "", step.line) << step.done << " done at " << step.at << " ms";
  }
}

TEST(MasterProgress, FirstLineAfterASecondThenAFewTimesASecondWhenItChanges) {
  Follow(200, {
                  {0, 0, ""},
                  {150, 999, ""},  // within the first second: nothing
                  {50, 1000, "25% done."},
                  {60, 1100, ""},  // too soon after the last
                  {60, 1250, "30% done."},
                  {61, 1600, ""},  // still 30 %
                  {199, 1601, "99% done."},
                  {200, 1851, "100% done."},
                  {300, 5000, ""},  // more than the whole is the whole
              });
}

TEST(MasterProgress, PhaseOfNothingIsDoneOnceShown) {
  Follow(0, {{0, 500, ""}, {0, 1000, "100% done."}, {0, 2000, ""}});
}

TEST(MasterProgress, PerMilleOfTheSortIsShownInPerCent) {
  Follow(1000, {{9, 1000, "0% done."},
                {10, 1250, "1% done."},
                {999, 1500, "99% done."},
                {1000, 1750, "100% done."}});
}

}  // namespace
