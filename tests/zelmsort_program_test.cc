// What only the real zelmsort program shows, on files in a scratch
// directory: its arguments and wrong use, its environment variables (the
// budget, the threads, the progress descriptor), the file replaced in one
// step and nothing else touched, its exit statuses and one-line failures,
// and cleaning up when a signal ends it. Two tests end a child of this
// test instead, by a signal or a failed read: what ends a process shows
// only in a process of its own. How each way sorts is tested in this
// process, in zelmsort_ways_test.cc.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "master/master_format.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "platform/signals.h"
#include "tests/support/fault_run.h"
#include "tests/support/reference_order.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zelmsort_masters.h"
#include "zelmsort/done.h"
#include "zelmsort/sort_order.h"
#include "zelmsort/temp_files.h"

namespace {

using testing_support::Joined;
using testing_support::MasterLines;
using testing_support::Names;
using testing_support::ReadFileBytes;
using testing_support::ReferenceSorted;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

const std::string kMaster(master::kMasterName);
const std::string kMarker(master::kMarkerPrefix);

struct SortRun {
  std::vector<std::string> args;                     // after the program's name
  std::optional<std::string> budget = std::nullopt;  // ZELMSORT_BUDGET, unset if none
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t address_space_limit = RLIM_INFINITY;
  bool as_nobody = false;             // started as root: run as nobody instead
  bool refuse_unnamed_files = false;  // as on a file system without them
  int progress_fd = -1;               // named by ZELMSORT_PROGRESS_FD if set
  std::function<void(int pid)> on_started = nullptr;
  std::optional<std::string> threads = std::nullopt;  // ZELMSORT_THREADS, unset if none
};

constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;

// Has every open asking for an unnamed file fail with EOPNOTSUPP, as it does
// on a file system without them: a seccomp filter, inherited across exec.
bool RefuseUnnamedFiles() {
#if defined(__x86_64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
  return false;
#endif
  constexpr std::uint32_t kUnnamed = O_TMPFILE & ~O_DIRECTORY;
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
#ifdef __NR_open
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_open, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JA, 3, 0, 0),
#endif
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_STMT(BPF_ALU | BPF_AND | BPF_K, kUnnamed),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUnnamed, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// What the program should see of the machine, set up in its child process.
void PrepareChild(const SortRun& run) {
  if (run.budget) {
    ::setenv("ZELMSORT_BUDGET", run.budget->c_str(), 1);
  } else {
    ::unsetenv("ZELMSORT_BUDGET");
  }
  if (run.threads) {
    ::setenv("ZELMSORT_THREADS", run.threads->c_str(), 1);
  } else {
    ::unsetenv("ZELMSORT_THREADS");
  }
  if (run.progress_fd >= 0) {
    ::setenv("ZELMSORT_PROGRESS_FD", std::to_string(run.progress_fd).c_str(), 1);
  } else {
    ::unsetenv("ZELMSORT_PROGRESS_FD");
  }
  for (int signal_number : {SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
  if (run.file_size_limit != RLIM_INFINITY) {
    // Past the limit a write fails with EFBIG instead of ending the
    // process: a failure that even root cannot avoid.
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {run.file_size_limit, run.file_size_limit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (run.address_space_limit != RLIM_INFINITY) {
    struct rlimit limit = {run.address_space_limit, run.address_space_limit};
    ::setrlimit(RLIMIT_AS, &limit);
  }
  if (run.as_nobody && ::geteuid() == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNoGroup) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(126);
    }
  }
  if (run.refuse_unnamed_files && !RefuseUnnamedFiles()) ::_exit(125);
}

testing_support::RunResult RunZelmsort(const std::string& directory, const SortRun& run) {
  testing_support::RunOptions options;
  options.program = ZELMSORT_BINARY;
  options.args = run.args;
  options.directory = directory;
  options.terminal = false;
  options.in_child = [&run] { PrepareChild(run); };
  options.on_started = run.on_started;
  testing_support::RunResult result = testing_support::RunProgram(options);
  EXPECT_FALSE(result.timed_out);
  return result;
}

// A directory the user nobody may work in (when the test runs as root) and
// a file in it that nobody owns, with the given permission bits.
void HandToNobody(const std::string& directory, const std::string& file, unsigned mode) {
  ASSERT_EQ(::chmod(file.c_str(), mode), 0);
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(file.c_str(), kNobody, kNoGroup), 0);
  ASSERT_EQ(::chmod(directory.c_str(), 0777), 0);
}

// Whether the child pid has not ended yet; it is not waited for.
bool StillRunning(int pid) {
  siginfo_t info = {};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

// The temporary files pid has open in directory: unnamed ones show in
// /proc as "directory/#inode (deleted)", named ones under their names.
std::size_t TempFilesOpen(int pid, const std::string& directory) {
  std::size_t count = 0;
  std::error_code ignored;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(fds, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    const std::string target = std::filesystem::read_symlink(it->path(), ignored).string();
    if (target.starts_with(directory + "/#") || target.starts_with(directory + "/zelmsort")) {
      ++count;
    }
  }
  return count;
}

// Waits (at most ten seconds) until pid has at least count temporary files
// open in directory; false if it ended first.
bool WaitForTempFiles(int pid, const std::string& directory, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (TempFilesOpen(pid, directory) >= count) return true;
    if (!StillRunning(pid)) return false;
    ::usleep(50);
  }
  return false;
}

// Every file in the directory with its bytes and permission bits.
std::map<std::string, std::pair<std::string, unsigned>> Contents(const std::string& directory) {
  std::map<std::string, std::pair<std::string, unsigned>> contents;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    struct stat st;
    ::stat(entry.path().c_str(), &st);
    const std::string name = entry.path().filename();
    contents[name] = {entry.is_regular_file() ? ReadFileBytes(entry.path()) : "<dir>",
                      static_cast<unsigned>(st.st_mode & 07777)};
  }
  return contents;
}

// The names given and taken away in a directory from when it is made on,
// in order, through inotify: a name that stands for an instant is seen.
struct NameEvents {
  int fd = -1;
  std::size_t names_at_start = 0;
  explicit NameEvents(const std::string& directory) {
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_GE(::inotify_add_watch(fd, directory.c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
    names_at_start = Names(directory).size();
  }
  ~NameEvents() { ::close(fd); }
  NameEvents(const NameEvents&) = delete;
  NameEvents& operator=(const NameEvents&) = delete;
};

// The most names the directory held at once since events started. A
// rename over a name takes that name away without an event of its own, so
// the count runs one high after it: only after the last rename, where the
// sort has no temporary name left.
std::size_t MostNamesAtOnce(const NameEvents& events) {
  auto names = static_cast<std::ptrdiff_t>(events.names_at_start);
  std::ptrdiff_t most = names;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(events.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u) << "events lost";
      if (event->mask & (IN_CREATE | IN_MOVED_TO)) ++names;
      if (event->mask & (IN_DELETE | IN_MOVED_FROM)) --names;
      most = std::max(most, names);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  return static_cast<std::size_t>(most);
}

TEST(ZelmsortProgram, SortsByKeyThenRestoresNumberOrder) {
  TempDir dir;
  const std::vector<std::string> master = {"10001 Hello",
                                           "10002 hello",
                                           "10003 HELLO",
                                           "10004 world",
                                           "10005 hello",
                                           "10006 ",
                                           "10007 \x84rger",
                                           "10008 \x8ERGER",
                                           "10009 " + kMarker + "a.txt",
                                           "10010 " + kMarker + "A.TXT",
                                           "10011 Hello"};
  const std::vector<std::string> by_key = {"10006 ",
                                           "10003 HELLO",
                                           "10001 Hello",
                                           "10011 Hello",
                                           "10002 hello",
                                           "10005 hello",
                                           "10004 world",
                                           "10010 " + kMarker + "A.TXT",
                                           "10009 " + kMarker + "a.txt",
                                           "10007 \x84rger",
                                           "10008 \x8ERGER"};
  WriteFileBytes(dir.path + "/" + kMaster, Joined(master));

  testing_support::RunResult result = RunZelmsort(dir.path, {{kMaster}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), Joined(by_key));

  result = RunZelmsort(dir.path, {{kMaster, "/u"}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), Joined(master));
}

TEST(ZelmsortProgram, ReadsAndWritesByTheTextRules) {
  struct Case {
    const char* what;
    std::string input;
    std::string by_number;
  };
  const Case cases[] = {
      {"lone CR ends a line", "10002 b\r10001 a\r\n", "10001 a\r\n10002 b\r\n"},
      {"LF is data, no final line end", "10002 b\n c\r\n10001 a", "10001 a\r\n10002 b\n c\r\n"},
      {"Ctrl-Z ends the file",
       "10002 b\r\n10001 a\r\n\x1A"
       "10000 z\r\n",
       "10001 a\r\n10002 b\r\n"},
      {"Ctrl-Z inside a line", "10002 b\r\n10001 a\x1Ax\r\n", "10001 a\r\n10002 b\r\n"},
      {"empty file", "", ""},
      {"only Ctrl-Z", "\x1A", ""},
      {"one empty line", "\r\n", "\r\n"},
      {"empty lines", "b\r\n\r\na", "\r\na\r\nb\r\n"},
      {"CR CR is two lines", "b\r\ra\r", "\r\na\r\nb\r\n"},
      {"NUL is data", std::string("10002 \0b\r\n10001 \0a", 18),
       std::string("10001 \0a\r\n10002 \0b\r\n", 20)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/" + kMaster;
    WriteFileBytes(path, c.input);
    testing_support::RunResult result = RunZelmsort(dir.path, {{kMaster, "/u"}});
    EXPECT_EQ(result.exit_status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(ReadFileBytes(path), c.by_number) << c.what;
    // By key the same lines come out, every one ending in CR LF.
    WriteFileBytes(path, c.input);
    result = RunZelmsort(dir.path, {{kMaster}});
    EXPECT_EQ(result.exit_status, 0) << c.what << ": " << result.err;
    const std::string by_key = ReadFileBytes(path);
    EXPECT_EQ(by_key.size(), c.by_number.size()) << c.what;
    EXPECT_TRUE(by_key.empty() || by_key.ends_with("\r\n")) << c.what;
  }
}

// With /l, before or after /u, FILE is Linux text: LF ends a line, a CR
// right before it belongs to the line end, a lone CR and Ctrl-Z are data,
// and the lines go back with LF.
TEST(ZelmsortProgram, LinuxTextSwitchReadsAndWritesLfLines) {
  const std::string input = "10003 c\x1A\n10002 b\r\n10001 a\rx\n10004 d\r";
  const struct {
    std::vector<std::string> switches;
    std::string sorted;
  } cases[] = {
      {{"/l"}, "10001 a\rx\n10002 b\n10003 c\x1A\n10004 d\r\r\n"},
      {{"/u", "/l"}, "10001 a\rx\n10002 b\n10003 c\x1A\n10004 d\r\r\n"},
      {{"/l", "/u"}, "10001 a\rx\n10002 b\n10003 c\x1A\n10004 d\r\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.switches));
    TempDir dir;
    const std::string path = dir.path + "/" + kMaster;
    WriteFileBytes(path, input);
    std::vector<std::string> args = {kMaster};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    const testing_support::RunResult result = RunZelmsort(dir.path, {args, std::nullopt});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFileBytes(path), c.sorted);
  }
  // By key the text decides: "A" and "a" stand together before "b".
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  WriteFileBytes(path, "10001 b\n10002 a\n10003 A\r\n");
  const testing_support::RunResult result = RunZelmsort(dir.path, {{kMaster, "/l"}, std::nullopt});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(path), "10003 A\n10002 a\n10001 b\n");
}

// The first line alone tells the width: nineteen or ten digits and a blank,
// else five.
TEST(ZelmsortProgram, TheFirstLineTellsTheWidthOfTheNumbers) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::size_t width;
  };
  const Case cases[] = {
      {"ten digits", {"1000000002 b", "1000000001 a", "1000000003 B"}, 10},
      {"five digits and a text of digits", {"10002 12345 b", "10001 12345 a", "10003 0"}, 5},
      {"five digits, a short first line", {"10002 b", "10001 ab", "1000000003 a"}, 5},
      {"a first line of ten digits alone", {"1000000002", "1000000001 b", "1000000003 a"}, 5},
      {"ten digits, an empty text first", {"1000000002 ", "1000000001 b", "1000000003 a"}, 10},
      {"nineteen digits",
       {"1000000000000000002 b", "1000000000000000001 a", "1000000000000000003 B"},
       19},
      {"ten digits and a text of nine",
       {"1000000002 000000000 b", "1000000001 a", "1000000003 B"},
       10},
      {"a first line of nineteen digits alone",
       {"1000000000000000002", "1000000000000000001 b", "1000000000000000003 a"},
       5},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/" + kMaster;
    WriteFileBytes(path, Joined(c.lines));
    const testing_support::RunResult result = RunZelmsort(dir.path, {{kMaster}});
    EXPECT_EQ(result.exit_status, 0) << c.what;
    EXPECT_EQ(ReadFileBytes(path), Joined(ReferenceSorted(c.lines, true, c.width))) << c.what;
  }
}

// What zelmsort tells of how far it is, on the descriptor the variable
// names: lines of the per mille done, rising, the last one the whole; and a
// pipe that is full holds the sort up not at all, whether the sort goes in
// memory or through runs. How many lines come depends on the time it
// takes, so only what holds of any number of them is checked.
// The progress variable is taken only for a pipe above the standard
// streams: set by hand to a standard stream or to a file, it puts no line
// anywhere, and the sort is the same.
TEST(ZelmsortProgram, ProgressGoesOnlyToAPipeAboveTheStandardStreams) {
  const std::vector<std::string> lines = MasterLines(2000, 14);
  const std::string expected = Joined(ReferenceSorted(lines, true));
  for (const char* named : {"stdout", "stderr", "a file", "stdin"}) {
    SCOPED_TRACE(named);
    TempDir dir;
    WriteFileBytes(dir.path + "/" + kMaster, Joined(lines));
    const std::string file = dir.path + "/told";
    const int file_fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file_fd, 3);
    SortRun run{{kMaster}};
    run.progress_fd = std::string(named) == "stdout"   ? 1
                      : std::string(named) == "stderr" ? 2
                      : std::string(named) == "stdin"  ? 0
                                                       : file_fd;
    const testing_support::RunResult result = RunZelmsort(dir.path, run);
    ::close(file_fd);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(ReadFileBytes(file), "");
    EXPECT_TRUE(ReadFileBytes(dir.path + "/" + kMaster) == expected);
  }
}

TEST(ZelmsortProgram, ProgressLinesRiseToTheWholeAndAFullPipeIsSkipped) {
  const std::vector<std::string> lines = MasterLines(20000, 14);
  const std::string expected = Joined(ReferenceSorted(lines, true));
  for (bool full : {false, true}) {
    for (std::optional<std::string> budget :
         {std::optional<std::string>(), std::optional<std::string>("4000")}) {
      TempDir dir;
      WriteFileBytes(dir.path + "/" + kMaster, Joined(lines));
      int ends[2];
      ASSERT_EQ(::pipe(ends), 0);
      std::string filler;
      if (full) {
        // Filled without waiting, then left as a writer would get it.
        const int flags = ::fcntl(ends[1], F_GETFL);
        ::fcntl(ends[1], F_SETFL, flags | O_NONBLOCK);
        const std::string block(4096, 'f');
        for (;;) {
          const ssize_t n = ::write(ends[1], block.data(), block.size());
          if (n <= 0) break;
          filler.append(block, 0, static_cast<std::size_t>(n));
        }
        ::fcntl(ends[1], F_SETFL, flags);
      }
      SortRun run{{kMaster}, budget};
      run.progress_fd = ends[1];
      const testing_support::RunResult result = RunZelmsort(dir.path, run);
      ::close(ends[1]);
      std::string told;
      char buffer[4096];
      for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        told.append(buffer, static_cast<std::size_t>(n));
      ::close(ends[0]);
      EXPECT_EQ(result.exit_status, 0) << result.err;
      EXPECT_TRUE(ReadFileBytes(dir.path + "/" + kMaster) == expected);
      if (full) {
        EXPECT_TRUE(told == filler) << "a line went into a full pipe";
        continue;
      }
      ASSERT_FALSE(told.empty());
      ASSERT_EQ(told.back(), '\n');
      int previous = -1;
      std::size_t start = 0;
      for (std::size_t end = told.find('\n'); end != std::string::npos;
           end = told.find('\n', start)) {
        const std::string line = told.substr(start, end - start);
        ASSERT_FALSE(line.empty());
        ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
        const int per_mille = std::stoi(line);
        EXPECT_GT(per_mille, previous);
        EXPECT_LE(per_mille, 1000);
        previous = per_mille;
        start = end + 1;
      }
      EXPECT_EQ(previous, 1000);
    }
  }
}

TEST(ZelmsortProgram, ManyRunsMergeToTheInMemoryResult) {
  std::vector<std::string> lines = MasterLines(6000, 1);
  // Lines larger than the budget are runs of their own; one outgrows the
  // reader's buffer too.
  lines.push_back("16001 " + std::string(3000, 'q'));
  lines.push_back("16002 " + std::string(300 * 1024, 'Q'));
  lines.push_back("16003 " + std::string(3000, 'Q'));
  std::shuffle(lines.begin(), lines.end(), std::mt19937(2));

  for (bool by_key : {true, false}) {
    const std::vector<std::string> expected = ReferenceSorted(lines, by_key);
    std::vector<std::string> args = {kMaster};
    if (!by_key) args.push_back("/u");

    TempDir in_memory;
    WriteFileBytes(in_memory.path + "/" + kMaster, Joined(lines));
    testing_support::RunResult result = RunZelmsort(in_memory.path, {args});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(in_memory.path + "/" + kMaster), Joined(expected)) << by_key;

    TempDir merged;
    WriteFileBytes(merged.path + "/" + kMaster, Joined(lines));
    result = RunZelmsort(merged.path, {args, "1000"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(merged.path + "/" + kMaster), Joined(expected)) << by_key;
    EXPECT_EQ(Names(merged.path), std::set<std::string>{kMaster});
  }
}

TEST(ZelmsortProgram, ReplacesTheFileAndTouchesNothingElse) {
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  WriteFileBytes(path, "10002 b\r\n10001 a\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  WriteFileBytes(dir.path + "/qxgibber.tmp", "other\r\n");
  WriteFileBytes(dir.path + "/zelmsort.keep", "looks like ours\r\n");
  ASSERT_EQ(::mkdir((dir.path + "/sub").c_str(), 0755), 0);
  auto before = Contents(dir.path);

  for (std::optional<std::string> budget :
       {std::optional<std::string>(), std::optional<std::string>("20")}) {
    WriteFileBytes(path, "10002 b\r\n10001 a\r\n");
    const testing_support::RunResult result = RunZelmsort(dir.path, {{kMaster, "/u"}, budget});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    auto after = Contents(dir.path);
    EXPECT_EQ(after[kMaster], std::make_pair(std::string("10001 a\r\n10002 b\r\n"), 0640u));
    after.erase(kMaster);
    auto others = before;
    others.erase(kMaster);
    EXPECT_EQ(after, others);
  }
}

TEST(ZelmsortProgram, FailureLeavesTheFileAsItWasAndNoTemporaryFile) {
  const std::vector<std::string> lines = MasterLines(8000, 4);
  const std::string input = Joined(lines);
  ASSERT_GT(input.size(), 100000u);
  struct Case {
    const char* what;
    std::optional<std::string> budget;
  };
  const Case cases[] = {{"in memory", std::nullopt}, {"with runs", std::string("4096")}};
  for (const Case& c : cases) {
    TempDir dir;
    WriteFileBytes(dir.path + "/" + kMaster, input);
    WriteFileBytes(dir.path + "/other", "x");
    const auto before = Contents(dir.path);
    const testing_support::RunResult result =
        RunZelmsort(dir.path, {{kMaster}, c.budget, 64 * 1024});
    EXPECT_EQ(result.exit_status, 1) << c.what;
    EXPECT_TRUE(result.err.starts_with("zelmsort: cannot write ")) << c.what << ": " << result.err;
    EXPECT_TRUE(result.err.ends_with(": File too large\n")) << c.what << ": " << result.err;
    EXPECT_EQ(Contents(dir.path), before) << c.what;
  }
}

// Root may write anything: the cases that need a plain user run as nobody.
#define SKIP_IF_NOBODY_CANNOT_RUN(result)                                                        \
  if ((result).exit_status == 126 || (result).exit_status == 127) {                              \
    GTEST_SKIP() << "the program cannot be run as nobody here (" << (result).exit_status << ")"; \
  }

TEST(ZelmsortProgram, ReadOnlyDirectoryFailsBeforeAnyChange) {
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  WriteFileBytes(path, "10002 b\r\n10001 a\r\n");
  HandToNobody(dir.path, path, 0644);
  ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
  const auto before = Contents(dir.path);
  const testing_support::RunResult result =
      RunZelmsort(dir.path, {.args = {kMaster}, .as_nobody = true});
  SKIP_IF_NOBODY_CANNOT_RUN(result);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "zelmsort: cannot create a temporary file in .: Permission denied\n");
  EXPECT_EQ(Contents(dir.path), before);
  // TempDir gives permissions back to what is inside, not to itself.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0700), 0);
}

// The directory would allow the rename, but the file itself may not be
// written: like sort -o, zelmsort refuses, through a link too.
TEST(ZelmsortProgram, FileThatMayNotBeWrittenIsRefused) {
  for (bool through_link : {false, true}) {
    TempDir dir;
    const std::string file = through_link ? "target.txt" : kMaster;
    WriteFileBytes(dir.path + "/" + file, "10002 b\r\n10001 a\r\n");
    if (through_link) {
      ASSERT_EQ(::symlink("target.txt", (dir.path + "/" + kMaster).c_str()), 0);
    }
    HandToNobody(dir.path, dir.path + "/" + file, 0444);
    const auto before = Contents(dir.path);
    const testing_support::RunResult result =
        RunZelmsort(dir.path, {.args = {kMaster, "/u"}, .as_nobody = true});
    SKIP_IF_NOBODY_CANNOT_RUN(result);
    EXPECT_EQ(result.exit_status, 1) << through_link;
    EXPECT_EQ(result.err, "zelmsort: cannot replace " + kMaster + ": Permission denied\n")
        << through_link;
    EXPECT_EQ(Contents(dir.path), before) << through_link;
    EXPECT_EQ(std::filesystem::is_symlink(dir.path + "/" + kMaster), through_link);
  }
}

TEST(ZelmsortProgram, WrongUseGetsOneLineAndAStatus) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> budget;
    int status;
    std::string err;
  };
  const std::string usage = "usage: zelmsort FILE [/u] [/l]\n";
  const std::string bad_budget = "zelmsort: ZELMSORT_BUDGET must be a positive number of bytes\n";
  const Case cases[] = {
      {{}, std::nullopt, 2, usage},
      {{kMaster, "/u", "/u"}, std::nullopt, 2, usage},
      {{kMaster, "/x"}, std::nullopt, 2, usage},
      {{kMaster, "/U"}, std::nullopt, 2, usage},
      {{"/u"}, std::nullopt, 2, usage},
      {{"/u", kMaster}, std::nullopt, 2, usage},
      {{kMaster, "/l", "/l"}, std::nullopt, 2, usage},
      {{kMaster, "/L"}, std::nullopt, 2, usage},
      {{kMaster, "/u", "/l", "/u"}, std::nullopt, 2, usage},
      {{kMaster, "/l", "/x"}, std::nullopt, 2, usage},
      {{"/l"}, std::nullopt, 2, usage},
      {{"/l", kMaster}, std::nullopt, 2, usage},
      {{kMaster}, std::string("0"), 2, bad_budget},
      {{kMaster}, std::string(""), 2, bad_budget},
      {{kMaster}, std::string("12k"), 2, bad_budget},
      {{kMaster}, std::string("-5"), 2, bad_budget},
      {{kMaster}, std::string("99999999999999999999999"), 2, bad_budget},
      {{"missing"}, std::nullopt, 1, "zelmsort: cannot open missing: No such file or directory\n"},
      {{"sub"}, std::nullopt, 1, "zelmsort: cannot read sub: Is a directory\n"},
      {{"sub", "/u"}, std::nullopt, 1, "zelmsort: cannot read sub: Is a directory\n"},
      {{"fifo"}, std::nullopt, 1, "zelmsort: cannot sort fifo: not a regular file\n"},
  };
  TempDir dir;
  WriteFileBytes(dir.path + "/" + kMaster, "10002 b\r\n10001 a\r\n");
  ASSERT_EQ(::mkdir((dir.path + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir.path + "/fifo").c_str(), 0644), 0);
  const auto before = Names(dir.path);
  const std::string master_before = ReadFileBytes(dir.path + "/" + kMaster);
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    const testing_support::RunResult result = RunZelmsort(dir.path, {c.args, c.budget});
    EXPECT_EQ(result.exit_status, c.status) << what;
    EXPECT_EQ(result.err, c.err) << what;
    EXPECT_EQ(Names(dir.path), before) << what;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/sub")) << what;
    EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), master_before) << what;
  }
}

