// Every call the two programs make, made to fail or to end its process, one
// kind and one call at a time (strace's fault injection, no hook in the
// programs): whatever the fault, the run ends with correct results or with
// its report, never hangs, never touches an input or anything outside
// zelm#dir, and the next run finishes with exactly the clean run's files.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fault_run.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::CallCounts;
using testing_support::CheckEnding;
using testing_support::CountCalls;
using testing_support::FaultedEnding;
using testing_support::FaultMode;
using testing_support::FaultModeName;
using testing_support::InjectedErrorName;
using testing_support::InjectionOptions;
using testing_support::InputFile;
using testing_support::ParseRuntimeErrorLine;
using testing_support::ProgramOnPath;
using testing_support::ReadFileBytes;
using testing_support::RunInParallel;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::SampledCalls;
using testing_support::SnapshotDifference;
using testing_support::SnapshotTree;
using testing_support::StorageContents;
using testing_support::TempDir;
using testing_support::TracedCalls;
using testing_support::WholeRun;
using testing_support::WriteFileBytes;

constexpr int kFaultedRunSeconds = 15;  // far above a run's few milliseconds

// Three small DOS files sharing lines, in two spellings for /i, with an
// empty line, a last line without its end and a Ctrl-Z.
const std::vector<InputFile> kInputs = {
    {"a.txt", "alpha\r\nbeta\r\n\r\ngamma\r\nshared line\r\n"},
    {"b.txt", "Beta\r\ndelta\r\nalpha\r\n\r\nSHARED LINE\r\nonly b\r\n"},
    {"c.txt",
     "gamma\r\nALPHA\r\nepsilon\r\nshared line\r\ndelta\x1A"
     "after the end\r\n"},
};

struct Scenario {
  std::string name;
  bool ignoring_case = false;
  std::function<void(const WholeRun&)> prepare;
};

void WriteInputs(const WholeRun& run) { run.AddInputs(kInputs); }

// What an earlier run leaves: results of other inputs, a file of the user's,
// and the master of a run that was stopped.
void WriteInputsAndEarlierStorage(const WholeRun& run) {
  WriteInputs(run);
  std::filesystem::create_directory(run.storage);
  WriteFileBytes(run.storage + "/a.txt", "from an earlier run\r\n");
  WriteFileBytes(run.storage + "/zelm_del.dat", "earlier deleted line\r\n");
  WriteFileBytes(run.storage + "/notes.txt", "the user's own file\r\n");
  WriteFileBytes(run.storage + "/zelm#fil", "a master left by a stopped run\r\n");
}

const Scenario kPlain = {"plain run", false, WriteInputs};
const Scenario kIgnoringCase = {"/i", true, WriteInputs};
const Scenario kReused = {"reused zelm#dir answered y", false, WriteInputsAndEarlierStorage};

std::vector<std::string> ZelmArgs(const WholeRun& run, const Scenario& scenario) {
  std::vector<std::string> args = {run.Spec("*.txt")};
  if (scenario.ignoring_case) args.push_back("/i");
  return args;
}

// The process a fault is aimed at: zelm itself, one of its two sorts, or the
// child zelm spawns for a sort, from its start to its exec, with the thread
// of zelm's that starts it. strace counts calls per thread and process, and
// a count starts at its birth: a fault aimed at "the spawned child" meets
// the Nth call of both children and of both threads that start them.
enum class Target { kZelm, kSortByText, kSortByNumber, kSpawnedChild };
constexpr Target kTargets[] = {Target::kZelm, Target::kSortByText, Target::kSortByNumber,
                               Target::kSpawnedChild};

const char* TargetName(Target target) {
  switch (target) {
    case Target::kZelm:
      return "zelm";
    case Target::kSortByText:
      return "sort by text";
    case Target::kSortByNumber:
      return "sort by number";
    case Target::kSpawnedChild:
      return "spawned child";
  }
  return "?";
}

const std::string& Strace() {
  static const std::string path = ProgramOnPath("strace");
  return path;
}

