#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "platform/file.h"
#include "platform/signals.h"

extern char** environ;

namespace platform {

void ExitProcess(int status) { ::_exit(status); }

int WriteStandardOutput(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

// Like the console, stderr is written without answering a failure: there is
// nowhere left to tell of it.
void WriteStandardError(std::string_view text) {
  WriteAll(STDERR_FILENO, text.data(), text.size());
}

const char* EnvironmentValue(const char* name) { return std::getenv(name); }

unsigned UsableProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    // More processors than the set can say: the machine's count.
    return std::max(1u, std::thread::hardware_concurrency());
  }
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

std::uint64_t OpenFilesLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return ~std::uint64_t{0};
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

std::string ExecutableDirectory() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::string();
  path.resize(static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

static bool IsExecutableFile(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string FindProgram(std::string_view name, const std::string& first_directory) {
  if (!first_directory.empty()) {
    std::string candidate = first_directory + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  const char* search_path = std::getenv("PATH");
  if (search_path == nullptr) return std::string();
  std::string_view rest = search_path;
  while (!rest.empty()) {
    std::size_t colon = rest.find(':');
    std::string_view directory = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // Relative entries would be looked up in the storage directory, where
    // the program runs by then: only absolute ones count.
    if (directory.empty() || directory.front() != '/') continue;
    std::string candidate = std::string(directory) + "/" + std::string(name);
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::string();
}

// The environment of this process, less any entry for name, plus extra
// if it is not empty.
static std::vector<std::string> ChildEnvironment(std::string_view name, const std::string& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text = *entry;
    if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == '=') continue;
    entries.emplace_back(text);
  }
  if (!extra.empty()) entries.push_back(extra);
  return entries;
}

// At most this many descriptors are handed to a child.
constexpr std::size_t kMostHanded = 8;

// In the child: stdin and stdout on /dev/null, each handed descriptor at its
// number, every other descriptor closed. False if that cannot be done.
static bool ArrangeChildDescriptors(const HandedDescriptor* handed, std::size_t count) {
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int null_out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_in < 0 || null_out < 0) return false;
  if (::dup2(null_in, STDIN_FILENO) < 0 || ::dup2(null_out, STDOUT_FILENO) < 0) return false;
  // Each handed one out of the way first, so that none lands on another's
  // source; the copies close at the exec.
  // Aside means above every place handed out, and no higher: a low limit
  // on open files (ulimit -n) must still leave room.
  int highest = STDERR_FILENO;
  for (std::size_t i = 0; i < count; ++i) {
    if (handed[i].as <= STDERR_FILENO) return false;
    if (handed[i].as > highest) highest = handed[i].as;
  }
  int aside[kMostHanded];
  for (std::size_t i = 0; i < count; ++i) {
    aside[i] = ::fcntl(handed[i].fd, F_DUPFD_CLOEXEC, highest + 1);
    if (aside[i] < 0) return false;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (::dup2(aside[i], handed[i].as) < 0) return false;  // without close-on-exec
  }
  if (::close_range(static_cast<unsigned>(highest) + 1, ~0u, 0) == 0) return true;
  // A kernel without close_range: each possible descriptor in turn.
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  for (long fd = highest + 1; fd < (open_max > 0 ? open_max : 1024); ++fd) {
    ::close(static_cast<int>(fd));
  }
  return true;
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<HandedDescriptor>& handed, const char* report_variable,
                  bool report_pipe, ChildProgram& child) {
  child = ChildProgram{};
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  // Both ends close at an exec: the child gets the write end as one of the
  // descriptors it is handed, a copy without that flag.
  int ends[2] = {-1, -1};
  if (report_pipe) {
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    child.reports.value = ends[0];
  }
  Fd write_end(ends[1]);
  // Fixed before the fork: the child may not allocate.
  HandedDescriptor arranged[kMostHanded];
  if (handed.size() + 1 > kMostHanded) return false;
  int report_as = STDERR_FILENO + 1;
  std::size_t count = 0;
  for (const HandedDescriptor& h : handed) {
    arranged[count++] = h;
    if (h.as >= report_as) report_as = h.as + 1;
  }
  if (report_pipe) arranged[count++] = {ends[1], report_as};
  const std::vector<std::string> environment = ChildEnvironment(
      report_variable,
      report_pipe ? std::string(report_variable) + "=" + std::to_string(report_as) : std::string());
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  const pid_t parent = ::getpid();
  // vfork: the child borrows this process's memory until its exec, so that
  // neither has to copy the page tables nor fault on each page this process
  // writes afterwards. Until the child has put every handler back to its
  // default, no signal may reach it: a handler of this process run in the
  // child would run in this process's memory.
  sigset_t all, previous;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, &previous);
  const pid_t pid = ::vfork();
  if (pid != 0) ::sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return false;
  if (pid == 0) {
    // The child ends with this process, however it ends; if it has already
    // ended, there is nobody left to sort for. SIGKILL, since a stopped child
    // would hold a terminating signal back (and the storage directory's lock
    // with it) until it was continued.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    RestoreDefaultSignals();
    if (!ArrangeChildDescriptors(arranged, count)) ::_exit(127);
    ::execve(path.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  child.pid = pid;
  // Only the child may hold the write end: the pipe ends when the child does.
  CloseFile(write_end);
  return true;
}

int ReadReports(ChildProgram& child, int timeout_ms, char* data, std::size_t size,
                std::size_t& bytes_read, bool& at_end) {
  bytes_read = 0;
  at_end = child.reports.value < 0;
  if (at_end) return 0;
  struct pollfd wait = {child.reports.value, POLLIN, 0};
  const int ready = ::poll(&wait, 1, timeout_ms);
  if (ready < 0) return errno == EINTR ? 0 : errno;
  if (ready == 0) return 0;
  const ssize_t n = ::read(child.reports.value, data, size);
  if (n < 0) return errno == EINTR || errno == EAGAIN ? 0 : errno;
  if (n == 0) {
    at_end = true;
    return CloseFile(child.reports);
  }
  bytes_read = static_cast<std::size_t>(n);
  return 0;
}

static void RecordOutcome(ChildProgram& child, int status) {
  child.ended = true;
  child.outcome.started = true;
  // A program that could not be executed at all did not start.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) child.outcome.started = false;
  if (WIFEXITED(status)) child.outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) child.outcome.end_signal = WTERMSIG(status);
}

bool ProgramHasEnded(ChildProgram& child) {
  if (child.ended) return true;
  int status = 0;
  if (::waitpid(child.pid, &status, WNOHANG) == child.pid) RecordOutcome(child, status);
  return child.ended;
}

ProgramOutcome WaitForProgram(ChildProgram& child) {
  int status = 0;
  while (!child.ended) {
    if (::waitpid(child.pid, &status, 0) == child.pid) {
      RecordOutcome(child, status);
    } else if (errno != EINTR) {
      child.ended = true;  // no child to wait for: it counts as not started
    }
  }
  return child.outcome;
}

void KeepStandardStreamsOpen() {
  // open takes the lowest free descriptor: each closed one of 0, 1 and 2 in
  // turn, so that no file the run opens is ever taken for a standard stream.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) ::close(opened);
  }
}

}  // namespace platform
