#include "platform/console.h"

#include <cerrno>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/file.h"
#include "platform/signals.h"

namespace platform {

namespace {

struct Console {
  bool opened = false;
  bool terminal = false;
  int fd = STDERR_FILENO;
};

Console console;

// The terminal mode to put back if the process is ended while a key is awaited.
struct termios saved_mode;

Console& TheConsole() {
  if (!console.opened) {
    console.opened = true;
    int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      console.terminal = true;
      console.fd = fd;
    }
  }
  return console;
}

// Writing to the console cannot fail in any way the program could answer.
void WriteRaw(int fd, std::string_view text) { WriteAll(fd, text.data(), text.size()); }

void RestoreMode() { ::tcsetattr(console.fd, TCSANOW, &saved_mode); }

int ReadByte(int fd) {
  unsigned char byte;
  for (;;) {
    ssize_t n = ::read(fd, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return kNoKey;
  }
}

// Swallows the rest of a multi-byte key so that it does not reach the shell.
void DrainPendingBytes(int fd, struct termios mode) {
  mode.c_cc[VMIN] = 0;
  mode.c_cc[VTIME] = 1;  // a tenth of a second: the bytes of one key come together
  ::tcsetattr(fd, TCSANOW, &mode);
  unsigned char scratch[64];
  while (::read(fd, scratch, sizeof scratch) > 0) {
  }
}

}  // namespace

void ConsoleWrite(std::string_view text) { WriteRaw(TheConsole().fd, text); }

void ConsoleWriteLine(std::string_view text) {
  Console& c = TheConsole();
  WriteRaw(c.fd, text);
  WriteRaw(c.fd, c.terminal ? std::string_view("\r\n") : std::string_view("\n"));
}

void ConsoleClear() {
  Console& c = TheConsole();
  if (c.terminal) WriteRaw(c.fd, "\x1b[H\x1b[2J");
}

int ConsoleReadKey() {
  Console& c = TheConsole();
  if (!c.terminal) return ReadByte(STDIN_FILENO);
  if (::tcgetattr(c.fd, &saved_mode) < 0) return ReadByte(c.fd);

  RunBeforeEndingSignals(RestoreMode);

  struct termios raw = saved_mode;
  // No echo, no line editing, no signals: Ctrl-C and Ctrl-S read as keys.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: a key typed ahead answers the prompt.
  ::tcsetattr(c.fd, TCSANOW, &raw);

  int key = ReadByte(c.fd);
  if (key == 0x1B || key >= 0x80) DrainPendingBytes(c.fd, raw);

  RestoreMode();
  StopRunningBeforeEndingSignals();
  return key;
}

}  // namespace platform
