#include "platform/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file.h"
#include "platform/signals.h"
#include "platform/utf8.h"

namespace platform {

namespace {

struct Console {
  bool opened = false;
  bool terminal = false;
  bool given_up = false;         // a write failed: the console only informs, the run goes on
  bool progress_shown = false;   // a progress line stands where the next line goes
  bool quiet = false;            // nothing is shown
  bool keys_from_input = false;  // the terminal's keys arrive on standard input
  int fd = STDERR_FILENO;
};

// Back to the start of the line, and the line cleared.
constexpr std::string_view kEraseLine = "\r\x1b[K";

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

// A console that cannot be written (a closed pipe, a hung-up terminal) is
// given up for the rest of the run, silently.
void WriteRaw(Console& c, std::string_view text) {
  if (c.given_up || c.quiet) return;
  if (WriteAll(c.fd, text.data(), text.size()) != 0) c.given_up = true;
}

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

// What goes in front of the next text: the erasure of a progress line.
static std::string_view TakeProgressLine(Console& c) {
  if (!c.progress_shown) return {};
  c.progress_shown = false;
  return kEraseLine;
}

void ConsoleWrite(std::string_view text) {
  Console& c = TheConsole();
  std::string all(TakeProgressLine(c));
  all += text;
  WriteRaw(c, all);
}

void ConsoleWriteLine(std::string_view text) {
  Console& c = TheConsole();
  std::string line(TakeProgressLine(c));
  line += text;
  line += c.terminal ? "\r\n" : "\n";
  WriteRaw(c, line);
}

bool ConsoleIsTerminal() { return TheConsole().terminal; }

void ConsoleKeepQuiet() { console.quiet = true; }

void ConsoleBreakSilence() { console.quiet = false; }

bool ConsoleShowsProgress() { return !console.quiet && TheConsole().terminal; }

int ConsoleColumns() {
  Console& c = TheConsole();
  struct winsize size = {};
  if (!c.terminal || ::ioctl(c.fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

void ConsoleShowProgress(std::string_view text) {
  Console& c = TheConsole();
  if (!c.terminal || c.quiet) return;
  std::string line = "\r";
  line += text;
  line += "\x1b[K";  // what is left of a longer one
  WriteRaw(c, line);
  c.progress_shown = true;
}

void ConsoleEraseProgress() {
  Console& c = TheConsole();
  WriteRaw(c, TakeProgressLine(c));
}

void ConsoleClear() {
  Console& c = TheConsole();
  TakeProgressLine(c);
  if (c.terminal) WriteRaw(c, "\x1b[H\x1b[2J");
}

std::string VisibleName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x80) {
      shown += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
      ++i;
      continue;
    }
    // A C1 control steers a terminal as well, whether it comes as UTF-8
    // (U+0080 to U+009F) or as a bare byte of an 8-bit terminal.
    const std::size_t length = Utf8SequenceLength(
        reinterpret_cast<const unsigned char*>(name.data() + i), name.size() - i);
    if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      shown += '?';
    } else if (length > 0) {
      shown.append(name.substr(i, length));
    } else {
      shown += byte <= 0x9F ? '?' : static_cast<char>(byte);
    }
    i += length > 0 ? length : 1;
  }
  return shown;
}

int ConsoleReadKey() {
  Console& c = TheConsole();
  if (!c.terminal) return ReadByte(STDIN_FILENO);
  const int from = c.keys_from_input ? STDIN_FILENO : c.fd;
  if (::tcgetattr(c.fd, &saved_mode) < 0) return ReadByte(from);

  RunBeforeEndingSignals(RestoreMode);

  struct termios raw = saved_mode;
  // No echo, no line editing, no signals: Ctrl-C and Ctrl-S read as keys.
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW, not TCSAFLUSH: a key typed ahead answers the prompt.
  ::tcsetattr(c.fd, TCSANOW, &raw);

  int key = ReadByte(from);
  // The rest of a key that came through another program has no pause to
  // be told by: it stays unread.
  if (!c.keys_from_input && (key == 0x1B || key >= 0x80)) DrainPendingBytes(c.fd, raw);

  RestoreMode();
  StopRunningBeforeEndingSignals();
  return key;
}

void ConsoleTakeKeysFromInput() {
  IgnoreBackgroundTerminalStops();
  TheConsole().keys_from_input = true;
}

void ConsoleWriteLineInHandler(const char* text) {
  Console& c = console;
  if (!c.opened || c.given_up) return;
  if (c.progress_shown) WriteAll(c.fd, kEraseLine.data(), kEraseLine.size());
  WriteAll(c.fd, text, std::strlen(text));
  const std::string_view end = c.terminal ? "\r\n" : "\n";
  WriteAll(c.fd, end.data(), end.size());
}

}  // namespace platform
