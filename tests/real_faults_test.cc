// Faults the system itself produces, without injection: a full file system,
// a read-only one, an input that vanishes, a storage directory that is a
// file, too few descriptors, a file-size limit, a line of 50 MiB. Each run
// ends with its report or with correct results, changes nothing outside
// zelm#dir, and leaves a state from which the next run succeeds.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_run.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::CheckEnding;
using testing_support::DosLines;
using testing_support::FaultedEnding;
using testing_support::FaultMode;
using testing_support::FileExists;
using testing_support::InputFile;
using testing_support::MarkerLine;
using testing_support::ProgramOnPath;
using testing_support::ReadFileBytes;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SnapshotDifference;
using testing_support::SnapshotTree;
using testing_support::StorageContents;
using testing_support::TempDir;
using testing_support::WholeRun;
using testing_support::WriteFileBytes;

using Snapshot = std::map<std::string, std::string>;

// A descriptor the test holds open until it goes out of scope.
struct HeldDescriptor {
  int fd = -1;
  HeldDescriptor() = default;
  HeldDescriptor(const HeldDescriptor&) = delete;
  HeldDescriptor& operator=(const HeldDescriptor&) = delete;
  ~HeldDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Three inputs of about total_bytes together, sharing every third line.
std::vector<InputFile> InputsOfSize(std::size_t total_bytes) {
  std::vector<InputFile> inputs = {{"a.txt", ""}, {"b.txt", ""}, {"c.txt", ""}};
  for (std::size_t row = 0; inputs[0].bytes.size() * 3 < total_bytes; ++row) {
    for (InputFile& input : inputs) {
      std::string line = "row " + std::to_string(row) + " ";
      line += row % 3 == 0 ? std::string("shared by every file") : "of " + input.name + " only";
      input.bytes += line + std::string(24, '.') + "\r\n";
    }
  }
  return inputs;
}

RunResult RunZelm(const std::string& directory, const std::vector<std::string>& args,
                  const std::string& keys = "y", std::string program = ZELM_BINARY,
                  std::vector<std::string> before = {}) {
  RunOptions options;
  options.program = std::move(program);
  options.directory = directory;
  options.args = std::move(before);
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.terminal = false;
  options.keys = keys;
  options.timeout_seconds = 120;
  return RunProgram(options);
}

// What a run over these inputs leaves in zelm#dir when nothing goes wrong.
Snapshot CleanStorage(const std::vector<InputFile>& inputs) {
  WholeRun run;
  run.AddInputs(inputs);
  const RunResult clean = RunZelm(run.start.path, {run.Spec("*.txt")});
  EXPECT_EQ(clean.exit_status, 0) << clean.err;
  return StorageContents(run.storage);
}

// A run after a failed one, answering the prompt: it must leave exactly the
// clean run's files.
void ExpectNextRunSucceeds(const WholeRun& run, const Snapshot& clean) {
  const RunResult again = RunZelm(run.start.path, {run.Spec("*.txt")});
  EXPECT_EQ(again.exit_status, 0) << again.out << again.err;
  EXPECT_EQ(SnapshotDifference(clean, StorageContents(run.storage)), "");
}

// A file system mounted for one test, unmounted when it ends.
struct Mount {
  std::string path;
  int error = 0;  // errno of the mount, 0 when mounted
  Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
        const char* data)
      : path(target) {
    if (::mount(source.c_str(), target.c_str(), type, flags, data) != 0) error = errno;
  }
  ~Mount() {
    if (error == 0) ::umount2(path.c_str(), MNT_DETACH);
  }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
};