// The threads variable is a positive number or wrong use, the file left as
// it was; beyond the most threads it means the most.
TEST(ZelmsortProgram, ThreadsVariableIsAPositiveNumber) {
  const std::string bad = "zelmsort: ZELMSORT_THREADS must be a positive number of threads\n";
  const std::string input = "10002 b\r\n10001 a\r\n";
  struct Case {
    std::string threads;
    int status;
    std::string err;
    std::string result;
  };
  const Case cases[] = {
      {"0", 2, bad, input},
      {"", 2, bad, input},
      {"two", 2, bad, input},
      {"-1", 2, bad, input},
      {"4x", 2, bad, input},
      {" 4", 2, bad, input},
      {"1", 0, "", "10001 a\r\n10002 b\r\n"},
      {"99999999999999999999", 0, "", "10001 a\r\n10002 b\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    WriteFileBytes(dir.path + "/" + kMaster, input);
    SortRun run{{kMaster}};
    run.threads = c.threads;
    const testing_support::RunResult result = RunZelmsort(dir.path, run);
    EXPECT_EQ(result.exit_status, c.status) << c.threads;
    EXPECT_EQ(result.err, c.err) << c.threads;
    EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), c.result) << c.threads;
  }
}

// Any number of threads sorts five- and ten-digit masters to the bytes of
// one thread and of the reference, both orders, in memory and through runs
// whose blocks are split among the threads or too small to split.
TEST(ZelmsortProgram, EveryNumberOfThreadsSortsToTheOneThreadBytes) {
  for (std::uint64_t first : {std::uint64_t{master::kFirstNumber}, master::kTenDigits.first}) {
    const std::size_t width = first == master::kFirstNumber ? 5 : zelmsort::kWideNumberWidth;
    std::vector<std::string> lines = MasterLines(40000, 21, first);
    std::shuffle(lines.begin(), lines.end(), std::mt19937(22));
    for (bool by_key : {true, false}) {
      const std::string expected = Joined(ReferenceSorted(lines, by_key, width));
      for (std::optional<std::string> budget :
           {std::optional<std::string>(), std::optional<std::string>("800000"),
            std::optional<std::string>("65536")}) {
        std::string one_thread;
        for (const char* threads : {"1", "2", "3", "8", "16"}) {
          TempDir dir;
          const std::string path = dir.path + "/" + kMaster;
          WriteFileBytes(path, Joined(lines));
          SortRun run{{kMaster}, budget};
          if (!by_key) run.args.push_back("/u");
          run.threads = threads;
          const testing_support::RunResult result = RunZelmsort(dir.path, run);
          const std::string what = std::to_string(width) + " digits, by key " +
                                   std::to_string(by_key) + ", budget " +
                                   budget.value_or("default") + ", threads " + threads;
          EXPECT_EQ(result.exit_status, 0) << what << ": " << result.err;
          const std::string sorted = ReadFileBytes(path);
          if (one_thread.empty()) one_thread = sorted;
          EXPECT_TRUE(sorted == one_thread) << what;
          EXPECT_TRUE(sorted == expected) << what;
          EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster}) << what;
        }
      }
    }
  }
}