// strace counts the calls it tampers with per process, so a fault meant for
// one sort must reach that process alone: a copy of zelm finds, beside
// itself, a stand-in zelmsort that runs the real one under strace when it is
// the sort a case aims at (one argument: by text; two: by number).
struct SortStandIn {
  TempDir directory;
  std::string zelm;
  SortStandIn() : zelm(directory.path + "/zelm") {
    std::filesystem::copy_file(ZELM_BINARY, zelm);
    const std::string script = directory.path + "/zelmsort";
    WriteFileBytes(script,
                   "#!/bin/sh\n"
                   "case \"$#:$ZELM_FAULT_SORT\" in\n"
                   "  1:text|2:number)\n"
                   "    exec " +
                       Strace() +
                       " -qq -o \"${ZELM_FAULT_TRACE:-/dev/null}\" "
                       "$ZELM_FAULT_OPTIONS " ZELMSORT_BINARY
                       " \"$@\" ;;\n"
                       "esac\n"
                       "exec " ZELMSORT_BINARY " \"$@\"\n");
    ::chmod(zelm.c_str(), 0755);
    ::chmod(script.c_str(), 0755);
  }
};

const SortStandIn& StandIn() {
  static const SortStandIn stand_in;
  return stand_in;
}

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Runs the scenario's zelm with strace's options applied to the target
// process, its trace going to trace_file.
RunResult RunTargeted(const WholeRun& run, const Scenario& scenario, Target target,
                      const std::vector<std::string>& strace_options, const std::string& trace_file,
                      int timeout_seconds) {
  RunOptions options;
  options.terminal = false;
  options.keys = "y";
  options.timeout_seconds = timeout_seconds;
  std::vector<std::string> args;
  if (target == Target::kZelm || target == Target::kSpawnedChild) {
    options.program = Strace();
    args = {"-qq", "-o", trace_file};
    if (target == Target::kSpawnedChild) args.push_back("-f");
    args.insert(args.end(), strace_options.begin(), strace_options.end());
    args.push_back(ZELM_BINARY);
  } else {
    options.program = StandIn().zelm;
    options.environment = {
        std::string("ZELM_FAULT_SORT=") + (target == Target::kSortByText ? "text" : "number"),
        "ZELM_FAULT_TRACE=" + trace_file, "ZELM_FAULT_OPTIONS=" + Joined(strace_options)};
  }
  const std::vector<std::string> zelm_args = ZelmArgs(run, scenario);
  args.insert(args.end(), zelm_args.begin(), zelm_args.end());
  return run.Run(args, options);
}

RunResult RunNormally(const WholeRun& run, const Scenario& scenario) {
  RunOptions options;
  options.terminal = false;
  options.keys = "y";
  options.timeout_seconds = 30;
  return run.Run(ZelmArgs(run, scenario), options);
}

struct Case {
  Target target;
  std::string kind;
  FaultMode mode;
  int n;
  bool kills_zelm = false;  // a kill that meets zelm's thread that starts the child
};

std::string CaseName(const Scenario& scenario, const Case& c) {
  std::string name = "[" + scenario.name + "] " + TargetName(c.target) + ": " + c.kind + " #" +
                     std::to_string(c.n) + " " + FaultModeName(c.mode);
  if (c.mode != FaultMode::kKill) name += " (" + InjectedErrorName(c.kind) + ")";
  return name;
}

// How the faulted run ended, for the counts.
std::string EndingKind(const RunResult& result) {
  testing_support::RuntimeErrorLine line;
  if (result.timed_out) return "hung";
  if (result.end_signal != 0) return "killed";
  if (result.exit_status == 0) return "complete";
  if (ParseRuntimeErrorLine(result.out, line)) return "failure line " + std::to_string(line.number);
  return "exit " + std::to_string(result.exit_status);
}

struct CaseOutcome {
  std::string ending;
  std::string problem;  // empty when everything held
};

