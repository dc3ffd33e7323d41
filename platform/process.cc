#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/file.h"

extern char** environ;

namespace platform {

void ExitProcess(int status) { ::_exit(status); }

// Like the console, the standard streams are written without answering a failure.
void WriteStandardOutput(std::string_view text) {
  WriteAll(STDOUT_FILENO, text.data(), text.size());
}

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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  pid_t child = 0;
  int error = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return outcome;
  outcome.started = true;

  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return outcome;
  }
  if (WIFEXITED(status)) outcome.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) outcome.end_signal = WTERMSIG(status);
  return outcome;
}

}  // namespace platform