// --help and --version as the first parameter act at once, whatever
// follows; after FILE they are wrong use like any other switch.
TEST(ZelmsortProgram, HelpAndVersionGoToStandardOutput) {
  TempDir dir;
  const testing_support::RunResult help = RunZelmsort(dir.path, {{"--help"}, std::nullopt});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: zelmsort FILE [/u] [/l]\n")) << help.out;
  EXPECT_NE(help.out.find("ZELMSORT_BUDGET"), std::string::npos);
  EXPECT_NE(help.out.find("ZELMSORT_THREADS"), std::string::npos);
  EXPECT_EQ(help.err, "");
  const testing_support::RunResult version = RunZelmsort(dir.path, {{"--version"}, std::nullopt});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out, "zelmsort 1.0.0\n");
  const testing_support::RunResult help_first =
      RunZelmsort(dir.path, {{"--help", "--version", "--bogus"}, std::nullopt});
  EXPECT_EQ(help_first.exit_status, 0);
  EXPECT_EQ(help_first.out, help.out);
  const testing_support::RunResult version_first =
      RunZelmsort(dir.path, {{"--version", "--help"}, std::nullopt});
  EXPECT_EQ(version_first.exit_status, 0);
  EXPECT_EQ(version_first.out, "zelmsort 1.0.0\n");
  const testing_support::RunResult after_file =
      RunZelmsort(dir.path, {{"m.txt", "--help"}, std::nullopt});
  EXPECT_EQ(after_file.exit_status, 2);
  EXPECT_EQ(after_file.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

// A help or version text that cannot be written is a failure, told on
// stderr.
TEST(ZelmsortProgram, HelpOrVersionThatCannotBeWrittenFails) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "there is no /dev/full";
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    TempDir dir;
    testing_support::RunOptions options;
    options.program = ZELMSORT_BINARY;
    options.args = {option};
    options.directory = dir.path;
    options.terminal = false;
    options.in_child = [] {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(125);
    };
    const testing_support::RunResult result = testing_support::RunProgram(options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "zelmsort: cannot write to standard output: No space left on device\n");
    EXPECT_TRUE(std::filesystem::is_empty(dir.path));
  }
}

