// The two orders zelmsort sorts in, compared through 8-byte prefixes that decide most
// comparisons without touching the line data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/sort_program.h"

namespace zelmsort {

// The first 8 bytes that the order looks at (the folded key, or the whole
// line), big-endian and zero padded: comparing two prefixes as numbers
// gives the order of those bytes.
std::uint64_t OrderPrefix(text::SortOrder order, std::string_view line);

// The folded bytes from..from+7 of key in the form of a prefix: for keys
// whose folded bytes before from are equal, comparing these words never
// contradicts the order (a key that ends early pads with zeros and sorts
// first anyway), it only leaves more ties.
std::uint64_t FoldedKeyWord(std::string_view key, std::size_t from);

// Compares two lines whose prefixes are equal: < 0, 0 or > 0.
int CompareTiedLines(text::SortOrder order, std::string_view a, std::string_view b);

// Compares two lines given with their prefixes: < 0, 0 or > 0.
inline int CompareLines(text::SortOrder order, std::string_view a, std::uint64_t prefix_a,
                        std::string_view b, std::uint64_t prefix_b) {
  if (prefix_a != prefix_b) return prefix_a < prefix_b ? -1 : 1;
  return CompareTiedLines(order, a, b);
}

}  // namespace zelmsort
