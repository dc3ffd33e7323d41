// A line of a text file and the operations on it. A line is any run of bytes
// its line rule lets it hold (text/line_rule.h); NUL and bytes 0x80 to 0xFF
// are ordinary data by either rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// A reusable byte buffer for one line; it keeps its capacity between lines,
// so a pass that reuses it allocates only when a longer line comes along.
using Line = std::string;

// The case folding of every byte: a to z and eight code-page-437 letters
// are raised to their capitals, every other byte stays as it is.
inline constexpr std::array<unsigned char, 256> kFoldTable = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<unsigned char>(i);
  for (std::size_t c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 0x20);
  table[0x84] = 0x8E;  // a umlaut
  table[0x81] = 0x9A;  // u umlaut
  table[0x94] = 0x99;  // o umlaut
  table[0x86] = 0x8F;  // a ring
  table[0x91] = 0x92;  // ae
  table[0x82] = 0x90;  // e acute
  table[0xA4] = 0xA5;  // n tilde
  table[0x87] = 0x80;  // c cedilla
  return table;
}();

inline unsigned char FoldByte(unsigned char byte) { return kFoldTable[byte]; }

// a to z raised in eight bytes at once: a byte is a to z exactly when adding
// 0x80 - 'a' sets its top bit and adding 0x80 - 'z' - 1 does not, and its
// 0x20 bit is then cleared. Right for every byte below 0x80, and for those
// below the first byte of 0x80 or above: a carry only runs towards the
// higher bytes.
inline std::uint64_t RaiseAsciiWord(std::uint64_t bytes) {
  constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
  const std::uint64_t from_a = bytes + (0x80 - 'a') * kEveryByte;
  const std::uint64_t past_z = bytes + (0x80 - 'z' - 1) * kEveryByte;
  return bytes ^ (((from_a & ~past_z) & (0x80 * kEveryByte)) >> 2);
}

}  // namespace text
