// zelm-mpi against zelm over random file sets (tests/support/random_inputs.h,
// the sets zelm itself is checked against its model with): each seed's set
// by both line rules, with and without /i, on a number of ranks and a budget
// the seed chooses, from the default down to budgets so small that every
// exchange goes in many rounds and the sort through its runs.
//
// The seeds are split into shards that ctest runs side by side. To try
// others, set ZELM_CLUSTER_RANDOM_FIRST_SEED (default 1) and
// ZELM_CLUSTER_RANDOM_SEEDS (seeds per shard, default 16).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/cluster_run.h"
#include "tests/support/random_inputs.h"
#include "tests/support/run_model.h"

namespace {

using testing_support::InputFile;

std::uint64_t Setting(const char* name, std::uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

constexpr int kShards = 8;
constexpr std::uint64_t kSeedsPerShard = 16;

std::string Describe(const std::vector<InputFile>& files) {
  std::string text;
  for (const InputFile& file : files) {
    text += "  {" + testing_support::Literal(file.name) + ", " +
            testing_support::Literal(file.bytes) + "},\n";
  }
  return text;
}

class ClusterRandomRun : public ::testing::TestWithParam<int> {};

TEST_P(ClusterRandomRun, GivesZelmsResults) {
  const std::string why_not = testing_support::WhyNoClusterRuns();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const std::uint64_t per_shard = Setting("ZELM_CLUSTER_RANDOM_SEEDS", kSeedsPerShard);
  const std::uint64_t first = Setting("ZELM_CLUSTER_RANDOM_FIRST_SEED", 1) +
                              static_cast<std::uint64_t>(GetParam()) * per_shard;
  for (std::uint64_t seed = first; seed < first + per_shard; ++seed) {
    testing_support::Generator generator{std::mt19937_64(seed), {}, {}};
    const std::vector<InputFile> files = generator.Inputs();
    const int ranks = 1 + static_cast<int>(seed % 8);
    const std::size_t budget = std::vector<std::size_t>{0, 256, 1024, 4096}[seed / 8 % 4];
    // Drawn apart from the inputs, so that every set meets every kind of them.
    std::mt19937_64 choice(seed * 0x9E3779B97F4A7C15u);
    const std::vector<std::string>& options =
        testing_support::kClusterOptionSets[choice() % testing_support::kClusterOptionSets.size()];
    for (const testing_support::ClusterMode& mode : testing_support::kClusterModes) {
      const std::string mismatch =
          testing_support::ClusterMismatch(files, ranks, mode, budget, options);
      if (mismatch.empty()) continue;
      ADD_FAILURE() << "seed " << seed << ", " << testing_support::Describe(mode) << ", "
                    << testing_support::Describe(options) << ", " << ranks << " ranks, budget "
                    << budget << ":\n"
                    << mismatch << "inputs:\n"
                    << Describe(files);
      return;  // one seed's report is enough to read
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, ClusterRandomRun, ::testing::Range(0, kShards));

}  // namespace