// In a child process of this test: named temporary files (as where the
// file system has no unnamed ones) are registered, then the ending signal
// comes. The child must die by that very signal with every temporary file
// gone. Held signals wait until the hold ends.
TEST(ZelmsortProgram, EndingSignalRemovesNamedTemporaryFilesThenEndsTheProcess) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool held : {false, true}) {
      TempDir dir;
      const std::string keep = dir.path + "/keep";
      WriteFileBytes(keep, "x");
      const pid_t child = ::fork();
      if (child == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        zelmsort::TempPlace place{dir.path + "/", true};
        zelmsort::TempFile run, output;
        if (zelmsort::CreateTempFile(place, run) != 0 || run.path.empty()) ::_exit(10);
        if (held) {
          platform::EndingSignalsHeld hold;
          if (zelmsort::CreateTempFile(place, output) != 0) ::_exit(11);
          ::kill(::getpid(), signal_number);
          // Still alive under the hold: leave a sign of it.
          WriteFileBytes(dir.path + "/held", "");
        } else {
          if (zelmsort::CreateTempFile(place, output) != 0) ::_exit(11);
          ::kill(::getpid(), signal_number);
        }
        ::_exit(12);  // not reached: the signal ends the process
      }
      ASSERT_GT(child, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal_number << " exit "
                                       << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      EXPECT_EQ(WTERMSIG(status), signal_number);
      std::set<std::string> expected = {"keep"};
      if (held) expected.insert("held");
      EXPECT_EQ(Names(dir.path), expected) << "signal " << signal_number << " held " << held;
    }
  }
}

