#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <system_error>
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

bool IsOpenOnAPipe(int fd) {
  struct stat status;
  return ::fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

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

// Closes every descriptor of this thread's table but those in keep (sorted,
// ascending).
static void CloseAllBut(const int* keep, std::size_t count) {
  unsigned from = 0;
  for (std::size_t i = 0; i <= count; ++i) {
    const unsigned to = i < count ? static_cast<unsigned>(keep[i]) : ~0u;
    if (to > from && ::close_range(from, to - 1, 0) != 0) {
      // A kernel without close_range: each possible descriptor in turn.
      const long open_max = ::sysconf(_SC_OPEN_MAX);
      const unsigned most =
          open_max > 0 && open_max < 1 << 20 ? static_cast<unsigned>(open_max) : 1024;
      for (unsigned fd = from; fd < std::min(to, most); ++fd) ::close(static_cast<int>(fd));
    }
    if (i < count) from = static_cast<unsigned>(keep[i]) + 1;
  }
}

// What the thread that starts a child, the child itself and the rest of
// this process share: fixed before the thread starts, since the child, which
// borrows this process's memory until its exec, may not allocate.
struct ChildWatch {
  std::string path;
  std::vector<std::string> args, environment;
  std::vector<char*> argv, envp;
  pid_t parent = -1;   // this process
  pid_t job = -1;      // its process group, which the child goes back to
  int socket = -1;     // the child's end of the socket its descriptors come over
  int report = -1;     // the write end of the report pipe, or -1
  int report_as = -1;  // its number in the child
  int handed_as[kMostHanded] = {};
  std::size_t handed_count = 0;

  std::mutex mutex;
  std::condition_variable changed;
  bool forked = false;  // the child exists (pid), or could not be made (pid < 0)
  pid_t pid = -1;
};

// In the thread, on the table of its own: stdin and stdout on /dev/null,
// stderr as it is, the report pipe at its number, the socket above every
// number handed out, and nothing else: no lock, no file of the run. What is
// not kept is closed first, so that a low limit on open files (ulimit -n)
// leaves room for the rest. False if that cannot be done.
static bool ArrangeStarterDescriptors(ChildWatch& watch) {
  {
    const int low = watch.report >= 0 ? std::min(watch.socket, watch.report) : watch.socket;
    const int keep[5] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO, low,
                         std::max(watch.socket, watch.report)};
    CloseAllBut(keep, watch.report >= 0 ? 5 : 4);
  }
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO}) {
    const int null = ::open("/dev/null", (fd == STDIN_FILENO ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    if (null < 0) return false;
    const bool placed = ::dup2(null, fd) == fd;
    ::close(null);
    if (!placed) return false;
  }
  // Aside means above every place handed out, and no higher.
  int highest = std::max(STDERR_FILENO, watch.report_as);
  for (std::size_t i = 0; i < watch.handed_count; ++i) {
    highest = std::max(highest, watch.handed_as[i]);
  }
  // Until it is moved, the socket stays where it was: the thread still
  // shuts it down should this fail.
  if (watch.socket <= highest) {
    const int socket = ::fcntl(watch.socket, F_DUPFD_CLOEXEC, highest + 1);
    if (socket < 0) return false;
    ::close(watch.socket);
    watch.socket = socket;
  }
  if (watch.report >= 0 && watch.report != watch.report_as) {
    if (::dup2(watch.report, watch.report_as) < 0) return false;  // without close-on-exec
    ::close(watch.report);
    watch.report = watch.report_as;
  } else if (watch.report >= 0 && ::fcntl(watch.report, F_SETFD, 0) != 0) {
    return false;
  }
  int keep[5] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  std::size_t kept = 3;
  if (watch.report >= 0) keep[kept++] = watch.report;
  keep[kept++] = watch.socket;
  CloseAllBut(keep, kept);
  return true;
}

// Receives count descriptors on socket, each closing at an exec.
static bool ReceiveDescriptors(int socket, int* fds, std::size_t count) {
  char byte;
  struct iovec data = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostHanded)];
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (count > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
  }
  ssize_t n;
  while ((n = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (n != 1 || (message.msg_flags & MSG_CTRUNC) != 0) return false;
  if (count == 0) return true;
  const struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (header == nullptr || header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS ||
      header->cmsg_len != CMSG_LEN(sizeof(int) * count)) {
    return false;
  }
  std::memcpy(fds, CMSG_DATA(header), sizeof(int) * count);
  return true;
}

// Sends the descriptors fds over socket.
static bool SendDescriptors(int socket, const int* fds, std::size_t count) {
  char byte = 'd';
  struct iovec data = {&byte, 1};
  alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostHanded)] = {};
  struct msghdr message = {};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  if (count > 0) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    struct cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(header), fds, sizeof(int) * count);
  }
  ssize_t n;
  while ((n = ::sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return n == 1;
}

// The child, every signal blocked, until its exec. It binds itself to the
// thread that made it first, and only then asks for the descriptors it is
// handed (the storage directory's lock): a child stopped or killed before
// that holds nothing of the run. Should it be stopped before it could ask,
// this process makes it lead a process group of its own, which the kernel
// continues (and so ends) once this process is gone; it goes back into this
// process's group, where Ctrl-C reaches it, before its exec.
[[noreturn]] static void RunChild(const ChildWatch& watch) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != watch.parent) ::_exit(127);
  const pid_t self = ::getpid();
  if (::send(watch.socket, &self, sizeof self, MSG_NOSIGNAL) != sizeof self) ::_exit(127);
  int received[kMostHanded];
  if (!ReceiveDescriptors(watch.socket, received, watch.handed_count)) ::_exit(127);
  // Each one out of the way first, so that none lands on another's source;
  // the copies close at the exec.
  int aside[kMostHanded];
  for (std::size_t i = 0; i < watch.handed_count; ++i) {
    aside[i] = ::fcntl(received[i], F_DUPFD_CLOEXEC, watch.socket + 1);
    if (aside[i] < 0) ::_exit(127);
  }
  for (std::size_t i = 0; i < watch.handed_count; ++i) {
    if (::dup2(aside[i], watch.handed_as[i]) < 0) ::_exit(127);  // without close-on-exec
  }
  if (::setpgid(0, watch.job) != 0) ::_exit(127);
  RestoreDefaultSignals();
  ::execve(watch.path.c_str(), watch.argv.data(), watch.envp.data());
  ::_exit(127);
}

