// What a failed rank leaves and says: a rank killed at instants that a seed
// chooses (strace kills it on entering its Nth call of a kind, no hook in
// the program), one rank's TMPDIR full, an input that the ranks reading it
// may not read. Each must end the whole job with a status other than 0 and
// one message naming what failed where (rank 0's; for a killed rank,
// mpirun's, which names it, and rank 0 says the run was ended), leave no
// result that looks complete, change no input, and be followed by a rerun
// with --yes that leaves exactly zelm's results and nothing in the ranks'
// TMPDIR. mpirun starts a wrapper that runs the rank in question through
// strace, with its own TMPDIR or without the right to read every file.

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "master/master_format.h"
#include "tests/support/cluster_run.h"
#include "tests/support/fault_run.h"
#include "tests/support/run_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::EntriesWithModes;
using testing_support::InputFile;
using testing_support::Literal;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ShellQuoted;
using testing_support::TempDir;
using testing_support::WholeRun;
using Entries = std::map<std::string, std::string>;

// Three files that share many lines, large enough that every phase of
// every rank makes calls of every kind several times, and that a rank's
// lines fill a small file system.
std::vector<InputFile> Inputs() {
  std::vector<InputFile> files;
  std::mt19937_64 random(7);
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    std::string bytes;
    for (int n = 0; n < 12000; ++n) {
      const auto word = random() % 5000;
      bytes += (word % 3 ? "line " : "LINE ") + std::to_string(word) + "\r\n";
    }
    files.push_back({name, bytes});
  }
  return files;
}