// A sort large enough to take a while with a small budget: hundreds of runs.
struct LargeSort {
  std::vector<std::string> lines = MasterLines(400000, 5);
  std::string input = Joined(lines);
  std::string sorted = Joined(ReferenceSorted(lines, true));
};

const LargeSort& TheLargeSort() {
  static const LargeSort sort;
  return sort;
}

// One of long lines, above 4 MiB: the lines the records way is for.
struct LongSort {
  std::vector<std::string> lines;
  std::string input, sorted;
  LongSort() {
    for (std::string& line : MasterLines(3000, 11)) {
      // Each text repeated to 2-4 KiB: twins stay twins, case variants too.
      const std::string text =
          zelmsort::KeyOf(line).empty() ? "-" : std::string(zelmsort::KeyOf(line));
      std::string key;
      while (key.size() < 2048 + line.size() * 40) key += text + " ";
      lines.push_back(line.substr(0, zelmsort::kKeyStart) + key);
    }
    input = Joined(lines);
    sorted = Joined(ReferenceSorted(lines, true));
  }
};

const LongSort& TheLongSort() {
  static const LongSort sort;
  return sort;
}

// The real program, ended while it works: the master is either untouched or
// completely sorted (if the signal came after the rename) and nothing else
// is in the directory, whichever way its temporary files were made.
TEST(ZelmsortProgram, TerminatedProgramLeavesNoTemporaryFile) {
  const LargeSort& sort = TheLargeSort();
  for (bool unnamed : {true, false}) {
    TempDir dir;
    const std::string path = dir.path + "/" + kMaster;
    WriteFileBytes(path, sort.input);
    bool seen = false;
    std::set<std::string> names_seen;
    const testing_support::RunResult result =
        RunZelmsort(dir.path, {.args = {kMaster},
                               .budget = "65536",
                               .refuse_unnamed_files = !unnamed,
                               .on_started = [&](int pid) {
                                 // A few runs in: far from the end.
                                 seen = WaitForTempFiles(pid, dir.path, 4);
                                 names_seen = Names(dir.path);
                                 ::kill(pid, SIGTERM);
                               }});
    ASSERT_NE(result.exit_status, 125) << "no seccomp filter here";
    if (!seen) {
      GTEST_SKIP() << "the sort ended before the signal came (exit " << result.exit_status << ")";
    }
    EXPECT_EQ(result.end_signal, SIGTERM) << result.err;
    // Unnamed files never show in the directory; named ones do.
    EXPECT_EQ(names_seen.size() == 1, unnamed) << names_seen.size();
    EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster}) << unnamed;
    const std::string now = ReadFileBytes(path);
    EXPECT_TRUE(now == sort.input || now == sort.sorted) << unnamed;
  }
}

