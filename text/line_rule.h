// Where a line of a text file ends, by one of two rules, and how a line is
// written by it. Every reader and writer of lines goes through here: no
// other code names the line-end bytes.
//
//   kDos    CR LF or a lone CR ends a line, LF is data, the first Ctrl-Z
//           ends the file; lines are written with CR LF.
//   kLinux  LF ends a line, a CR right before the LF belongs to the line
//           end, a lone CR and Ctrl-Z are data; lines are written with LF.
//
// By both rules a last line without a line end counts if it is not empty.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace text {

enum class LineRule { kDos, kLinux };

// Of the bytes just read, how many are text, and whether the file's text
// ends with them (by kDos at its first Ctrl-Z: nothing after it counts).
struct TextPart {
  std::size_t size = 0;
  bool ends = false;
};

TextPart TextPartOf(LineRule rule, const char* data, std::size_t size);

enum class Scanned {
  kLine,  // a whole line, the last one of the text included
  kMore,  // the line goes on past the bytes at hand
  kNone,  // the text has ended: no line is left
};

struct LineScan {
  Scanned what = Scanned::kNone;
  std::size_t length = 0;    // kLine, kMore: bytes of the line, its end left out
  std::size_t consumed = 0;  // kLine: up to the next line; kMore: the bytes
                             // surely the line's, the rest must be scanned
                             // again with the bytes that follow them
};

// Scans text (no byte of it past the text's end) for the end of the line
// it starts with; ends says that no text follows it. For kMore, the bytes
// from consumed on are at most one: a CR whose meaning the next byte
// decides.
LineScan ScanLine(LineRule rule, std::string_view text, bool ends);

// What line is written with. By kLinux a line that ends in a CR (only a
// last line without a line end can) takes CR LF: with LF alone it would
// read back without its CR.
inline std::string_view LineEndFor(LineRule rule, std::string_view line) {
  if (rule == LineRule::kDos) return "\r\n";
  return !line.empty() && line.back() == '\r' ? "\r\n" : "\n";
}

// How many bytes line takes written with its line end.
inline std::size_t WrittenSize(LineRule rule, std::string_view line) {
  return line.size() + LineEndFor(rule, line).size();
}

// Writes line and its line end at out, which has room for WrittenSize;
// returns the bytes written.
inline std::size_t PutLine(LineRule rule, std::string_view line, char* out) {
  const std::string_view end = LineEndFor(rule, line);
  if (!line.empty()) std::memcpy(out, line.data(), line.size());
  std::memcpy(out + line.size(), end.data(), end.size());
  return line.size() + end.size();
}

}  // namespace text