// One faulted run in a fresh start directory, and the run after it.
CaseOutcome RunCase(const Scenario& scenario, const Case& c,
                    const std::map<std::string, std::string>& clean_storage) {
  WholeRun run;
  scenario.prepare(run);
  const auto outside_before = SnapshotTree(run.start.path, "zelm#dir");

  std::vector<std::string> injection = InjectionOptions(c.kind, c.mode, c.n);
  // zelm opens files as well: of the opens, only the child's of /dev/null.
  if (c.target == Target::kSpawnedChild && c.kind == "openat") {
    injection.insert(injection.begin(), {"-P", "/dev/null"});
  }
  const RunResult result =
      RunTargeted(run, scenario, c.target, injection, "/dev/null", kFaultedRunSeconds);
  CaseOutcome outcome;
  outcome.ending = EndingKind(result);
  FaultedEnding fault;
  fault.kind = c.kind;
  fault.mode = c.mode;
  fault.may_be_killed = (c.target == Target::kZelm || c.kills_zelm) && c.mode == FaultMode::kKill;
  std::string problem = CheckEnding(result, fault, clean_storage, run.storage);
  const std::string outside =
      SnapshotDifference(outside_before, SnapshotTree(run.start.path, "zelm#dir"));
  if (!outside.empty())
    problem += (problem.empty() ? "" : "; ") + std::string("outside zelm#dir: ") + outside;

  const RunResult again = RunNormally(run, scenario);
  if (again.exit_status != 0 || again.timed_out) {
    problem += (problem.empty() ? "" : "; ") + std::string("the next run ended with ") +
               EndingKind(again) + " " + again.out.substr(0, 40);
  } else {
    const std::string left = SnapshotDifference(clean_storage, StorageContents(run.storage));
    if (!left.empty())
      problem += (problem.empty() ? "" : "; ") + std::string("the next run left ") + left;
  }
  if (!problem.empty()) {
    outcome.problem = CaseName(scenario, c) + ": faulted run " + outcome.ending + ": " + problem;
  }
  return outcome;
}

// Calls that cannot fail with an errno: brk reports a failure by returning
// the old break, umask and getpid always succeed, exit_group never returns.
// An injected error would be a fault no system produces (the C library
// takes the error value for a break, a mask or a process id); their calls
// are still killed at.
bool CanFail(const std::string& kind) {
  return kind != "brk" && kind != "umask" && kind != "getpid" && kind != "getppid" &&
         kind != "gettid" && kind != "exit_group" && kind != "exit";
}

struct Sweep {
  std::map<std::string, std::string> clean_storage;
  std::map<Target, CallCounts> counts;
  std::map<std::string, int> starter;  // kind -> calls of zelm's thread that starts the child
  std::set<std::string> not_aimable;   // kinds of the spawned child a fault cannot single out
  std::vector<Case> cases;
};

// The calls of the first child zelm spawns, from its start up to its exec,
// and of the thread of zelm's that starts it (starter, all of them), of the
// kinds a fault can be aimed at there alone: those zelm's main thread never
// calls, and the opens of /dev/null when it opens none. The child is the
// first process that calls execve; the thread, the first other one.
CallCounts ChildCallsBeforeExec(const std::vector<testing_support::TracedCall>& calls,
                                std::map<std::string, int>& starter,
                                std::set<std::string>& not_aimable) {
  CallCounts counts;
  if (calls.empty()) return counts;
  const int zelm = calls.front().pid;
  int child = 0, thread = 0;
  for (const auto& call : calls) {
    if (call.pid != zelm && call.kind == "execve") {
      child = call.pid;
      break;
    }
  }
  std::set<std::string> zelm_kinds;
  std::map<std::string, int> child_calls;
  bool zelm_opens_null = false, others_open_only_null = true;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    const auto& call = calls[i];
    const bool names_null = call.text.find("\"/dev/null\"") != std::string::npos;
    if (call.pid == zelm) {
      zelm_kinds.insert(call.kind);
      zelm_opens_null = zelm_opens_null || names_null;
      continue;
    }
    if (thread == 0 && call.pid != child) thread = call.pid;
    if (call.pid == thread) {
      ++starter[call.kind];
    } else if (call.pid == child && !child_calls.count("execve")) {
      ++child_calls[call.kind];
    } else {
      continue;
    }
    if (call.kind == "openat") others_open_only_null = others_open_only_null && names_null;
  }
  for (const std::map<std::string, int>* of : {&starter, &child_calls}) {
    for (const auto& [kind, count] : *of) {
      const bool aimable = !zelm_kinds.count(kind) ||
                           (kind == "openat" && others_open_only_null && !zelm_opens_null);
      if (!aimable) {
        not_aimable.insert(kind);
      } else if (count > counts.program[kind]) {
        counts.program[kind] = count;
      }
    }
  }
  for (const std::string& kind : not_aimable) counts.program.erase(kind);
  return counts;
}

std::string CountsLine(const std::map<std::string, int>& program) {
  std::string text;
  for (const auto& [kind, count] : program) {
    text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  }
  return text;
}