// The storage directory is a small tmpfs: a run that does not fit fails
// with "disk full" (a short write, then ENOSPC), in zelm or in its sort,
// and once there is room the next run finishes. One that fits finishes.
TEST(RealFaults, StorageDirectoryOnAFullFileSystem) {
  testing_support::SurviveClosedPipes();
  struct SizeCase {
    std::size_t input_bytes;
    const char* expected_line;  // the one ending the size allows; null: any a full disk may give
  };
  const SizeCase cases[] = {
      {1500, nullptr},   // fits
      {15000, nullptr},  // the master fits, not all the files each pass keeps at once
      {22000, nullptr},
      {30000, nullptr},
      {200000, "Runtime error 101 at 0004:001C.\r\n"},  // not even the master fits
  };
  for (const SizeCase& size : cases) {
    SCOPED_TRACE("inputs of " + std::to_string(size.input_bytes) + " bytes");
    const std::vector<InputFile> inputs = InputsOfSize(size.input_bytes);
    const Snapshot clean = CleanStorage(inputs);
    WholeRun run;
    run.AddInputs(inputs);
    std::filesystem::create_directory(run.storage);
    Mount small("tmpfs", run.storage, "tmpfs", 0, "size=64k");
    if (small.error != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs (" << std::strerror(small.error)
                   << "): this test needs to run as root";
    }
    const Snapshot outside = SnapshotTree(run.start.path, "zelm#dir");
    const RunResult result = RunZelm(run.start.path, {run.Spec("*.txt")});
    FaultedEnding fault;
    fault.kind = "write";  // the ENOSPC must read as disk full
    EXPECT_EQ(CheckEnding(result, fault, clean, run.storage), "") << result.err;
    if (size.expected_line != nullptr) {
      EXPECT_EQ(result.out, size.expected_line);
    }
    if (size.input_bytes < 2000) {
      EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    }
    EXPECT_EQ(SnapshotDifference(outside, SnapshotTree(run.start.path, "zelm#dir")), "");
    std::cout << "inputs of " << size.input_bytes << " bytes on a 64k tmpfs: exit "
              << result.exit_status << " " << result.out << (result.out.empty() ? "\n" : "");
    ASSERT_EQ(::mount(nullptr, run.storage.c_str(), nullptr, MS_REMOUNT, "size=16m"), 0)
        << std::strerror(errno);
    ExpectNextRunSucceeds(run, clean);
  }
}

// Started in a read-only view of its directory, zelm cannot make zelm#dir:
// it asks, and answered "y" it cannot create the master there. Nothing in
// the directory changes, results of an earlier run included.
TEST(RealFaults, StartDirectoryOnAReadOnlyBindMount) {
  testing_support::SurviveClosedPipes();
  struct ViewCase {
    const char* name;
    bool earlier_storage;  // zelm#dir exists, with an earlier run's results
    std::string key;
    int exit_status;
    std::string out;
  };
  const ViewCase cases[] = {
      {"no zelm#dir, y", false, "y", 3, "Runtime error 003 at 0002:0002.\r\n"},
      {"no zelm#dir, n", false, "n", 2, ""},
      {"an earlier zelm#dir, y", true, "y", 150, "Runtime error 150 at 0002:001E.\r\n"},
      {"an earlier zelm#dir, n", true, "n", 2, ""},
  };
  const std::vector<InputFile> inputs = InputsOfSize(600);
  for (const ViewCase& view : cases) {
    SCOPED_TRACE(view.name);
    TempDir top;
    const std::string start = top.path + "/start", read_only = top.path + "/view";
    std::filesystem::create_directory(start);
    std::filesystem::create_directory(start + "/in");
    std::filesystem::create_directory(read_only);
    for (const InputFile& input : inputs) WriteFileBytes(start + "/in/" + input.name, input.bytes);
    if (view.earlier_storage) {
      std::filesystem::create_directory(start + "/zelm#dir");
      WriteFileBytes(start + "/zelm#dir/a.txt", "an earlier result\r\n");
    }
    Mount bind(start, read_only, nullptr, MS_BIND, nullptr);
    if (bind.error != 0) {
      GTEST_SKIP() << "cannot bind-mount (" << std::strerror(bind.error)
                   << "): this test needs to run as root";
    }
    ASSERT_EQ(
        ::mount(nullptr, read_only.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    const Snapshot before = SnapshotTree(start);
    const RunResult result = RunZelm(read_only, {read_only + "/in/*.txt"}, view.key);
    EXPECT_EQ(result.exit_status, view.exit_status) << result.out << result.err;
    EXPECT_EQ(result.out, view.out);
    if (view.out.empty()) {
      EXPECT_NE(result.err.find("ERROR: (#2) - unable to create or use storage directory."),
                std::string::npos)
          << result.err;
    }
    EXPECT_EQ(SnapshotDifference(before, SnapshotTree(start)), "");
  }
}

// A run of zelm that strace holds at the entry of its one open of path
// (-P: only calls naming the file) for hold_seconds, while while_held runs.
struct HeldOpen {
  RunResult result;
  bool seen = false;  // the open came
  bool held = false;  // while_held ran before the open returned
};

HeldOpen RunHoldingTheOpenOf(const WholeRun& run, const std::string& path, int hold_seconds,
                             const std::function<void()>& while_held) {
  const std::string strace = ProgramOnPath("strace");
  TempDir trace_directory;
  const std::string trace = trace_directory.path + "/trace";
  std::atomic<bool> seen{false}, held{false}, stop{false};
  std::thread watcher([&] {
    // With -P, every call in the trace is one naming the file.
    const std::string entry = "openat(";
    while (!stop) {
      std::string text;
      if (FileExists(trace)) text = ReadFileBytes(trace);
      const std::size_t at = text.find(entry);
      if (at != std::string::npos) {
        while_held();
        seen = true;
        // Still held if the call's line has no result yet.
        const std::string after = FileExists(trace) ? ReadFileBytes(trace).substr(at) : "";
        held = after.find(" = ") == std::string::npos;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  HeldOpen outcome;
  outcome.result =
      RunZelm(run.start.path, {run.Spec("*.txt")}, "y", strace,
              {"-qq", "-o", trace, "-P", path, "-e", "trace=openat", "-e",
               "inject=openat:delay_enter=" + std::to_string(hold_seconds) + "s", ZELM_BINARY});
  stop = true;
  watcher.join();
  outcome.seen = seen;
  outcome.held = held;
  return outcome;
}

// A slow machine may take longer to see the held open than the hold lasts:
// then the open had returned, and the run is made again with a longer hold.
// prepare makes the run's inputs afresh each time.
template <typename Prepare, typename WhileHeld, typename Check>
void HoldTheOpenOf(const std::string& name, Prepare prepare, WhileHeld while_held, Check check) {
  ASSERT_FALSE(ProgramOnPath("strace").empty()) << "this test needs strace (.ci/run installs it)";
  bool held = false;
  for (int hold_seconds : {2, 10}) {
    WholeRun run;
    prepare(run);
    const std::string path = run.inputs + "/" + name;
    const HeldOpen outcome =
        RunHoldingTheOpenOf(run, path, hold_seconds, [&] { while_held(run, path); });
    ASSERT_TRUE(outcome.seen) << "zelm never opened " << path << ": " << outcome.result.err;
    if (!outcome.held) continue;
    held = true;
    check(run, outcome.result);
    break;
  }
  EXPECT_TRUE(held) << "the input was never changed while its opening was held";
}

// Puts a new entry in the place of path in one step, as an attacker would.
void SwapIn(const std::string& path, const std::function<void(const std::string&)>& make) {
  const std::string aside = path + ".new";
  make(aside);
  ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0) << std::strerror(errno);
}

// An input that vanishes after the search found it and before it is opened
// is "file not found" at its opening. strace holds zelm at the entry of that
// one open, the test removes the file while it is held, and checks in the
// trace that the open had not returned.
TEST(RealFaults, InputRemovedBetweenSearchAndOpening) {
  testing_support::SurviveClosedPipes();
  const std::vector<InputFile> inputs = InputsOfSize(900);
  const Snapshot clean_without_b = CleanStorage({inputs[0], inputs[2]});
  Snapshot others;
  HoldTheOpenOf(
      "b.txt",
      [&](const WholeRun& run) {
        run.AddInputs(inputs);
        others = SnapshotTree(run.inputs);
      },
      [](const WholeRun&, const std::string& path) { ::unlink(path.c_str()); },
      [&](const WholeRun& run, const RunResult& result) {
        const std::string vanishing = run.inputs + "/b.txt";
        EXPECT_EQ(result.exit_status, 2) << result.err;
        EXPECT_EQ(result.out, "Runtime error 002 at 0001:0002.\r\n");
        EXPECT_NE(result.err.find("Cannot open " + vanishing + ": No such file or directory."),
                  std::string::npos)
            << result.err;
        Snapshot expected_inputs = others;
        expected_inputs.erase("b.txt");
        EXPECT_EQ(SnapshotDifference(expected_inputs, SnapshotTree(run.inputs)), "");
        ExpectNextRunSucceeds(run, clean_without_b);
      });
}

// Another user who may write the inputs' directory swaps an input for a
// link to the user's private file between its check and its opening: what
// is read is what the result's permissions come from, so the private lines
// never become more readable than they were.
TEST(RealFaults, InputSwappedForALinkToAPrivateFileStaysPrivate) {
  testing_support::SurviveClosedPipes();
  const std::vector<InputFile> inputs = InputsOfSize(900);
  const std::string secret_line = "the user's secret";
  HoldTheOpenOf(
      "a.txt",
      [&](const WholeRun& run) {
        run.AddInputs(inputs);
        for (const InputFile& input : inputs) {
          ASSERT_EQ(::chmod((run.inputs + "/" + input.name).c_str(), 0644), 0);
        }
        WriteFileBytes(run.start.path + "/secret", DosLines({secret_line}));
        ASSERT_EQ(::chmod((run.start.path + "/secret").c_str(), 0600), 0);
      },
      [](const WholeRun& run, const std::string& path) {
        SwapIn(path, [&](const std::string& aside) {
          ASSERT_EQ(::symlink((run.start.path + "/secret").c_str(), aside.c_str()), 0);
        });
      },
      [&](const WholeRun& run, const RunResult& result) {
        ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
        EXPECT_EQ(ReadFileBytes(run.storage + "/a.txt"), DosLines({secret_line}));
        for (const auto& [name, bytes] : testing_support::FilesIn(run.storage)) {
          if (bytes.find(secret_line) == std::string::npos) continue;
          struct stat st;
          ASSERT_EQ(::stat((run.storage + "/" + name).c_str(), &st), 0);
          EXPECT_EQ(st.st_mode & 077, 0u)
              << name << " holds the secret with mode " << std::oct << (st.st_mode & 0777);
        }
      });
}

// An input swapped for a pipe between its check and its opening, with a
// writer that never writes or with none: the run never waits for it. The
// pipe is passed over like any other non-input, and the run finishes with
// the other inputs.
TEST(RealFaults, InputSwappedForAPipeNeverHoldsTheRun) {
  testing_support::SurviveClosedPipes();
  const std::vector<InputFile> inputs = InputsOfSize(900);
  const Snapshot clean_without_b = CleanStorage({inputs[0], inputs[2]});
  for (bool writer : {true, false}) {
    SCOPED_TRACE(writer ? "a writer that never writes" : "no writer");
    HeldDescriptor pipe_writer;
    HoldTheOpenOf(
        "b.txt", [&](const WholeRun& run) { run.AddInputs(inputs); },
        [&](const WholeRun&, const std::string& path) {
          SwapIn(path, [&](const std::string& aside) {
            ASSERT_EQ(::mkfifo(aside.c_str(), 0644), 0);
            // Read and write: the open needs no reader to be there.
            if (writer) pipe_writer.fd = ::open(aside.c_str(), O_RDWR | O_CLOEXEC);
          });
        },
        [&](const WholeRun& run, const RunResult& result) {
          EXPECT_FALSE(result.timed_out);
          EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
          EXPECT_EQ(SnapshotDifference(clean_without_b, StorageContents(run.storage)), "");
        });
  }
}

// A line longer than the memory zelm may have (ulimit -v) is a read that
// failed for want of memory: its report with DOS error 8, never a crash.
TEST(RealFaults, LineLongerThanTheMemoryLeftIsAFailedRead) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer itself reserves more address space than the limit";
#endif
  testing_support::SurviveClosedPipes();
  const std::string prlimit = ProgramOnPath("prlimit");
  ASSERT_FALSE(prlimit.empty()) << "this test needs prlimit (util-linux)";
  const std::vector<InputFile> inputs = InputsOfSize(900);
  const Snapshot clean = CleanStorage({{"a.txt", DosLines({"short"})}, inputs[1]});
  WholeRun run;
  run.AddInputs({{"a.txt", std::string(48u << 20, 'x') + "\r\n"}, inputs[1]});
  const Snapshot outside = SnapshotTree(run.start.path, "zelm#dir");
  // ulimit -v 40000
  const RunResult result = RunZelm(run.start.path, {run.Spec("*.txt")}, "y", prlimit,
                                   {"--as=40960000:40960000", "--", ZELM_BINARY});
  EXPECT_EQ(result.end_signal, 0) << "ended by " << strsignal(result.end_signal);
  EXPECT_EQ(result.exit_status, 8) << result.err;
  EXPECT_EQ(result.out, "Runtime error 008 at 0003:000C.\r\n");
  EXPECT_NE(result.err.find("Cannot read " + run.inputs + "/a.txt: Cannot allocate memory."),
            std::string::npos)
      << result.err;
  EXPECT_EQ(SnapshotDifference(outside, SnapshotTree(run.start.path, "zelm#dir")), "");
  WriteFileBytes(run.inputs + "/a.txt", DosLines({"short"}));
  ExpectNextRunSucceeds(run, clean);
}

// A regular file named zelm#dir is no storage directory: whatever key is
// typed, the run is refused before anything is made, and the file stays as
// it was.
TEST(RealFaults, StorageDirectoryIsARegularFile) {
  testing_support::SurviveClosedPipes();
  for (const std::string key : {"y", "n"}) {
    SCOPED_TRACE("answered " + key);
    WholeRun run;
    run.AddInputs(InputsOfSize(600));
    WriteFileBytes(run.storage, "the user's file called zelm#dir\r\n");
    const Snapshot before = SnapshotTree(run.start.path);
    const RunResult result = RunZelm(run.start.path, {run.Spec("*.txt")}, key);
    EXPECT_EQ(result.exit_status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("Storage directory zelm#dir is not a directory.\n"))
        << result.err;
    EXPECT_EQ(SnapshotDifference(before, SnapshotTree(run.start.path)), "");
  }
}

// With fewer descriptors than a run needs, a failed open or create reads
// "too many open files" (4), or the sort program fails (6); none may pass
// for success with wrong results, and the next run with the usual limit
// succeeds.
TEST(RealFaults, TooFewFileDescriptors) {
  testing_support::SurviveClosedPipes();
  const std::string prlimit = ProgramOnPath("prlimit");
  ASSERT_FALSE(prlimit.empty()) << "this test needs prlimit (util-linux)";
  const std::vector<InputFile> inputs = InputsOfSize(3000);
  const Snapshot clean = CleanStorage(inputs);
  // Below 4 the loader cannot open the libraries: the program never starts.
  for (int limit : {4, 5, 6, 7, 8, 10, 16}) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    WholeRun run;
    run.AddInputs(inputs);
    const Snapshot outside = SnapshotTree(run.start.path, "zelm#dir");
    const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
    const RunResult result =
        RunZelm(run.start.path, {run.Spec("*.txt")}, "y", prlimit, {nofile, "--", ZELM_BINARY});
    // Descriptors the test runner left open count too: at the lowest limits
    // the loader may not even get to the program.
    if (result.exit_status == 127 &&
        result.err.find("error while loading shared libraries") != std::string::npos) {
      std::cout << "ulimit -n " << limit << ": the program could not be loaded\n";
      continue;
    }
    // Built with the sanitizers, their runtime needs descriptors of its own:
    // its check of an object's type reads memory through a pipe it makes,
    // and one it cannot make reads as an "invalid vptr" that is none (as
    // when zelm makes the thread that starts its sort).
    if (result.err.find("runtime error:") != std::string::npos &&
        result.err.find("invalid vptr") != std::string::npos &&
        result.err.find("<memory cannot be printed>") != std::string::npos) {
      std::cout << "ulimit -n " << limit << ": the sanitizers' runtime had no descriptor left\n";
      ExpectNextRunSucceeds(run, clean);
      continue;
    }
    FaultedEnding fault;
    fault.kind = "open";  // no injected errno: any documented ending
    EXPECT_EQ(CheckEnding(result, fault, clean, run.storage), "") << result.err;
    // Sixteen leave room for everything a run holds open at once, the sort
    // program's handed-over descriptors included.
    if (limit == 16) {
      EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
    }
    testing_support::RuntimeErrorLine line;
    if (testing_support::ParseRuntimeErrorLine(result.out, line)) {
      EXPECT_EQ(line.error, EMFILE) << result.out;
    }
    EXPECT_EQ(SnapshotDifference(outside, SnapshotTree(run.start.path, "zelm#dir")), "");
    std::cout << "ulimit -n " << limit << ": exit " << result.exit_status << " " << result.out
              << (result.out.empty() ? "\n" : "");
    ExpectNextRunSucceeds(run, clean);
  }
}

// Under a file-size limit, a write that reaches it is refused (EFBIG) and
// reads as disk full (101), never an end by SIGXFSZ without a report.
TEST(RealFaults, FileSizeLimit) {
  testing_support::SurviveClosedPipes();
  const std::string prlimit = ProgramOnPath("prlimit");
  ASSERT_FALSE(prlimit.empty()) << "this test needs prlimit (util-linux)";
  const std::vector<InputFile> inputs = InputsOfSize(20000);
  const Snapshot clean = CleanStorage(inputs);
  // The master's size: a marker line per input, then its lines; numbering
  // puts six bytes in front of every line.
  std::size_t master = 0, lines = 0;
  for (const InputFile& input : inputs) {
    master += MarkerLine(input.name).size() + 2 + input.bytes.size();
    lines += 1 + static_cast<std::size_t>(std::count(input.bytes.begin(), input.bytes.end(), '\n'));
  }
  const std::size_t numbered = master + 6 * lines;
  struct LimitCase {
    std::size_t bytes;
    const char* out;  // null: a complete run
  };
  const LimitCase cases[] = {
      {1024, "Runtime error 101 at 0004:001B.\r\n"},                // the master does not fit
      {master + 3 * lines, "Runtime error 101 at 0004:001B.\r\n"},  // the numbered master does not
      {numbered + 4096, nullptr},                                   // every file fits
  };
  for (const LimitCase& limit : cases) {
    SCOPED_TRACE("ulimit -f of " + std::to_string(limit.bytes) + " bytes");
    WholeRun run;
    run.AddInputs(inputs);
    const Snapshot outside = SnapshotTree(run.start.path, "zelm#dir");
    const std::string fsize =
        "--fsize=" + std::to_string(limit.bytes) + ":" + std::to_string(limit.bytes);
    const RunResult result =
        RunZelm(run.start.path, {run.Spec("*.txt")}, "y", prlimit, {fsize, "--", ZELM_BINARY});
    EXPECT_EQ(result.end_signal, 0) << "ended by " << strsignal(result.end_signal);
    if (limit.out != nullptr) {
      EXPECT_EQ(result.exit_status, 101) << result.err;
      EXPECT_EQ(result.out, limit.out);
    } else {
      EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
      EXPECT_EQ(SnapshotDifference(clean, StorageContents(run.storage)), "");
    }
    EXPECT_EQ(SnapshotDifference(outside, SnapshotTree(run.start.path, "zelm#dir")), "");
    ExpectNextRunSucceeds(run, clean);
  }
}

// The bare names of the "Assimilating: " lines zelm wrote to stderr.
std::vector<std::string> OrderFound(const std::string& err) {
  std::vector<std::string> names;
  const std::string tag = "\nAssimilating: ";  // "De-Assimilating: " lines hold it too
  for (std::size_t at = err.find(tag); at != std::string::npos; at = err.find(tag, at)) {
    at += tag.size();
    const std::string path = err.substr(at, err.find('\n', at) - at);
    names.push_back(path.substr(path.rfind('/') + 1));
  }
  return names;
}

// One line of 50 MiB, in two inputs: it is read, compared and sorted like
// any other, and survives only in the input found last.
TEST(RealFaults, InputOfOneFiftyMebibyteLine) {
  testing_support::SurviveClosedPipes();
  std::string big;
  big.reserve(50u << 20);
  while (big.size() < (50u << 20)) big += "a long line without an end in sight, ";
  big.resize(50u << 20);
  WholeRun run;
  run.AddInputs({{"a.txt", DosLines({"head of a", big, "tail of a"})},
                 {"b.txt", DosLines({"head of b", big, "tail of b"})}});
  const RunResult result = RunZelm(run.start.path, {run.Spec("*.txt")});
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err.substr(0, 2000);
  const std::vector<std::string> order = OrderFound(result.err);
  ASSERT_EQ(order.size(), 2u) << result.err;
  const std::string first = order[0], last = order[1];
  const std::string first_letter = first.substr(0, 1), last_letter = last.substr(0, 1);
  EXPECT_TRUE(ReadFileBytes(run.storage + "/" + first) ==
              DosLines({"head of " + first_letter, "tail of " + first_letter}))
      << first << " should have lost the long line";
  EXPECT_TRUE(ReadFileBytes(run.storage + "/" + last) ==
              DosLines({"head of " + last_letter, big, "tail of " + last_letter}))
      << last << " should have kept the long line";
  EXPECT_TRUE(ReadFileBytes(run.storage + "/zelm_del.dat") == DosLines({big}))
      << "zelm_del.dat should hold the long line once";
  EXPECT_TRUE(ReadFileBytes(run.inputs + "/a.txt") == DosLines({"head of a", big, "tail of a"}));
  EXPECT_EQ(testing_support::EntriesOf(run.storage),
            (std::vector<std::string>{"a.txt", "b.txt", "zelm_del.dat"}));
}

}  // namespace
