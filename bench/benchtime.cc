// Times one command as a whole process for bench/run: wall time from spawn
// to reaped exit, the user and system time and the peak resident memory of
// the command and every child it waited for (wait4's resource usage, what
// /usr/bin/time -f %M reports too). The command runs in a session of its own,
// so it has no controlling terminal and zelm's console goes to standard error.
// /usr/bin/time costs about 2 ms a run here and setsid(1) another 1 ms, as much
// as the tiny workload takes; spawning directly costs neither.
//
//   benchtime OUT_FILE DIR COMMAND [ARG...]
//
// Runs COMMAND in DIR with standard input from /dev/null (output streams as
// given), writes "WALL_S USER_S SYS_S MAXRSS_KIB" to OUT_FILE and exits with
// the command's status (128 + signal if it was killed).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: benchtime OUT_FILE DIR COMMAND [ARG...]\n");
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  struct sigaction on_signal {};
  on_signal.sa_handler = EndCommand;
  ::sigemptyset(&on_signal.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal_number, &on_signal, nullptr);

  timespec start{}, end{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t child = 0;
  const int spawn_error = ::posix_spawnp(&child, argv[3], &actions, &attributes, argv + 3, environ);
  if (spawn_error != 0) {
    std::fprintf(stderr, "benchtime: cannot run %s: %s\n", argv[3], std::strerror(spawn_error));
    return 127;
  }
  command_group = child;
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "benchtime: wait4: %s\n", std::strerror(errno));
      return 125;
    }
  }
  ::clock_gettime(CLOCK_MONOTONIC, &end);

  std::fprintf(out, "%.6f %.6f %.6f %ld\n", Seconds(end) - Seconds(start), Seconds(usage.ru_utime),
               Seconds(usage.ru_stime), usage.ru_maxrss);
  std::fclose(out);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
