// The second parameter and the comparison mode it selects.

#include <gtest/gtest.h>

#include "driver/command_line.h"

namespace {

TEST(DriverCommandLine, CaseModeComesFromTheSecondParameter) {
  using master::CaseMode;
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/i"), CaseMode::kInsensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/I"), CaseMode::kInsensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/x"), CaseMode::kSensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/i "), CaseMode::kSensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "-i"), CaseMode::kSensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(1, ""), CaseMode::kSensitive);
}

}  // namespace
