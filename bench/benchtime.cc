// Times one command as a whole process for bench/run: wall time from spawn
// to reaped exit, the user and system time and the peak resident memory of
// the command and every child it waited for (wait4's resource usage, what
// /usr/bin/time -f %M reports too). The command runs in a session of its own,
// so it has no controlling terminal and zelm's console goes to standard error.
// /usr/bin/time costs about 2 ms a run here and setsid(1) another 1 ms, as much
// as the tiny workload takes; spawning directly costs neither.
//
//   benchtime OUT_FILE DIR [--watch PATH]... COMMAND [ARG...]
//
// Runs COMMAND in DIR with standard input from /dev/null (output streams as
// given), writes "WALL_S USER_S SYS_S MAXRSS_KIB PEAK_BYTES" to OUT_FILE and
// exits with the command's status (128 + signal if it was killed).
//
// PEAK_BYTES is the largest size of what the --watch paths hold (relative to
// DIR; a directory counts with everything below it), the files the command's
// processes hold open there without a name (unnamed temporary files, removed
// ones) included; 0 without --watch. It is sampled while the command runs,
// every millisecond or so for the first half second (a short run comes and
// goes between samples 20 ms apart), then every 20 ms, and once when it has
// ended. Sampling costs a little time, so the timed rounds leave it out.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

volatile sig_atomic_t command_group = 0;

// The command runs in a session of its own, out of reach of the terminal's
// Ctrl-C: an interrupted benchmark ends it here, with every child it started.
void EndCommand(int) {
  if (command_group > 0) ::kill(-command_group, SIGKILL);
}

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9; }

// The space a file takes on disk: its blocks, not its size, since the sort
// gives back what it has read of its runs by punching holes in them.
long long SpaceOf(const struct stat& st) { return static_cast<long long>(st.st_blocks) * 512; }

// The space of path and, for a directory, of everything below it.
long long BytesBelow(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? SpaceOf(st) : 0;
  long long total = 0;
  if (DIR* dir = ::opendir(path.c_str())) {
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") total += BytesBelow(path + "/" + name);
    }
    ::closedir(dir);
  }
  return total;
}

// The session id of a process from /proc/PID/stat, or -1.
long SessionOf(const std::string& pid) {
  std::FILE* file = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
  if (file == nullptr) return -1;
  char buffer[1024];
  const std::size_t size = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[size] = '\0';
  // After the name in parentheses: state, parent, group, session.
  const char* after_name = std::strrchr(buffer, ')');
  char state;
  long parent, group, session;
  if (after_name == nullptr ||
      std::sscanf(after_name + 1, " %c %ld %ld %ld", &state, &parent, &group, &session) != 4) {
    return -1;
  }
  return session;
}

// The bytes of the files without a name that the session's processes hold
// open below one of the paths.
long long UnnamedBytes(long session, const std::vector<std::string>& paths) {
  long long total = 0;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return 0;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos || SessionOf(pid) != session) {
      continue;
    }
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) continue;
    while (const dirent* fd = ::readdir(dir)) {
      const std::string link = fds + "/" + fd->d_name;
      char target[4096];
      const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
      if (length <= 0) continue;
      const std::string where(target, static_cast<std::size_t>(length));
      struct stat st;
      if (::stat(link.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0) continue;
      for (const std::string& path : paths) {
        if (where.compare(0, path.size(), path) == 0) {
          total += SpaceOf(st);
          break;
        }
      }
    }
    ::closedir(dir);
  }
  ::closedir(proc);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 3;
  std::vector<std::string> watched;
  while (first + 1 < argc && std::strcmp(argv[first], "--watch") == 0) {
    watched.push_back(argv[first + 1]);
    first += 2;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: benchtime OUT_FILE DIR [--watch PATH]... COMMAND [ARG...]\n");
    return 125;
  }
  const char* out_name = argv[1];
  std::FILE* out = std::fopen(out_name, "w");
  if (out == nullptr) {
    std::fprintf(stderr, "benchtime: cannot write %s: %s\n", out_name, std::strerror(errno));
    return 125;
  }
  if (::chdir(argv[2]) != 0) {
    std::fprintf(stderr, "benchtime: cannot change to %s: %s\n", argv[2], std::strerror(errno));
    return 125;
  }
  // Absolute, to compare with where the open files are.
  for (std::string& path : watched) {
    if (!path.empty() && path[0] != '/') {
      char* here = ::getcwd(nullptr, 0);
      path = std::string(here) + "/" + path;
      std::free(here);
    }
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  struct sigaction on_signal {};
  on_signal.sa_handler = EndCommand;
  ::sigemptyset(&on_signal.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    ::sigaction(signal_number, &on_signal, nullptr);

  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = 0;
  const int spawn_error =
      ::posix_spawnp(&child, argv[first], &actions, &attributes, argv + first, environ);
  if (spawn_error != 0) {
    std::fprintf(stderr, "benchtime: cannot run %s: %s\n", argv[first], std::strerror(spawn_error));
    return 127;
  }
  command_group = child;
  std::atomic<bool> done{false};
  long long peak = 0;
  std::thread sampler;
  if (!watched.empty()) {
    sampler = std::thread([&] {
      const auto dense_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
      while (!done) {
        long long now = UnnamedBytes(child, watched);
        for (const std::string& path : watched) now += BytesBelow(path);
        peak = std::max(peak, now);
        const bool dense = std::chrono::steady_clock::now() < dense_until;
        std::this_thread::sleep_for(std::chrono::milliseconds(dense ? 1 : 20));
      }
    });
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "benchtime: wait4: %s\n", std::strerror(errno));
      return 125;
    }
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);
  done = true;
  if (sampler.joinable()) {
    sampler.join();
    // A command shorter than a sampling step leaves at least its output.
    long long left = 0;
    for (const std::string& path : watched) left += BytesBelow(path);
    peak = std::max(peak, left);
  }

  std::fprintf(out, "%.6f %.6f %.6f %ld %lld\n", Seconds(end) - Seconds(start),
               Seconds(usage.ru_utime), Seconds(usage.ru_stime), usage.ru_maxrss, peak);
  std::fclose(out);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