// The names in directory that only the sort program gives.
std::set<std::string> SortProgramNames(const std::string& directory) {
  std::set<std::string> names;
  for (const std::string& name : Names(directory)) {
    if (zelmsort::IsSortTemporaryName(name)) names.insert(name);
  }
  return names;
}

// zelmsort under strace, with the strace options given, on FILE in directory.
testing_support::RunResult RunZelmsortTraced(const std::string& directory, const SortRun& run,
                                             const std::vector<std::string>& strace_options) {
  testing_support::RunOptions options;
  options.program = testing_support::ProgramOnPath("strace");
  options.args = {"-qq"};
  options.args.insert(options.args.end(), strace_options.begin(), strace_options.end());
  options.args.push_back(ZELMSORT_BINARY);
  options.args.insert(options.args.end(), run.args.begin(), run.args.end());
  options.directory = directory;
  options.terminal = false;
  options.in_child = [&run] { PrepareChild(run); };
  return testing_support::RunProgram(options);
}

// SIGKILL cannot be caught: only files that vanish with the process leave
// nothing behind. Killed on entering any of its calls (strace's injection,
// call by call of every kind, sampled where there are many), each way of
// sorting leaves FILE, as it was or sorted, and at most one file named
// "zelmsort#" and digits: its output in the instant between naming it and
// replacing FILE, or the old FILE in the instant after. The next run
// removes it and sorts.
TEST(ZelmsortProgram, KilledProgramLeavesExactlyTheFile) {
  ASSERT_FALSE(testing_support::ProgramOnPath("strace").empty())
      << "this test needs strace (.ci/run installs it)";
  testing_support::SurviveClosedPipes();
  const std::vector<std::string> many = MasterLines(40000, 5);
  const LongSort& long_sort = TheLongSort();
  const std::vector<std::string> few = MasterLines(3000, 7);
  std::vector<std::string> ranged = MasterLines(120000, 8, master::kTenDigits.first);
  std::shuffle(ranged.begin() + 1, ranged.end(), std::mt19937(9));
  struct Way {
    const char* what;
    std::string input, sorted;
    std::optional<std::string> budget;
    std::optional<std::string> threads = std::nullopt;
  };
  const Way ways[] = {
      {"by runs", Joined(many), Joined(ReferenceSorted(many, true)), std::string("65536")},
      // Two threads: few enough ranges for their buffers at this budget.
      {"by ranges of keys", Joined(ranged), Joined(ReferenceSorted(ranged, true, 10)),
       std::string("1000000"), std::string("2")},
      // Records of 24 bytes fit, the input beside them does not.
      {"by records", long_sort.input, long_sort.sorted,
       std::to_string(long_sort.lines.size() * 24 + long_sort.input.size() - 1)},
      {"in memory", Joined(few), Joined(ReferenceSorted(few, true)), std::nullopt},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    const SortRun run{.args = {kMaster}, .budget = way.budget, .threads = way.threads};
    testing_support::CallCounts counts;
    {
      TempDir dir;
      WriteFileBytes(dir.path + "/" + kMaster, way.input);
      TempDir trace_directory;
      const std::string trace = trace_directory.path + "/trace";
      const testing_support::RunResult counted = RunZelmsortTraced(dir.path, run, {"-o", trace});
      ASSERT_EQ(counted.exit_status, 0) << counted.err;
      ASSERT_EQ(ReadFileBytes(dir.path + "/" + kMaster), way.sorted);
      counts = testing_support::CountCalls(testing_support::TracedCalls(ReadFileBytes(trace)));
    }
    struct Kill {
      std::string kind;
      int n;
    };
    std::vector<Kill> kills;
    for (const auto& [kind, program_calls] : counts.program) {
      // The main thread waits in futex only for a sorting thread not done
      // yet: how often depends on how busy the machine is, not on the work.
      if (kind == "futex") continue;
      const int loader_calls = counts.loader.count(kind) ? counts.loader.at(kind) : 0;
      for (int n : testing_support::SampledCalls(loader_calls + 1, loader_calls + program_calls)) {
        kills.push_back({kind, n});
      }
    }
    // Killed between naming the output and putting it in FILE's place, and
    // just after: renameat2 is the one exchange of names.
    ASSERT_EQ(counts.program["renameat2"], 1) << "the output is put in place in one exchange";

    struct Outcome {
      std::string problem;
      bool killed = false;
      bool left_one = false;
    };
    std::vector<Outcome> outcomes(kills.size());
    testing_support::RunInParallel(kills.size(), [&](std::size_t i) {
      const Kill& kill = kills[i];
      Outcome& outcome = outcomes[i];
      const std::string what = kill.kind + " #" + std::to_string(kill.n) + ": ";
      TempDir dir;
      const std::string path = dir.path + "/" + kMaster;
      WriteFileBytes(path, way.input);
      const testing_support::RunResult result = RunZelmsortTraced(dir.path, run, [&] {
        std::vector<std::string> options = {"-o", "/dev/null"};
        for (const std::string& option : testing_support::InjectionOptions(
                 kill.kind, testing_support::FaultMode::kKill, kill.n)) {
          options.push_back(option);
        }
        return options;
      }());
      outcome.killed = result.end_signal == SIGKILL;
      if (!outcome.killed && result.exit_status != 0) {
        outcome.problem +=
            what + "ended with " + std::to_string(result.exit_status) + " " + result.err;
      }
      const std::string now = ReadFileBytes(path);
      if (now != way.input && now != way.sorted) outcome.problem += what + "FILE is neither; ";
      const std::set<std::string> left = SortProgramNames(dir.path);
      std::set<std::string> expected = {kMaster};
      expected.insert(left.begin(), left.end());
      if (Names(dir.path) != expected) outcome.problem += what + "other names left; ";
      if (left.size() > 1) outcome.problem += what + "more than one name left; ";
      for (const std::string& name : left) {
        const std::string bytes = ReadFileBytes(dir.path + "/" + name);
        if (bytes != way.input && bytes != way.sorted)
          outcome.problem += what + name + " is neither; ";
      }
      outcome.left_one = left.size() == 1;
      // The next run clears it away and sorts.
      const testing_support::RunResult again = RunZelmsort(dir.path, run);
      if (again.exit_status != 0) outcome.problem += what + "the next run failed: " + again.err;
      if (Names(dir.path) != std::set<std::string>{kMaster})
        outcome.problem += what + "the next run left names; ";
      if (ReadFileBytes(path) != way.sorted)
        outcome.problem += what + "the next run did not sort; ";
    });
    int killed = 0;
    bool renameat2_left_one = false;
    for (std::size_t i = 0; i < kills.size(); ++i) {
      EXPECT_EQ(outcomes[i].problem, "");
      killed += outcomes[i].killed ? 1 : 0;
      if (kills[i].kind == "renameat2") renameat2_left_one = outcomes[i].left_one;
    }
    // Every kill lands: the calls are the same in every run.
    EXPECT_EQ(killed, static_cast<int>(kills.size()));
    EXPECT_TRUE(renameat2_left_one) << "killed at the exchange, the named output must be there";
    std::cout << way.what << ": killed at " << kills.size() << " calls of " << counts.program.size()
              << " kinds\n";
  }
}

