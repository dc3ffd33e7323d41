#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string ExecutableDirectory() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) return std::string();
  path.resize(static_cast<std::size_t>(n));
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

static bool IsExecutableFile(const std::string& path) {
  return ::access(path.c_str(), X_OK) == 0;
}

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

ProgramOutcome RunProgram(const std::string& path, const std::vector<std::string>& args) {
  ProgramOutcome outcome;
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return outcome;
  if (child == 0) {
    // The child ends with this process, however it ends; if it has already
    // ended, there is nobody left to sort for.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    RestoreDefaultSignals();
    const int null_in = ::open("/dev/null", O_RDONLY);
    const int null_out = ::open("/dev/null", O_WRONLY);
    if (null_in < 0 || null_out < 0) ::_exit(127);
    ::dup2(null_in, STDIN_FILENO);
    ::dup2(null_out, STDOUT_FILENO);
    ::execve(path.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  outcome.started = true;

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  // A program that could not be executed at all did not start.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) outcome.started = false;
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.end_signal = WTERMSIG(status);
  return outcome;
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
