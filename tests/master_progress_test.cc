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
  std::string line;  // shown then; empty for none, "erased" for the line taken away
  int columns = 0;   // the terminal's width then; 0: unknown
};

void Follow(std::uint64_t total, const std::vector<Step>& steps) {
  master::Progress progress;
  master::StartProgress(progress, total);
  for (const Step& step : steps) {
    progress.columns = step.columns;
    const bool due = master::ProgressLineDue(progress, step.done, progress.started + step.at);
    const std::string shown = !due ? "" : progress.line.empty() ? "erased" : progress.line;
    EXPECT_EQ(shown, step.line) << step.done << " done at " << step.at << " ms, " << step.columns
                                << " columns";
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

// No wider than the terminal less a column: the whole line, else the per
// cent alone, else none; a change of width is a change of the line.
TEST(MasterProgress, LineFitsTheTerminalAsItIsNow) {
  Follow(200, {
                  {50, 1000, "25% done.", 10},
                  {50, 1250, "", 10},    // as it was
                  {50, 1500, "25%", 9},  // "25% done." would reach the last column
                  {50, 1600, "", 80},    // too soon after the last
                  {50, 1750, "25% done.", 80},
                  {50, 2000, "erased", 3},  // not even "25%" fits
                  {52, 2250, "", 3},        // 26 %, which fits no better
                  {52, 2500, "26%", 4},
                  {200, 2750, "erased", 4},  // "100%" does not fit
                  {200, 3000, "100% done.", 11},
                  {200, 3250, "100%", 5},
                  {200, 3500, "erased", 1},
              });
}

}  // namespace