// The clean run and the counting runs; then every case of the scenario.
Sweep PlanSweep(const Scenario& scenario) {
  Sweep sweep;
  {
    WholeRun run;
    scenario.prepare(run);
    const RunResult clean = RunNormally(run, scenario);
    EXPECT_EQ(clean.exit_status, 0) << clean.err;
    sweep.clean_storage = StorageContents(run.storage);
    for (const std::string name : {"a.txt", "b.txt", "c.txt", "zelm_del.dat"}) {
      EXPECT_EQ(sweep.clean_storage.count(name), 1u) << "the clean run made no " << name;
    }
  }
  std::vector<testing_support::TracedCall> spawning;  // zelm and its children, for the child
  for (Target target : kTargets) {
    WholeRun run;
    scenario.prepare(run);
    TempDir trace_directory;
    const std::string trace = trace_directory.path + "/trace";
    const RunResult counted = RunTargeted(run, scenario, target, {}, trace, 60);
    EXPECT_EQ(counted.exit_status, 0) << TargetName(target) << ": " << counted.err;
    EXPECT_EQ(SnapshotDifference(sweep.clean_storage, StorageContents(run.storage)), "")
        << "the counting run under strace left other results";
    if (target == Target::kSpawnedChild) {
      spawning = TracedCalls(ReadFileBytes(trace));
    } else {
      sweep.counts[target] = CountCalls(TracedCalls(ReadFileBytes(trace)));
    }
  }
  sweep.counts[Target::kSpawnedChild] =
      ChildCallsBeforeExec(spawning, sweep.starter, sweep.not_aimable);
  for (Target target : kTargets) {
    const CallCounts& counts = sweep.counts[target];
    for (const auto& [kind, program_calls] : counts.program) {
      const int loader_calls = counts.loader.count(kind) ? counts.loader.at(kind) : 0;
      for (int n : SampledCalls(loader_calls + 1, loader_calls + program_calls)) {
        for (FaultMode mode : {FaultMode::kFail, FaultMode::kFailFromThenOn, FaultMode::kKill}) {
          if (mode != FaultMode::kKill && !CanFail(kind)) continue;
          const bool kills_zelm = target == Target::kSpawnedChild && sweep.starter.count(kind) &&
                                  n <= sweep.starter.at(kind);
          sweep.cases.push_back({target, kind, mode, n, kills_zelm});
        }
      }
    }
  }
  return sweep;
}

void RunSweep(const Scenario& scenario) {
  testing_support::SurviveClosedPipes();
  ASSERT_FALSE(Strace().empty()) << "the fault sweep needs strace (.ci/run installs it)";
  Sweep sweep = PlanSweep(scenario);
  ASSERT_FALSE(testing::Test::HasFailure()) << "the clean or counting runs failed";

  std::vector<CaseOutcome> outcomes(sweep.cases.size());
  RunInParallel(sweep.cases.size(), [&](std::size_t i) {
    outcomes[i] = RunCase(scenario, sweep.cases[i], sweep.clean_storage);
  });

  // The counts: calls per kind and process, runs per mode and target, endings.
  for (Target target : kTargets) {
    std::cout << "[" << scenario.name << "] calls of " << TargetName(target) << ": "
              << CountsLine(sweep.counts[target].program) << "\n";
  }
  std::cout << "[" << scenario.name
            << "] calls of zelm's thread that starts the child: " << CountsLine(sweep.starter)
            << "\n";
  if (!sweep.not_aimable.empty()) {
    std::string kinds;
    for (const std::string& kind : sweep.not_aimable) kinds += " " + kind;
    std::cout << "[" << scenario.name << "] calls of the spawned child that zelm makes too, not"
              << " swept in the child:" << kinds << "\n";
  }
  std::map<std::string, int> per_mode, per_target, per_ending;
  std::map<std::string, int> failing_groups;
  std::vector<std::string> problems;
  for (std::size_t i = 0; i < sweep.cases.size(); ++i) {
    const Case& c = sweep.cases[i];
    ++per_mode[FaultModeName(c.mode)];
    ++per_target[TargetName(c.target)];
    ++per_ending[outcomes[i].ending];
    if (!outcomes[i].problem.empty()) {
      problems.push_back(outcomes[i].problem);
      ++failing_groups[std::string(TargetName(c.target)) + " " + c.kind + " " +
                       FaultModeName(c.mode)];
    }
  }
  // FAULT_SWEEP_LOG names a file that gets every case and its ending.
  if (const char* log = std::getenv("FAULT_SWEEP_LOG")) {
    std::ofstream out(log, std::ios::app);
    for (std::size_t i = 0; i < sweep.cases.size(); ++i) {
      out << CaseName(scenario, sweep.cases[i]) << ": " << outcomes[i].ending << "\n";
    }
  }
  std::cout << "[" << scenario.name << "] faulted runs: " << sweep.cases.size()
            << "; per mode: " << CountsLine(per_mode) << "; per process: " << CountsLine(per_target)
            << "; endings: " << CountsLine(per_ending) << "\n";
  std::ostringstream report;
  constexpr std::size_t kShown = 30;
  for (std::size_t i = 0; i < problems.size() && i < kShown; ++i) report << problems[i] << "\n";
  if (problems.size() > kShown) report << "... and " << problems.size() - kShown << " more\n";
  report << "failing (process, kind, mode: cases): " << CountsLine(failing_groups) << "\n";
  EXPECT_TRUE(problems.empty()) << problems.size() << " of " << sweep.cases.size()
                                << " faulted runs went wrong:\n"
                                << report.str();
}

