// Runs of zelm-mpi under mpirun, and what they are held to: the results of
// zelm on the same inputs, byte for byte and bit for bit.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/whole_run.h"
#include "text/line_rule.h"

namespace testing_support {

// Why zelm-mpi cannot be run here ("" if it can): mpirun is missing.
std::string WhyNoClusterRuns();

// A run of zelm-mpi on ranks processes of this machine (more than it has
// processors, if need be), the options given to mpirun before the program
// and args after it. As root, mpirun is told that is meant. Every rank
// yields its processor while it waits.
// program stands in for zelm-mpi where a test starts it through a wrapper.
RunOptions ClusterOptions(int ranks, const std::vector<std::string>& args,
                          const std::vector<std::string>& mpirun_options = {},
                          const std::string& program = ZELM_MPI_BINARY);

// text as one word of a shell command.
std::string ShellQuoted(const std::string& text);

// Every entry of directory: a regular file as its permission bits and its
// bytes, anything else as its kind.
std::map<std::string, std::string> EntriesWithModes(const std::string& directory);

// What differs between two storage directories, in a few lines ("" if
// nothing): the names, the permission bits and the bytes of every file.
std::string StorageDifference(const std::string& expected, const std::string& actual);

// The line rule and the case mode of a run, and the four of them.
struct ClusterMode {
  text::LineRule rule;
  bool ignoring_case;
};
inline constexpr ClusterMode kClusterModes[] = {{text::LineRule::kDos, false},
                                                {text::LineRule::kDos, true},
                                                {text::LineRule::kLinux, false},
                                                {text::LineRule::kLinux, true}};
std::string Describe(const ClusterMode& mode);

// Runs zelm and zelm-mpi on ranks over the files (in one directory, so that
// both take them in the same order), both given options (zelm's, before
// the file argument) beside the mode's, the ranks' budget budget (0 for the
// default); what differs, or nothing. zelm-mpi must end as a complete run
// with zelm's results: the same files in zelm#dir with the same bits and
// bytes, zelm's stdout (nothing, or the --stats table), the console a
// complete run shows (its files in zelm's order, with zelm's notes; nothing
// where zelm shows nothing), the inputs unchanged and nothing left in the
// ranks' TMPDIR.
// launch, if given, changes how mpirun is started (on other hosts, say).
std::string ClusterMismatch(const std::vector<InputFile>& files, int ranks, const ClusterMode& mode,
                            std::size_t budget, const std::vector<std::string>& options = {},
                            const std::function<void(RunOptions&)>& launch = {});

// Sets of zelm's options that change what a run gives: none, those that
// change the results and stdout (to be tried in every mode), and a quiet
// run (with the short forms), which changes the console alone.
inline const std::vector<std::string> kResultOptions = {"--by-name", "--keep-empty", "--stats"};
inline const std::vector<std::string> kQuietOptions = {"-qy", "--keep-empty"};
inline const std::vector<std::vector<std::string>> kClusterOptionSets = {
    {}, kResultOptions, kQuietOptions};
std::string Describe(const std::vector<std::string>& options);

}  // namespace testing_support
