// Everything zelm and its sort program agree on, and all zelm knows of it:
// the program's name, its switch, the layout of the numbered lines it sorts,
// the two orders it knows, its exit statuses, its budget variable, the
// temporary names it may leave, and the lock it runs under.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zelmsort {

// Looked up beside zelm first, then on the absolute entries of PATH.
inline constexpr std::string_view kSortProgramName = "zelmsort";

// zelm runs it while it holds the exclusive lock on FILE's directory (the
// storage directory), and hands that lock over as this descriptor, the only
// one beyond the standard streams (and the progress pipe): no other run
// touches that directory, nor the sort program's names in it, until the
// sort has ended.
inline constexpr int kStorageLockDescriptor = 3;

// How the program ends.
inline constexpr int kSortedStatus = 0;
inline constexpr int kFailureStatus = 1;  // with one line on stderr
inline constexpr int kUsageStatus = 2;    // a wrong command line or environment

// Bytes of lines, records and folded keys it may hold in memory, a positive
// decimal number; beyond it the sort goes through temporary files.
inline constexpr std::string_view kBudgetVariable = "ZELMSORT_BUDGET";
// The default leaves room for the program's buffers beside it: the whole
// process stays below 64 MiB resident.
inline constexpr std::size_t kDefaultBudget = 56u * 1024 * 1024;

// The budget variable's value, if it is one: a positive decimal number of
// bytes up to a petabyte (anything beyond is a typing error, not a budget).
inline bool ReadBudget(std::string_view digits, std::size_t& budget) {
  constexpr std::size_t kLargest = std::size_t{1} << 50;
  std::size_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::size_t>(c - '0');
    if (value > kLargest) return false;
  }
  if (value == 0) return false;
  budget = value;
  return true;
}

// How many threads share the sorting, a positive decimal number (more than
// 64 count as 64). By default the processors the program may run on, at
// most 8; one where there is one. The result is the same for any number.
inline constexpr std::string_view kThreadsVariable = "ZELMSORT_THREADS";

// Where it tells how far it is: zelm, when its console is a terminal, hands
// it a pipe's write end and names its descriptor here. It writes lines of
// the per mille done ("0\n" to "1000\n"), at most about every 100 ms,
// without waiting: a full pipe means a line skipped. Without the variable
// it writes nothing.
inline constexpr char kProgressVariable[] = "ZELMSORT_PROGRESS_FD";
inline constexpr unsigned kProgressWhole = 1000;
// The longest progress line: "1000\n".
inline constexpr std::size_t kProgressLineMost = 5;

// Writes the progress line of per_mille (at most kProgressWhole) at line,
// which has room for kProgressLineMost bytes; returns its length.
inline std::size_t FormatProgressLine(unsigned per_mille, char* line) {
  char digits[kProgressLineMost];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + per_mille % 10);
    per_mille /= 10;
  } while (per_mille != 0 && count < kProgressLineMost - 1);
  for (std::size_t i = 0; i < count; ++i) line[i] = digits[count - 1 - i];
  line[count] = '\n';
  return count + 1;
}

// The reading of progress lines as they arrive, in pieces of any size: the
// line in hand so far.
struct ProgressReading {
  std::uint64_t value = 0;
  bool digits = false;  // the line has a digit
  bool junk = false;    // the line has something that makes it no progress line
};

// Reads bytes as the next part of the progress lines; true if a whole
// progress line ended in them, per_mille then the last one's value. Any
// other line (empty, not digits, above the whole) is passed over.
inline bool ReadProgressLines(ProgressReading& reading, std::string_view bytes,
                              unsigned& per_mille) {
  bool heard = false;
  for (const char c : bytes) {
    if (c >= '0' && c <= '9' && reading.value <= kProgressWhole) {
      reading.value = reading.value * 10 + static_cast<std::uint64_t>(c - '0');
      reading.digits = true;
    } else if (c == '\n') {
      if (reading.digits && !reading.junk && reading.value <= kProgressWhole) {
        per_mille = static_cast<unsigned>(reading.value);
        heard = true;
      }
      reading = ProgressReading{};
    } else {
      reading.junk = true;
    }
  }
  return heard;
}
// zelmsort FILE sorts by text; zelmsort FILE /u by the whole line.
inline constexpr std::string_view kByNumberSwitch = "/u";
// After FILE, with or without /u and in either order: FILE is Linux text, its
// lines ended by LF (text::LineRule::kLinux); without it, DOS text.
inline constexpr std::string_view kLinuxTextSwitch = "/l";