// vfork: the child borrows this process's memory until its exec, so that
// neither has to copy the page tables nor fault on each page written
// afterwards; only the thread that calls it waits meanwhile.
static pid_t ForkChild(const ChildWatch& watch) {
  const pid_t pid = ::vfork();
  if (pid == 0) RunChild(watch);
  return pid;
}

// The thread that starts the child and lives as long as it does: the
// child's death signal is bound to this thread, not to the process. It
// starts on a descriptor table of its own, arranged as the child's will be
// but for the handed descriptors, so that the child is born without them.
static void StartAndWatch(std::shared_ptr<ChildWatch> shared) {
  ChildWatch& watch = *shared;
  pid_t pid = -1;
  const bool own_table = ::unshare(CLONE_FILES) == 0;
  if (own_table && ArrangeStarterDescriptors(watch)) pid = ForkChild(watch);
  // From here only the child writes to the pipe: it reads an end when the child ends.
  if (pid > 0 && watch.report >= 0) ::close(watch.report);
  {
    std::lock_guard<std::mutex> hold(watch.mutex);
    watch.forked = true;
    watch.pid = pid;
  }
  watch.changed.notify_all();
  if (pid > 0) {
    // Waits without reaping: the process reaps the child itself.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
  }
  // A child that ended before it asked, or none at all: the process waiting
  // for its word learns that none will come.
  ::shutdown(watch.socket, SHUT_RDWR);
}

// Waits for the child's word that it is bound to this process's life, its
// process id; 0 if it ended (or was never made) without one. A child that
// is stopped before it can give it (this process has no other child) is
// made to lead a process group of its own.
static pid_t AwaitBoundChild(const Fd& socket) {
  constexpr int kLookForStopMs = 10;
  bool grouped = false;
  for (;;) {
    struct pollfd wait = {socket.value, POLLIN, 0};
    const int ready = ::poll(&wait, 1, grouped ? -1 : kLookForStopMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 0) break;
    siginfo_t stopped = {};
    if (::waitid(P_ALL, 0, &stopped, WSTOPPED | WNOHANG | WNOWAIT) == 0 && stopped.si_pid > 0) {
      ::setpgid(stopped.si_pid, stopped.si_pid);
      grouped = true;
    }
  }
  pid_t bound = 0;
  ssize_t n;
  while ((n = ::recv(socket.value, &bound, sizeof bound, 0)) < 0 && errno == EINTR) {
  }
  return n == sizeof bound ? bound : 0;
}

bool StartProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<HandedDescriptor>& handed, const char* report_variable,
                  bool report_pipe, ChildProgram& child) {
  child = ChildProgram{};
  if (handed.size() > kMostHanded) return false;
  auto watch = std::make_shared<ChildWatch>();
  watch->path = path;
  watch->args = args;
  for (std::string& arg : watch->args) watch->argv.push_back(arg.data());
  watch->argv.push_back(nullptr);
  int report_as = STDERR_FILENO + 1;
  int handed_fds[kMostHanded];
  for (const HandedDescriptor& h : handed) {
    if (h.as <= STDERR_FILENO) return false;
    handed_fds[watch->handed_count] = h.fd;
    watch->handed_as[watch->handed_count++] = h.as;
    if (h.as >= report_as) report_as = h.as + 1;
  }
  watch->environment = ChildEnvironment(
      report_variable,
      report_pipe ? std::string(report_variable) + "=" + std::to_string(report_as) : std::string());
  for (std::string& entry : watch->environment) watch->envp.push_back(entry.data());
  watch->envp.push_back(nullptr);
  watch->parent = ::getpid();
  watch->job = ::getpgrp();

  // Every end closes at an exec: the child gets its own as descriptors it
  // is handed, copies without that flag.
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  Fd mine(pair[0]), theirs(pair[1]);
  int ends[2] = {-1, -1};
  if (report_pipe) {
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    child.reports.value = ends[0];
  }
  Fd write_end(ends[1]);
  watch->socket = theirs.value;
  watch->report = write_end.value;
  watch->report_as = report_pipe ? report_as : -1;

  // The thread takes no signal meant for this process, nor does the child
  // until it has put every handler back to its default: a handler of this
  // process run in the child would run in this process's memory.
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  bool started = true;
  try {
    std::thread(StartAndWatch, watch).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (!started) return false;

  // The child asks once it is bound to this process's life; one that ends
  // before it asks gets nothing and is waited for like any other.
  const pid_t bound = AwaitBoundChild(mine);
  pid_t pid = bound;
  if (bound == 0) {
    // A child still waiting for its descriptors gets none: it ends, and the
    // thread with it.
    CloseFile(mine);
    std::unique_lock<std::mutex> hold(watch->mutex);
    watch->changed.wait(hold, [&] { return watch->forked; });
    pid = watch->pid;
  }
  // The thread has its own copies of these by now.
  CloseFile(theirs);
  CloseFile(write_end);
  if (pid < 0) return false;
  child.pid = pid;
  if (bound != 0) SendDescriptors(mine.value, handed_fds, watch->handed_count);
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