// When it starts, zelmsort removes the regular files named "zelmsort#" and
// digits beside FILE that an earlier one left, but only while it holds the
// directory's lock: its own, or the one zelm hands over as descriptor 3.
// With the lock held elsewhere, or a descriptor 3 that holds no lock, it
// removes nothing. Anything else of a similar name it never touches.
TEST(ZelmsortProgram, LeftoversAreRemovedOnlyUnderTheDirectorysLock) {
  enum class Lock { kFree, kHeldElsewhere, kHandedOver, kUnlockedDescriptorThree };
  struct Case {
    const char* what;
    Lock lock;
    bool removed;
  };
  const Case cases[] = {
      {"the lock free", Lock::kFree, true},
      {"the lock held by another run", Lock::kHeldElsewhere, false},
      {"the lock handed over as descriptor 3", Lock::kHandedOver, true},
      {"descriptor 3 on the directory, the lock held elsewhere", Lock::kUnlockedDescriptorThree,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.path + "/" + kMaster;
    WriteFileBytes(path, "10002 b\r\n10001 a\r\n");
    const std::map<std::string, std::string> leftovers = {{"zelmsort#0", "10001 a\r\n"},
                                                          {"zelmsort#17", "10002 b\r\n"}};
    for (const auto& [name, bytes] : leftovers) WriteFileBytes(dir.path + "/" + name, bytes);
    WriteFileBytes(dir.path + "/victim", "x");
    for (const char* name : {"zelmsort#", "zelmsort#1a", "zelmsort.3", "zelmsort#-1"}) {
      WriteFileBytes(dir.path + "/" + name, "mine");
    }
    ASSERT_EQ(::symlink("victim", (dir.path + "/zelmsort#5").c_str()), 0);
    ASSERT_EQ(::mkdir((dir.path + "/zelmsort#6").c_str(), 0755), 0);
    ASSERT_EQ(::mkfifo((dir.path + "/zelmsort#7").c_str(), 0644), 0);
    const auto before = Contents(dir.path);

    // The lock as another run (or zelm, for the handed one) holds it.
    const int holder = ::open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    if (c.lock != Lock::kFree) {
      ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    }
    const std::string directory = dir.path;
    SortRun run{.args = {kMaster, "/u"}};
    const testing_support::RunResult result = [&] {
      testing_support::RunOptions options;
      options.program = ZELMSORT_BINARY;
      options.args = run.args;
      options.directory = dir.path;
      options.terminal = false;
      options.in_child = [&] {
        PrepareChild(run);
        // dup2 onto itself would keep close-on-exec.
        if (c.lock == Lock::kHandedOver) {
          if (holder == 3 ? ::fcntl(3, F_SETFD, 0) != 0 : ::dup2(holder, 3) < 0) ::_exit(124);
        }
        if (c.lock == Lock::kUnlockedDescriptorThree) {
          const int other = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
          if (other < 0 || ::dup2(other, 3) < 0) ::_exit(124);
        }
      };
      return testing_support::RunProgram(options);
    }();
    ::close(holder);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(path), "10001 a\r\n10002 b\r\n");
    auto expected = before;
    expected[kMaster] = {"10001 a\r\n10002 b\r\n", before.at(kMaster).second};
    if (c.removed) {
      for (const auto& leftover : leftovers) expected.erase(leftover.first);
    }
    EXPECT_EQ(Contents(dir.path), expected);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path + "/zelmsort#5"));
    EXPECT_EQ(ReadFileBytes(dir.path + "/victim"), "x");
  }
}

// Without memory for a line (ulimit -v), zelmsort fails in its one line.
TEST(ZelmsortProgram, LineLongerThanTheMemoryLeftIsItsOneLineFailure) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer itself reserves more address space than the limit";
#endif
  TempDir dir;
  const std::string input = "10001 " + std::string(48u << 20, 'x') + "\r\n10002 a\r\n";
  WriteFileBytes(dir.path + "/" + kMaster, input);
  for (std::optional<std::string> budget :
       {std::optional<std::string>(), std::optional<std::string>("4096")}) {
    const testing_support::RunResult result = RunZelmsort(
        dir.path, {.args = {kMaster}, .budget = budget, .address_space_limit = 40000 * 1024});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "zelmsort: cannot sort " + kMaster + ": Cannot allocate memory\n");
    EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster});
    EXPECT_TRUE(ReadFileBytes(dir.path + "/" + kMaster) == input);
  }
}