TEST(FaultSweep, PlainRun) { RunSweep(kPlain); }

TEST(FaultSweep, IgnoringCase) { RunSweep(kIgnoringCase); }

TEST(FaultSweep, ReusedStorageDirectoryAnsweredYes) { RunSweep(kReused); }

// With inputs enough for the directory to be read in several batches, a
// batch that cannot be read must not pass for the end of the directory: the
// inputs after it would be left out of a run that reports success.
TEST(FaultSweep, DirectoryReadFailingAfterTheFirstBatch) {
  testing_support::SurviveClosedPipes();
  ASSERT_FALSE(Strace().empty()) << "the fault sweep needs strace (.ci/run installs it)";
  const Scenario many = {"1500 inputs", false, [](const WholeRun& run) {
                           for (int i = 0; i < 1500; ++i) {
                             char name[64];
                             std::snprintf(name, sizeof name,
                                           "input-with-a-rather-long-name-%04d.txt", i);
                             run.AddInput({name, "line " + std::to_string(i % 700) + "\r\n"});
                           }
                         }};
  std::map<std::string, std::string> clean_storage;
  std::vector<int> batches;  // which getdents64 calls of zelm read the inputs' directory
  {
    WholeRun run;
    many.prepare(run);
    TempDir trace_directory;
    const std::string trace = trace_directory.path + "/trace";
    const RunResult counted = RunTargeted(run, many, Target::kZelm, {}, trace, 60);
    ASSERT_EQ(counted.exit_status, 0) << counted.err;
    clean_storage = StorageContents(run.storage);
    const std::string opened = "openat(AT_FDCWD, \"" + run.inputs + "/\", ";
    std::string fd;
    int reads = 0;
    for (const auto& call : TracedCalls(ReadFileBytes(trace))) {
      if (call.text.rfind(opened, 0) == 0) fd = call.text.substr(call.text.rfind(' ') + 1);
      if (!fd.empty() && call.text.rfind("close(" + fd + ")", 0) == 0) fd.clear();
      if (call.kind != "getdents64") continue;
      ++reads;
      if (!fd.empty() && call.text.rfind("getdents64(" + fd + ",", 0) == 0)
        batches.push_back(reads);
    }
  }
  // The last read returns nothing; the ones before it are the batches.
  ASSERT_GE(batches.size(), 3u)
      << "the inputs' directory was read in fewer batches than this test needs";
  std::vector<Case> cases;
  for (std::size_t i = 1; i < batches.size(); ++i) {
    for (FaultMode mode : {FaultMode::kFail, FaultMode::kFailFromThenOn}) {
      cases.push_back({Target::kZelm, "getdents64", mode, batches[i]});
    }
  }
  std::vector<CaseOutcome> outcomes(cases.size());
  RunInParallel(cases.size(),
                [&](std::size_t i) { outcomes[i] = RunCase(many, cases[i], clean_storage); });
  std::cout << "[" << many.name << "] inputs' directory read in " << batches.size()
            << " calls; faulted runs: " << cases.size() << "\n";
  for (const CaseOutcome& outcome : outcomes) EXPECT_EQ(outcome.problem, "");
}

}  // namespace
