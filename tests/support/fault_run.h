// Runs of zelm that meet a fault, and what such a run may leave: the
// endings a fault may have, the tree outside the storage directory, the
// strace options that inject a fault, and a pool that runs many cases at once.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/whole_run.h"

namespace testing_support {

// Every entry under root, by its path relative to root: its type and, for a
// regular file, its bytes; for a link, its target. Entries named left_out
// directly under root are not looked into.
std::map<std::string, std::string> SnapshotTree(const std::string& root,
                                                const std::string& left_out = "");

// What a storage directory holds: every entry's type and bytes.
std::map<std::string, std::string> StorageContents(const std::string& storage);

// The differences between two snapshots, as one short line ("" if none).
std::string SnapshotDifference(const std::map<std::string, std::string>& expected,
                               const std::map<std::string, std::string>& actual);

// The absolute path of a program on PATH, or "".
std::string ProgramOnPath(const std::string& name);

// How a fault is injected into the Nth call of a kind.
enum class FaultMode {
  kFail,            // the Nth call fails
  kFailFromThenOn,  // the Nth call and every later one fail
  kKill,            // the process is killed by SIGKILL on entering the Nth call
};
const char* FaultModeName(FaultMode mode);

// The errno a failing call of the kind gets: ENOSPC for writes, EACCES for
// opens, EIO for everything else.
std::string InjectedErrorName(const std::string& kind);
int InjectedError(const std::string& kind);

// The strace options (after "strace -qq -o FILE") that inject the fault.
// strace only tampers with calls it traces, so the kind is traced too.
std::vector<std::string> InjectionOptions(const std::string& kind, FaultMode mode, int n);

// One call of a trace strace wrote with "-o FILE" (with -f, each line
// starts with the process id).
struct TracedCall {
  int pid = 0;  // 0 without -f
  std::string kind;
  std::string text;  // the line from the kind on
};
// Every call, in order; the resumed halves of calls, signals and exits are
// left out.
std::vector<TracedCall> TracedCalls(const std::string& trace);

// The calls of one process, counted per kind. The calls of the dynamic
// loader (up to the unmapping of its cache of library names) come before
// any of the program's own code runs and are counted apart.
struct CallCounts {
  std::map<std::string, int> loader;   // kind -> calls before the program runs
  std::map<std::string, int> program;  // kind -> calls from then on
};
CallCounts CountCalls(const std::vector<TracedCall>& calls);

// How a faulted run ended, checked against what a fault may lead to: a
// complete run with the clean run's results, the input/output failure line
// on stdout with its number as exit status, or a numbered error report
// (2, 3 or 6). A run killed by the fault itself (may_be_killed) may end by
// SIGKILL. A fault in writes may take the report itself away. Returns ""
// when the ending is one of these, or what is wrong.
struct FaultedEnding {
  std::string kind;  // the kind of call the fault hit
  FaultMode mode = FaultMode::kFail;
  bool may_be_killed = false;
};
std::string CheckEnding(const RunResult& result, const FaultedEnding& fault,
                        const std::map<std::string, std::string>& clean_storage,
                        const std::string& storage);

// "Runtime error NNN at OOOO:EEEE." with its CR LF, parsed; false if text is
// not exactly one such line.
struct RuntimeErrorLine {
  int number = 0;
  int operation = 0;
  int error = 0;
};
bool ParseRuntimeErrorLine(const std::string& text, RuntimeErrorLine& line);

// RunProgram writes the keys into the child's stdin: a child that ends
// before reading them would end the test by SIGPIPE. A handler that does
// nothing makes that write fail instead, and, unlike an ignored signal,
// does not pass on to the programs started.
void SurviveClosedPipes();

// Runs job(0) to job(count - 1) on a pool of worker threads, each of which
// starts and waits for its own processes. The pool is sized to the
// processors ctest set aside for the test (ZELM_TEST_PROCESSORS), or, run by
// hand, to every core the process may use.
void RunInParallel(std::size_t count, const std::function<void(std::size_t)>& job);

// N from first to last: all of them when there are few, else the first and
// the last few and an even spread in between.
std::vector<int> SampledCalls(int first, int last);

}  // namespace testing_support