// The one shape of the names the sort program gives files: its output once
// complete (in the instant between naming it and replacing FILE), and its
// runs where the file system has no unnamed files. "zelmsort#" and decimal
// digits. When it starts, the sort program removes the regular files of
// that shape in FILE's directory that an earlier one left (killed by
// SIGKILL), but only while it holds that directory's lock; anything else
// of a similar name is none of its business.
inline constexpr std::string_view kSortTemporaryPrefix = "zelmsort#";

inline bool IsSortTemporaryName(std::string_view name) {
  if (!name.starts_with(kSortTemporaryPrefix) || name.size() == kSortTemporaryPrefix.size()) {
    return false;
  }
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(kSortTemporaryPrefix.size()),
                     name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numbered line is a number, a blank and the key: the plain line. One
// master holds numbers of one width throughout, so that byte order is number
// order: five digits (10001 up) for a master of up to 55,535 lines, ten
// digits (1000000001 up) for one of up to 8,999,999,999, nineteen
// (1000000000000000001 up) for a larger one. Nineteen digits are the most
// that a 64-bit number always holds.
// Where the key starts: after the number's width digits and its blank.
constexpr std::size_t KeyStartOf(std::size_t width) { return width + 1; }
// The width of the numbers of the lines whose key starts at key_start.
constexpr std::size_t NumberWidthOfKey(std::size_t key_start) { return key_start - 1; }

inline constexpr std::size_t kNumberWidth = 5;
inline constexpr std::size_t kKeyStart = KeyStartOf(kNumberWidth);
inline constexpr std::size_t kWideNumberWidth = 10;
inline constexpr std::size_t kWideKeyStart = KeyStartOf(kWideNumberWidth);
inline constexpr std::size_t kWidestNumberWidth = 19;
inline constexpr std::size_t kWidestKeyStart = KeyStartOf(kWidestNumberWidth);

enum class SortOrder {
  // By the key folded, then the key as it is, then the whole line: lines
  // equal apart from case stand together, exactly equal ones together within
  // them, and those in number order, so the last one carries the highest.
  kByText,
  // By the whole line, which starts with the number: back to number order.
  kByNumber,
};

// The key of a numbered line of the five-digit form; empty for a line of
// six bytes or fewer.
inline std::string_view KeyOf(std::string_view numbered_line) {
  return numbered_line.substr(std::min(kKeyStart, numbered_line.size()));
}

// The key of a numbered line whose numbers have width digits.
inline std::string_view KeyOf(std::string_view numbered_line, std::size_t width) {
  return numbered_line.substr(std::min(KeyStartOf(width), numbered_line.size()));
}

// Writes number as width digits and the blank after them at prefix, which
// has room for KeyStartOf(width) bytes: what NumberOf reads.
inline void FormatNumberPrefix(std::uint64_t number, std::size_t width, char* prefix) {
  for (std::size_t i = width; i-- > 0; number /= 10) {
    prefix[i] = static_cast<char>('0' + number % 10);
  }
  prefix[width] = ' ';
}

// Counts the width digits of prefix up by one, in place: no division per
// line. The number must be below the largest of its width.
inline void CountUp(char* prefix, std::size_t width) {
  std::size_t i = width - 1;
  while (prefix[i] == '9') prefix[i--] = '0';
  ++prefix[i];
}

// The number of a numbered line whose numbers have width digits; false if
// the line does not start with width digits and a blank.
inline bool NumberOf(std::string_view numbered_line, std::size_t width, std::uint64_t& number) {
  if (numbered_line.size() <= width || numbered_line[width] != ' ') return false;
  number = 0;
  for (std::size_t i = 0; i < width; ++i) {
    const char digit = numbered_line[i];
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + static_cast<std::uint64_t>(digit - '0');
  }
  return true;
}

// The width of a master's numbers, told by its first line: nineteen when
// its first nineteen bytes are digits and the twentieth is a blank, ten when
// its first ten are and the eleventh is, else five. A narrower line never
// looks like a wider one: the byte after its digits is the blank. At most
// kWidestKeyStart bytes of the line are looked at.
inline std::size_t NumberWidthOf(std::string_view first_line) {
  std::uint64_t number = 0;
  if (NumberOf(first_line, kWidestNumberWidth, number)) return kWidestNumberWidth;
  return NumberOf(first_line, kWideNumberWidth, number) ? kWideNumberWidth : kNumberWidth;
}

}  // namespace zelmsort
