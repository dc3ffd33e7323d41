// The two orders zelmsort sorts in, compared through 8-byte prefixes that
// decide most comparisons without touching the line data.
//
// By text the order is (folded key, key, whole line), with the fold of the
// duplicate deletion, text::FoldLineKey: a key that holds a byte of 0x80 or
// above and is well-formed UTF-8 folds by Unicode simple case folding (then
// a to z raised); any other key folds byte by byte by the code-page-437
// table. ASCII, which both folds only raise from a to z, is folded on the
// fly, eight bytes at a time. So is a key whose fold keeps every byte in its
// place (most keys with a high byte: their letters fold to as many bytes),
// only where a comparison looks. Any other key with a high byte is folded
// at most once per line, before it is compared, and the folded bytes kept
// beside the line.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "text/line.h"
#include "zelmsort/sort_program.h"

namespace zelmsort {

// An order as one sort applies it: which of the two, and where the key of
// the lines starts, after the number of the master's width and its blank.
// From a SortOrder alone it is the order of a five-digit master.
struct Ordering {
  SortOrder by = SortOrder::kByText;
  std::size_t key_start = kKeyStart;

  Ordering() = default;
  Ordering(SortOrder order, std::size_t start = kKeyStart)  // NOLINT: a five-digit order
      : by(order), key_start(start) {}
  friend bool operator==(const Ordering& a, SortOrder b) { return a.by == b; }
};

inline std::string_view KeyOf(std::string_view numbered_line, const Ordering& order) {
  return numbered_line.substr(std::min(order.key_start, numbered_line.size()));
}

// The value of the eight decimal digits at bytes; false if any is none.
// Eight at once, in the word's bytes: it runs once a line by number.
inline bool EightDigits(const char* bytes, std::uint64_t& value) {
  if constexpr (std::endian::native != std::endian::little) {
    value = 0;
    for (int i = 0; i < 8; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return false;
      value = value * 10 + static_cast<std::uint64_t>(bytes[i] - '0');
    }
    return true;
  }
  std::uint64_t word;
  std::memcpy(&word, bytes, 8);
  constexpr std::uint64_t kNibbles = 0x0F0F0F0F0F0F0F0F;
  // Each byte 0x30 to 0x39: its high nibble 3, its low one no carry past 9.
  if ((word & ~kNibbles) != 0x3030303030303030 ||
      (((word & kNibbles) + 0x0606060606060606) & 0x1010101010101010) != 0) {
    return false;
  }
  // The first digit the lowest byte: pairs, then fours, then all eight.
  std::uint64_t digits = word & kNibbles;
  digits = (digits * 10 + (digits >> 8)) & 0x00FF00FF00FF00FF;
  digits = (digits * 100 + (digits >> 16)) & 0x0000FFFF0000FFFF;
  value = (digits * 10000 + (digits >> 32)) & 0xFFFFFFFF;
  return true;
}

// The number a numbered line starts with, if it has one of the order's
// width followed by the blank.
inline bool NumberOfLine(const Ordering& order, std::string_view line, std::uint64_t& number) {
  const std::size_t width = NumberWidthOfKey(order.key_start);
  // A ten-digit number: its first eight at once, then two.
  if (width == kWideNumberWidth && line.size() > width && line[width] == ' ') {
    std::uint64_t high;
    const auto digit = [&](std::size_t at) { return static_cast<unsigned char>(line[at] - '0'); };
    if (!EightDigits(line.data(), high) || digit(8) > 9 || digit(9) > 9) return false;
    number = high * 100 + digit(8) * 10u + digit(9);
    return true;
  }
  return NumberOf(line, width, number);
}

// How a key that is not folded ahead folds on the fly, each of its folded
// bytes where its own byte stands.
enum class KeyFold : std::uint8_t {
  kAscii,    // no byte of 0x80 or above: a to z raised
  kUtf8,     // UTF-8 whose letters fold to as many bytes (text::FoldShape::kUtf8InPlace)
  kByTable,  // byte by byte by the code-page-437 table (text::FoldShape::kByTable)
};

// A line as the orders see it.
struct SortLine {
  std::string_view line;
  // Its key folded ahead, if it holds a high byte (and so never folds to
  // nothing); empty for a key that folds on the fly, as fold says.
  std::string_view folded = {};
  KeyFold fold = KeyFold::kAscii;
};

// Where the first byte of 0x80 or above stands in key; key.size() if none.
std::size_t FirstHighByte(std::string_view key);

// Folds key into folded and returns true if it holds a byte of 0x80 or
// above; returns false, folded untouched, for a pure ASCII key.
bool FoldKeyAhead(std::string_view key, std::string& folded);

// The first 8 bytes that the order looks at (the folded key, or the whole
// line), big-endian and zero padded: comparing two prefixes as numbers
// gives the order of those bytes.
std::uint64_t OrderPrefix(const Ordering& order, const SortLine& line);

// A prefix holds 8 bytes, big-endian and zero padded.
inline constexpr std::size_t kWordBytes = 8;

// count (at most 8) bytes as a prefix word.
inline std::uint64_t LoadWord(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  if (count == kWordBytes) {
    std::memcpy(&word, bytes, kWordBytes);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  for (std::size_t i = 0; i < count; ++i) word = (word << 8) | bytes[i];
  return count == 0 ? 0 : word << (8 * (kWordBytes - count));
}

// The count bytes from from on of a key that folds on the fly by fold, a
// high byte among them, folded as a prefix word.
std::uint64_t FoldedWordInPlace(std::string_view key, KeyFold fold, std::size_t from,
                                std::size_t count);

// The folded bytes from..from+7 of the line's key in the form of a prefix:
// for keys whose folded bytes before from are equal, comparing these words
// never contradicts the order (a key that ends early pads with zeros and
// sorts first anyway), it only leaves more ties.
inline std::uint64_t FoldedKeyWord(const Ordering& order, const SortLine& line, std::size_t from) {
  const bool ahead = !line.folded.empty();
  const std::string_view bytes = ahead ? line.folded : KeyOf(line.line, order);
  if (from >= bytes.size()) return 0;
  const std::size_t count = std::min(kWordBytes, bytes.size() - from);
  const std::uint64_t word =
      LoadWord(reinterpret_cast<const unsigned char*>(bytes.data()) + from, count);
  if (ahead) return word;
  // Bytes below 0x80 fold alike by every fold: only a to z are raised.
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  if (line.fold != KeyFold::kAscii && (word & kHighBits) != 0) {
    return FoldedWordInPlace(bytes, line.fold, from, count);
  }
  return text::RaiseAsciiWord(word);
}

// How many bytes the line's folded key has.
inline std::size_t FoldedKeySize(const Ordering& order, const SortLine& line) {
  return line.folded.empty() ? KeyOf(line.line, order).size() : line.folded.size();
}

// Compares two lines whose prefixes are equal: < 0, 0 or > 0.
int CompareTiedLines(const Ordering& order, const SortLine& a, const SortLine& b);

// Compares two lines given with their prefixes: < 0, 0 or > 0.
inline int CompareLines(const Ordering& order, const SortLine& a, std::uint64_t prefix_a,
                        const SortLine& b, std::uint64_t prefix_b) {
  if (prefix_a != prefix_b) return prefix_a < prefix_b ? -1 : 1;
  return CompareTiedLines(order, a, b);
}

}  // namespace zelmsort