// A script for mpirun to start in zelm-mpi's place: rank victim runs it
// through victim_command (shell words put before it), every other rank
// through others_command.
std::string WriteWrapper(const std::string& directory, int victim,
                         const std::string& victim_command, const std::string& others_command) {
  const std::string path = directory + "/rank.sh";
  const std::string program = ShellQuoted(ZELM_MPI_BINARY);
  testing_support::WriteFileBytes(
      path, "#!/bin/bash\nif [ \"$OMPI_COMM_WORLD_RANK\" = " + std::to_string(victim) +
                " ]; then\n  exec " + victim_command + " " + program + " \"$@\"\nfi\nexec " +
                others_command + " " + program + " \"$@\"\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// The inputs, and what zelm makes of them.
struct Fixture {
  WholeRun run;
  TempDir zelm_start;
  Entries expected;  // zelm's zelm#dir
  Entries inputs;    // as written

  Fixture() {
    run.AddInputs(Inputs());
    RunOptions zelm;
    zelm.args = {run.Spec("*.txt")};
    zelm.directory = zelm_start.path;
    zelm.terminal = false;
    const RunResult result = testing_support::RunProgram(zelm);
    EXPECT_EQ(result.exit_status, 0) << result.err << result.out;
    expected = EntriesWithModes(zelm_start.path + "/zelm#dir");
    inputs = EntriesWithModes(run.inputs);
  }
};

// What a failed run may leave in zelm#dir: results that are zelm's, each
// put in place whole, zelm_del.dat only once all of them are, and working
// files of the sort program's shape; "" if so.
std::string FailedStorageMismatch(const std::string& storage, const Entries& expected) {
  const Entries left = EntriesWithModes(storage);
  std::string why;
  bool all_results = true;
  for (const auto& [name, described] : expected) {
    if (name == master::kDeletedLinesName) continue;
    const auto found = left.find(name);
    if (found == left.end()) {
      all_results = false;
    } else if (found->second != described) {
      why += "a result that is not zelm's: " + Literal(name) + "\n";
    }
  }
  const auto deleted = left.find(std::string(master::kDeletedLinesName));
  if (deleted != left.end() && !all_results) why += "zelm_del.dat without all the results\n";
  for (const auto& [name, described] : left) {
    if (!expected.contains(name) && !name.starts_with("zelmsort#")) {
      why += "left in zelm#dir: " + Literal(name) + "\n";
    }
  }
  return why;
}

// The rerun with --yes that must put everything right; what is wrong.
std::string RerunMismatch(const Fixture& fixture, const std::string& start,
                          const std::string& scratch, int ranks) {
  RunOptions rerun = testing_support::ClusterOptions(ranks, {"--yes", fixture.run.Spec("*.txt")});
  rerun.directory = start;
  rerun.environment.push_back("TMPDIR=" + scratch);
  const RunResult result = testing_support::RunProgram(rerun);
  std::string why;
  if (result.exit_status != 0) why += "the rerun failed: " + result.err + result.out + "\n";
  why += testing_support::StorageDifference(fixture.zelm_start.path + "/zelm#dir",
                                            start + "/zelm#dir");
  for (const auto& entry : std::filesystem::directory_iterator(scratch)) {
    why += "left in TMPDIR after the rerun: " + entry.path().filename().string() + "\n";
  }
  return why;
}

// The calls of each kind the rank's own thread makes in a whole run, from
// its first call on a file of the run's (zelm#dir on rank 0, TMPDIR on the
// others) on, and how many came before it, while MPI started: a rank
// killed then has not joined the job yet, and nothing of the run is done.
struct Calls {
  std::map<std::string, int> before, own;
};

Calls CountedCalls(const Fixture& fixture, int ranks, int rank) {
  TempDir start, scratch, traces;
  const std::string trace = traces.path + "/trace";
  const std::string wrapper = WriteWrapper(
      traces.path, rank,
      ShellQuoted(testing_support::ProgramOnPath("strace")) + " -f -qq -o " + ShellQuoted(trace),
      "");
  RunOptions counted =
      testing_support::ClusterOptions(ranks, {fixture.run.Spec("*.txt")}, {}, wrapper);
  counted.directory = start.path;
  counted.environment.push_back("TMPDIR=" + scratch.path);
  counted.environment.push_back("ZELMSORT_THREADS=1");
  const RunResult result = testing_support::RunProgram(counted);
  EXPECT_EQ(result.exit_status, 0) << result.err << result.out;
  Calls counts;
  const std::vector<testing_support::TracedCall> calls =
      testing_support::TracedCalls(testing_support::ReadFileBytes(trace));
  bool own = false;
  for (const testing_support::TracedCall& call : calls) {
    if (call.pid != calls.front().pid) continue;
    own = own || call.text.find("zelm#dir") != std::string::npos ||
          call.text.find(scratch.path) != std::string::npos;
    ++(own ? counts.own : counts.before)[call.kind];
  }
  return counts;
}

// Kinds of call the rank's own thread makes in every phase: looking at,
// opening, reading and writing files, and putting them in place.
const std::vector<std::string> kKillKinds = {"openat", "newfstatat", "pread64", "pwrite64", "close",
                                             "unlink", "flock",      "fchmod",  "renameat2"};

constexpr int kKillShards = 3;
constexpr int kKillsPerShard = 8;

class ClusterKilledRank : public ::testing::TestWithParam<int> {};

TEST_P(ClusterKilledRank, EndsTheJobAndTheRerunIsRight) {
  const std::string why_not = testing_support::WhyNoClusterRuns();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  if (testing_support::ProgramOnPath("strace").empty()) GTEST_SKIP() << "strace is not installed";
  Fixture fixture;
  std::map<std::pair<int, int>, Calls> counts;  // by ranks and rank
  int killed = 0;
  for (int i = 0; i < kKillsPerShard; ++i) {
    const int seed = GetParam() * kKillsPerShard + i;
    std::mt19937 random(static_cast<unsigned>(seed));
    const int ranks = 2 + seed % 3;
    const int victim = static_cast<int>(random() % static_cast<unsigned>(ranks));
    if (!counts.contains({ranks, victim}))
      counts[{ranks, victim}] = CountedCalls(fixture, ranks, victim);
    Calls& calls = counts[{ranks, victim}];
    std::string kind = kKillKinds[static_cast<std::size_t>(seed) % kKillKinds.size()];
    for (std::size_t k = 0; calls.own[kind] == 0 && k < kKillKinds.size(); ++k) {
      kind = kKillKinds[k];
    }
    const int n = calls.before[kind] + 1 +
                  static_cast<int>(random() % static_cast<unsigned>(calls.own[kind]));
    SCOPED_TRACE("seed " + std::to_string(seed) + ": rank " + std::to_string(victim) + " of " +
                 std::to_string(ranks) + " killed at its call " + std::to_string(n) + " to " +
                 kind + ", of " + std::to_string(calls.before[kind]) + " while MPI started and " +
                 std::to_string(calls.own[kind]) + " of its own");

    TempDir start, scratch, wrappers;
    std::string strace =
        ShellQuoted(testing_support::ProgramOnPath("strace")) + " -qq -o /dev/null";
    for (const std::string& option :
         testing_support::InjectionOptions(kind, testing_support::FaultMode::kKill, n)) {
      strace += " " + ShellQuoted(option);
    }
    RunOptions faulted = testing_support::ClusterOptions(
        ranks, {fixture.run.Spec("*.txt")}, {}, WriteWrapper(wrappers.path, victim, strace, ""));
    faulted.directory = start.path;
    // Rank 0 writes to the terminal itself; without one its console goes
    // through mpirun, which drops what it has not passed on yet when it
    // ends the job.
    faulted.terminal = true;
    faulted.environment.push_back("TMPDIR=" + scratch.path);
    faulted.environment.push_back("ZELMSORT_THREADS=1");
    const RunResult result = testing_support::RunProgram(faulted);
    const std::string shown = result.screen + result.out + result.err;
    EXPECT_FALSE(result.timed_out);
    const bool finished = shown.find("Finish!") != std::string::npos;
    if (result.exit_status != 0) {
      ++killed;
      EXPECT_NE(shown.find("process rank " + std::to_string(victim) + " with PID"),
                std::string::npos)
          << shown;
      EXPECT_NE(shown.find("exited on signal 9 (Killed)"), std::string::npos) << shown;
      // Rank 0, ended under way, says so.
      if (victim != 0 && !finished && shown.find("Sharing out") != std::string::npos) {
        EXPECT_NE(shown.find("The job was ended before the run was done"), std::string::npos)
            << shown;
      }
    }
    EXPECT_EQ(FailedStorageMismatch(start.path + "/zelm#dir", fixture.expected), "");
    EXPECT_EQ(EntriesWithModes(fixture.run.inputs), fixture.inputs) << "an input changed";
    // Nothing but scratch directories stays in TMPDIR: the killed rank's, and
    // that of any rank mpirun killed in turn while its ending signal's handler
    // was still erasing (mpirun waits about a second, less than a loaded
    // machine may take). The rerun below removes every one of them.
    for (const std::string& entry : testing_support::EntriesOf(scratch.path)) {
      EXPECT_TRUE(entry.starts_with("zelm-mpi#") && entry.size() == 15 &&
                  std::filesystem::is_directory(scratch.path + "/" + entry))
          << entry << "\n"
          << shown;
    }
    EXPECT_EQ(RerunMismatch(fixture, start.path, scratch.path, ranks), "");
  }
  // Each count was taken from a whole run: nearly every chosen call comes.
  EXPECT_GE(killed, kKillsPerShard - 1);
}

INSTANTIATE_TEST_SUITE_P(Seeds, ClusterKilledRank, ::testing::Range(0, kKillShards));

// The failure a rank reports, as rank 0 shows it, for the tests below that
// need root: to mount a file system, to take the right to read every file
// away from some ranks.
std::string WhyNoRootFaults() {
  const std::string why_not = testing_support::WhyNoClusterRuns();
  if (!why_not.empty()) return why_not;
  if (::geteuid() != 0) return "needs root, to mount a small tmpfs or drop the right to read";
  return "";
}

// A small tmpfs mounted on a directory while it lives.
struct SmallFileSystem {
  TempDir directory;
  bool mounted = false;
  explicit SmallFileSystem(const std::string& size) {
    mounted = ::mount("tmpfs", directory.path.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (mounted) ::umount(directory.path.c_str());
  }
};

// The one line rank 0 shows for a rank's failure.
std::vector<std::string> RankLines(const std::string& console) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; (at = console.find("\nRank ", at)) != std::string::npos; ++at) {
    lines.push_back(console.substr(at + 1, console.find('\n', at + 1) - at - 1));
  }
  return lines;
}

TEST(ClusterFaults, FullTemporaryDirectoryOfOneRankEndsTheJob) {
  const std::string why_not = WhyNoRootFaults();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  Fixture fixture;
  // Too small for the lines the rank gets (its write fails), and large
  // enough for them but not the sort's runs beside them (the sort fails).
  for (const char* size : {"64k", "600k"}) {
    SCOPED_TRACE(std::string("a tmpfs of ") + size);
    TempDir start, scratch;
    SmallFileSystem small(size);
    ASSERT_TRUE(small.mounted);
    const std::string& full = small.directory.path;
    RunOptions faulted = testing_support::ClusterOptions(
        2, {fixture.run.Spec("*.txt")}, {},
        WriteWrapper(start.path, 1, "env TMPDIR=" + ShellQuoted(full), ""));
    faulted.directory = start.path;
    faulted.environment.push_back("TMPDIR=" + scratch.path);
    faulted.environment.push_back("ZELMSORT_BUDGET=65536");
    const RunResult result = testing_support::RunProgram(faulted);
    const std::vector<std::string> lines = RankLines("\n" + result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    const std::string where = "Rank 1 on host ";
    EXPECT_TRUE(lines[0].starts_with(where)) << lines[0];
    const bool in_exchange =
        lines[0].find(": Cannot write " + full + "/zelm-mpi#") != std::string::npos;
    const bool in_sort =
        lines[0].find(": The sort of its lines failed: cannot ") != std::string::npos;
    EXPECT_TRUE(size == std::string("64k") ? in_exchange : in_sort) << lines[0];
    EXPECT_NE(lines[0].find("No space left on device."), std::string::npos) << lines[0];
    if (in_exchange) {
      EXPECT_EQ(result.exit_status, 101);
      EXPECT_EQ(result.out, "Runtime error 101 at 0004:001C.\r\n");
    } else {
      EXPECT_EQ(result.exit_status, 6);
      EXPECT_NE(result.err.find("ERROR: (#6) - sort program failed."), std::string::npos);
    }
    EXPECT_EQ(FailedStorageMismatch(start.path + "/zelm#dir", fixture.expected), "");
    EXPECT_FALSE(testing_support::FileExists(start.path + "/zelm#dir/zelm_del.dat"));
    EXPECT_EQ(EntriesWithModes(fixture.run.inputs), fixture.inputs) << "an input changed";
    EXPECT_TRUE(std::filesystem::is_empty(full)) << "the full TMPDIR was not cleared";
    EXPECT_EQ(RerunMismatch(fixture, start.path, scratch.path, 2), "");
  }
}

TEST(ClusterFaults, InputUnreadableToTheRanksThatReadItEndsTheJob) {
  const std::string why_not = WhyNoRootFaults();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  Fixture fixture;
  const std::string unreadable = fixture.run.inputs + "/c.txt";
  // Quiet, the failure is the first thing rank 0 shows.
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    // Rank 0 finds every input and may read them all; the others may not
    // read one that only its owner may, and its owner is not them.
    ::chmod(unreadable.c_str(), 0);
    TempDir start, scratch;
    std::vector<std::string> args = {fixture.run.Spec("*.txt")};
    if (quiet) args.insert(args.begin(), "--quiet");
    RunOptions faulted = testing_support::ClusterOptions(
        3, args, {},
        WriteWrapper(start.path, 0, "",
                     "setpriv --bounding-set -dac_override,-dac_read_search --inh-caps "
                     "-dac_override,-dac_read_search"));
    faulted.directory = start.path;
    faulted.environment.push_back("TMPDIR=" + scratch.path);
    const RunResult result = testing_support::RunProgram(faulted);
    const std::vector<std::string> lines = RankLines("\n" + result.err);
    ASSERT_EQ(lines.size(), 1u) << result.err;
    EXPECT_TRUE(lines[0].starts_with("Rank 1 on host ") || lines[0].starts_with("Rank 2 on host "))
        << lines[0];
    EXPECT_TRUE(lines[0].ends_with(": Cannot open " + unreadable + ": Permission denied."))
        << lines[0];
    EXPECT_EQ(result.err.starts_with("Rank "), quiet) << result.err;
    EXPECT_EQ(result.exit_status, 5);
    EXPECT_EQ(result.out, "Runtime error 005 at 0001:000D.\r\n");
    EXPECT_EQ(FailedStorageMismatch(start.path + "/zelm#dir", fixture.expected), "");
    EXPECT_FALSE(testing_support::FileExists(start.path + "/zelm#dir/zelm_del.dat"));
    EXPECT_TRUE(std::filesystem::is_empty(scratch.path)) << "a rank left its scratch directory";
    ::chmod(unreadable.c_str(), 0644);
    EXPECT_EQ(RerunMismatch(fixture, start.path, scratch.path, 3), "");
  }
}

}  // namespace
