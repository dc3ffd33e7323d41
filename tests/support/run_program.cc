/*
 * Starts a program on a pseudo-terminal or without one, feeds it keys, and gathers what it writes
 * until it ends or its time runs out. RunProgram forks; the child goes through StartChild to
 * execv, while the parent runs one loop that types keys and steps, reaps the child and polls the
 * open descriptors. stdout and stderr are pipes even when there is a terminal, so the screen text
 * holds just what reaches the terminal itself. The loop looks for the wait_for texts in the
 * unfiltered screen; erased progress rows are taken out after it.
 */
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace testing_support {

namespace {

// Runs in the forked child and ends in execv or _exit. Status 120 means the directory could not be
// entered and 127 that execv failed; both reach the test as exit_status. The descriptors passed in
// are close-on-exec, but dup2 clears that flag on its copies, so the streams survive execv.
[[noreturn]] void StartChild(const RunOptions& options, int out_fd, int err_fd, int in_fd,
                             int go_fd) {
  if (go_fd >= 0) {
    // The parent closes the pipe once it has typed ahead.
    char byte;
    // Nothing is written to this pipe: read blocks until the last write end is closed, then gives
    // 0. The child closed its own copy of that end before coming here, or the end would not come.
    while (::read(go_fd, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  // in_fd is -1 on a terminal run: stdin stays the terminal that forkpty put there.
  if (in_fd >= 0) ::dup2(in_fd, STDIN_FILENO);
  ::dup2(out_fd, STDOUT_FILENO);
  ::dup2(err_fd, STDERR_FILENO);
  if (!options.directory.empty() && ::chdir(options.directory.c_str()) != 0) ::_exit(120);
  // putenv keeps the pointer instead of copying the text, so the strings must live until execv;
  // they do, as options owns them.
  for (const std::string& entry : options.environment) ::putenv(const_cast<char*>(entry.c_str()));
  ::signal(SIGINT, SIG_DFL);
  if (options.in_child) options.in_child();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(options.program.c_str()));
  for (const std::string& arg : options.args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  ::execv(options.program.c_str(), argv.data());
  ::_exit(127);
}

// Appends what fd has to text; false once it has nothing more to give.
bool Drain(int fd, std::string& text) {
  char buffer[65536];
  ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) {
    text.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // An interrupted read counts as still open, and the caller's loop tries again. End of file and
  // other errors give false.
  return n < 0 && errno == EINTR;
}

// Goes on after short writes until all bytes are out. An error other than EINTR drops the rest
// silently, so a program that ends early does not stop the test.
void WriteAllTo(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

RunResult RunProgram(const RunOptions& options) {
  // A program that ends before it has read all the keys must fail the
  // write of them, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  RunResult result;
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) std::abort();

  int terminal_fd = -1;
  pid_t child;
  int go_pipe[2] = {-1, -1};
  if (options.terminal) {
    if (::pipe2(go_pipe, O_CLOEXEC) != 0) std::abort();
    // Bytes compared as the program wrote them (no output processing), and
    // keys typed ahead not echoed by the terminal itself.
    struct termios mode = {};
    // ICRNL turns a typed CR into LF, which ends a line in line mode. With ISIG, set below, the
    // VINTR byte 3 raises SIGINT instead of arriving as input.
    mode.c_iflag = ICRNL | IXON;
    mode.c_oflag = 0;
    mode.c_cflag = CS8 | CREAD;
    mode.c_lflag = ISIG | ICANON | IEXTEN;
    if (options.terminal_echo) mode.c_lflag |= ECHO;
    mode.c_cc[VINTR] = 3;
    mode.c_cc[VQUIT] = 28;
    mode.c_cc[VERASE] = 127;
    mode.c_cc[VKILL] = 21;
    mode.c_cc[VEOF] = 4;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VSUSP] = 26;
    result.lflag_before = mode.c_lflag;
    struct winsize size = {24, static_cast<unsigned short>(options.columns), 0, 0};
    // forkpty makes the child the leader of a new session and of a process group numbered by its
    // pid, as setsid does in the other branch. The kill of -child on a timeout relies on that.
    child = ::forkpty(&terminal_fd, nullptr, &mode, &size);
    if (child == 0) {
      ::close(go_pipe[1]);
      StartChild(options, out_pipe[1], err_pipe[1], -1, go_pipe[0]);
    }
    ::close(go_pipe[0]);
    // Must come before go_pipe is closed: the close is what lets the child go on to execv.
    if (child > 0) WriteAllTo(terminal_fd, options.typeahead);
    ::close(go_pipe[1]);
  } else {
    if (::pipe2(in_pipe, O_CLOEXEC) != 0) std::abort();
    child = ::fork();
    if (child == 0) {
      ::setsid();  // no controlling terminal: /dev/tty cannot be opened
      StartChild(options, out_pipe[1], err_pipe[1], in_pipe[0], -1);
    }
    ::close(in_pipe[0]);
    WriteAllTo(in_pipe[1], options.keys);
    ::close(in_pipe[1]);
  }
  if (child < 0) std::abort();
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (options.on_started) options.on_started(static_cast<int>(child));

  // With neither keys nor a signal to send, wait_for is not waited for and the steps can begin at
  // once. A signal alone still has to wait for its moment.
  bool keys_sent = !options.terminal || (options.keys.empty() && options.signal_before_keys == 0);
  std::size_t step = 0, step_from = 0;  // the next step, and where its wait_for is looked for
  std::chrono::steady_clock::time_point step_due{};
  bool screen_open = options.terminal, out_open = true, err_open = true;
  bool exited = false;
  int status = 0;
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  std::chrono::steady_clock::time_point key_mode_deadline{};
  while (screen_open || out_open || err_open || !exited) {
    if (!keys_sent && result.screen.find(options.wait_for) != std::string::npos) {
      struct termios now;
      const bool have_mode = ::tcgetattr(terminal_fd, &now) == 0;
      bool due = true;
      if (options.wait_for_key_mode) {
        const auto clock = std::chrono::steady_clock::now();
        // A time_point equal to the epoch means "not set yet", here and for step_due. The two
        // seconds count from the first sight of wait_for, not from the start of the run.
        if (key_mode_deadline == std::chrono::steady_clock::time_point{}) {
          key_mode_deadline = clock + std::chrono::seconds(2);
        }
        due = (have_mode && !(now.c_lflag & ICANON)) || clock > key_mode_deadline || exited;
      }
      if (due) {
        if (have_mode) result.lflag_at_keys = now.c_lflag;
        if (options.signal_before_keys != 0 && !exited) ::kill(child, options.signal_before_keys);
        WriteAllTo(terminal_fd, options.keys);
        keys_sent = true;
      }
    }
    if (keys_sent && options.terminal && step < options.steps.size() && !exited) {
      const RunOptions::Step& next = options.steps[step];
      const auto clock = std::chrono::steady_clock::now();
      if (step_due == std::chrono::steady_clock::time_point{}) {
        // The search starts behind the previous step's match, so two steps waiting for the same
        // text need it shown twice: "Go" found at 10 sets step_from to 12. The delay counts from
        // the moment the text is seen.
        const std::size_t found = result.screen.find(next.wait_for, step_from);
        if (found != std::string::npos) {
          step_from = found + next.wait_for.size();
          step_due = clock + std::chrono::milliseconds(next.delay_ms);
        }
      }
      if (step_due != std::chrono::steady_clock::time_point{} && clock >= step_due) {
        if (next.columns > 0) {
          struct winsize size = {24, static_cast<unsigned short>(next.columns), 0, 0};
          ::ioctl(terminal_fd, TIOCSWINSZ, &size);  // the program's group gets SIGWINCH
        }
        WriteAllTo(terminal_fd, next.keys);
        // The screen is still unfiltered here, so the marks are offsets into raw_screen, not into
        // the screen finally returned.
        result.step_marks.push_back(result.screen.size());
        step_due = {};
        ++step;
      }
    }
    if (!exited && ::waitpid(child, &status, WNOHANG) == child) {
      exited = true;
      if (options.terminal) {
        struct termios after;
        if (::tcgetattr(terminal_fd, &after) == 0) result.lflag_after = after.c_lflag;
      }
    }
    // Also reached when the child has exited but a process it started still holds a pipe open; the
    // child's own status is then kept, along with timed_out.
    if (std::chrono::steady_clock::now() > deadline) {
      result.timed_out = true;
      // The program leads a process group of its own: whatever it started
      // there (a traced program, a sort program) goes too, and no hung
      // process outlives the test.
      ::kill(-child, SIGKILL);
      ::kill(child, SIGKILL);
      if (!exited) ::waitpid(child, &status, 0);
      exited = true;
      break;
    }
    struct pollfd fds[3];
    int count = 0;
    // Closed streams get no entry, so positions in fds shift: with the screen closed, out is 0 and
    // err is 1. A slot of -1 means not polled. The 20 ms limit on poll keeps waitpid, the step
    // delays and the deadline checked while the program is silent.
    int screen_slot = -1, out_slot = -1, err_slot = -1;
    if (screen_open) {
      screen_slot = count;
      fds[count++] = {terminal_fd, POLLIN, 0};
    }
    if (out_open) {
      out_slot = count;
      fds[count++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      err_slot = count;
      fds[count++] = {err_pipe[0], POLLIN, 0};
    }
    ::poll(fds, static_cast<nfds_t>(count), 20);
    // The terminal reports an error instead of an end once the child is
    // gone; it is only read to its end after the exit.
    if (screen_slot >= 0 && (fds[screen_slot].revents & (POLLIN | POLLHUP | POLLERR))) {
      if (!Drain(terminal_fd, result.screen) && exited) screen_open = false;
    } else if (screen_slot >= 0 && exited) {
      // The child is gone and poll saw nothing to read, so the screen is complete.
      screen_open = false;
    }
    // A hangup counts as an event too: read first hands over what the pipe still holds, then gives
    // 0, which closes the stream here.
    if (out_slot >= 0 && fds[out_slot].revents) out_open = Drain(out_pipe[0], result.out);
    if (err_slot >= 0 && fds[err_slot].revents) err_open = Drain(err_pipe[0], result.err);
  }
  if (terminal_fd >= 0) ::close(terminal_fd);
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  result.raw_screen = result.screen;
  result.screen = WithoutErasedProgressRows(result.raw_screen);
  // When a signal ended the program, exit_status stays at -1 and end_signal is set instead.
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.end_signal = WTERMSIG(status);
  return result;
}

namespace {

// The end of the progress line at at ("NN% done." or, on a narrow
// terminal, "NN%"), or npos if none starts there.
std::size_t ProgressLineEnd(const std::string& screen, std::size_t at) {
  static const std::string kTail = "% done.\x1b[K", kShortTail = "%\x1b[K";
  if (screen.compare(at, 1, "\r") != 0) return std::string::npos;
  std::size_t digits = at + 1;
  // Takes at most three digits: "\r100%" stops at the "%", while in "\r1234%" the fourth digit
  // stands where "%" must be and the line is refused.
  while (digits < screen.size() && digits - at <= 3 && screen[digits] >= '0' &&
         screen[digits] <= '9') {
    ++digits;
  }
  if (digits == at + 1) return std::string::npos;
  if (screen.compare(digits, kTail.size(), kTail) == 0) return digits + kTail.size();
  if (screen.compare(digits, kShortTail.size(), kShortTail) == 0) {
    return digits + kShortTail.size();
  }
  return std::string::npos;
}

}  // namespace

// Copies byte by byte until a progress line starts, then decides about the whole row at once. "a",
// a 5% line, a 10% line, "\r\x1b[K" and "b" come out as "ab". An erase sequence with no progress
// line before it is kept.
std::string WithoutErasedProgressRows(const std::string& screen) {
  static const std::string kErased = "\r\x1b[K", kCleared = "\x1b[H\x1b[2J";
  std::string kept;
  std::size_t at = 0;
  while (at < screen.size()) {
    std::size_t end = ProgressLineEnd(screen, at);
    if (end == std::string::npos) {
      kept += screen[at++];
      continue;
    }
    // Redraws of one row follow each other directly, so they are joined and kept or dropped
    // together.
    for (std::size_t next; (next = ProgressLineEnd(screen, end)) != std::string::npos;) end = next;
    if (screen.compare(end, kErased.size(), kErased) == 0) {
      at = end + kErased.size();
    } else if (screen.compare(end, kCleared.size(), kCleared) == 0) {
      // Only the row is skipped; the clearing sequence is copied by the next turns of the loop.
      at = end;
    } else {
      kept.append(screen, at, end - at);
      at = end;
    }
  }
  return kept;
}

std::string ScreenLines(const std::vector<std::string>& lines) {
  std::string screen;
  for (const std::string& line : lines) screen += line + "\r\n";
  return screen;
}

}  // namespace testing_support