// An input read through a map that shrinks under the sort (truncated by
// someone else) is a failed read in the one line, not a death by SIGBUS.
TEST(ZelmsortProgramDeathTest, InputThatShrinksUnderItsMapIsAFailedRead) {
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  constexpr std::size_t kSize = 3 * 4096;
  WriteFileBytes(path, std::string(kSize, 'x'));
  EXPECT_EXIT(
      {
        zelmsort::FailOnShrunkInput(path);
        platform::Fd fd;
        platform::MappedFile mapped;
        if (platform::OpenForReading(path, fd) != 0 || platform::MapFile(fd, kSize, mapped) != 0 ||
            ::truncate(path.c_str(), 0) != 0) {
          std::exit(2);
        }
        const volatile char* last_page = mapped.data + kSize - 1;
        std::exit(*last_page == 'x' ? 0 : 3);
      },
      testing::ExitedWithCode(1), "^zelmsort: cannot read .*: Input/output error\n$");
}

// Where the file system has no unnamed files, named ones take their place
// and are gone at the end all the same.
TEST(ZelmsortProgram, WithoutUnnamedFilesNamedOnesServe) {
  const LargeSort& sort = TheLargeSort();
  // By number through ranges of numbers: a ten-digit master with gaps.
  std::vector<std::string> ten = MasterLines(150000, 43, master::kTenDigits.first);
  std::vector<std::string> gaps;
  for (std::size_t i = 0; i < ten.size(); ++i) {
    if (i % 4 != 3) gaps.push_back(ten[i]);
  }
  const std::string by_number = Joined(gaps);
  std::shuffle(gaps.begin() + 1, gaps.end(), std::mt19937(44));
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input, sorted, budget;
  } cases[] = {
      {"by runs", {kMaster}, sort.input, sort.sorted, "65536"},
      {"by ranges of numbers", {kMaster, "/u"}, Joined(gaps), by_number, "1000000"},
      {"by ranges of keys",
       {kMaster},
       Joined(gaps),
       Joined(ReferenceSorted(gaps, true, zelmsort::kWideNumberWidth)),
       "1000000"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/" + kMaster;
    WriteFileBytes(path, c.input);
    // Every name the sort gives or takes away is an event in the queue:
    // none is missed, however briefly it stands.
    NameEvents events(dir.path);
    const testing_support::RunResult result =
        RunZelmsort(dir.path, {.args = c.args, .budget = c.budget, .refuse_unnamed_files = true});
    const std::size_t most_names = MostNamesAtOnce(events);
    ASSERT_NE(result.exit_status, 125) << "no seccomp filter here";
    EXPECT_EQ(result.exit_status, 0) << c.what << ": " << result.err;
    EXPECT_GT(most_names, 2u) << c.what;
    EXPECT_TRUE(ReadFileBytes(path) == c.sorted) << c.what;
    EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster}) << c.what;
  }
}

// The block is sized to the input: a small file sorts within an address
// space far below the budget.
TEST(ZelmsortProgram, SmallFileSortsInASmallAddressSpace) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer itself reserves more address space than the limit";
#endif
  const std::vector<std::string> lines = MasterLines(3000, 6);
  const std::string input = Joined(lines);
  ASSERT_GT(input.size(), 40000u);
  ASSERT_LT(input.size(), 100000u);
  for (bool by_key : {true, false}) {
    TempDir dir;
    WriteFileBytes(dir.path + "/" + kMaster, input);
    std::vector<std::string> args = {kMaster};
    if (!by_key) args.push_back("/u");
    // ulimit -v 40000
    const testing_support::RunResult result =
        RunZelmsort(dir.path, {.args = args, .address_space_limit = 40000 * 1024});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), Joined(ReferenceSorted(lines, by_key)));
    EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster});
  }
}

// A FILE that is a symbolic link: the file it names is sorted and replaced,
// in its own directory; the link stays the same link. A dangling link is a
// file that cannot be opened.
TEST(ZelmsortProgram, LinkedFileIsSortedWhereItLives) {
  const std::string input = "10002 b\r\n10003 a\r\n10001 c\r\n";
  const std::string by_number = "10001 c\r\n10002 b\r\n10003 a\r\n";
  struct Case {
    const char* what;
    std::string link_text;  // what zelm#fil in "links" points to
    std::string target;     // the file, below the test directory
  };
  const Case cases[] = {
      {"beside it", "real.txt", "links/real.txt"},
      {"in another directory", "../data/real.txt", "data/real.txt"},
      {"absolute", "", "data/real.txt"},
      {"through a second link", "second", "data/real.txt"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path + "/links").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((dir.path + "/data").c_str(), 0755), 0);
    WriteFileBytes(dir.path + "/" + c.target, input);
    ASSERT_EQ(::chmod((dir.path + "/" + c.target).c_str(), 0604), 0);
    std::string link_text = c.link_text.empty() ? dir.path + "/" + c.target : c.link_text;
    if (link_text == "second") {
      ASSERT_EQ(::symlink("../data/real.txt", (dir.path + "/links/second").c_str()), 0);
    }
    ASSERT_EQ(::symlink(link_text.c_str(), (dir.path + "/links/" + kMaster).c_str()), 0);
    const std::set<std::string> links_before = Names(dir.path + "/links");
    const std::set<std::string> data_before = Names(dir.path + "/data");

    const testing_support::RunResult result =
        RunZelmsort(dir.path + "/links", {.args = {kMaster, "/u"}, .budget = "40"});
    EXPECT_EQ(result.exit_status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(ReadFileBytes(dir.path + "/" + c.target), by_number) << c.what;
    struct stat st;
    ASSERT_EQ(::stat((dir.path + "/" + c.target).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u) << c.what;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path + "/links/" + kMaster)) << c.what;
    EXPECT_EQ(std::filesystem::read_symlink(dir.path + "/links/" + kMaster).string(), link_text)
        << c.what;
    EXPECT_EQ(Names(dir.path + "/links"), links_before) << c.what;
    EXPECT_EQ(Names(dir.path + "/data"), data_before) << c.what;
  }

  TempDir dir;
  ASSERT_EQ(::symlink("gone.txt", (dir.path + "/" + kMaster).c_str()), 0);
  const testing_support::RunResult result = RunZelmsort(dir.path, {.args = {kMaster}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "zelmsort: cannot open " + kMaster + ": No such file or directory\n");
  EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster});
}

}  // namespace
