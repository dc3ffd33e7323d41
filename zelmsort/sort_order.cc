#include "zelmsort/sort_order.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "text/line.h"

namespace zelmsort {

namespace {

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

int CompareSizes(std::size_t a, std::size_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Byte-wise from position start on; the bytes before it are known equal.
int CompareBytesFrom(std::string_view a, std::string_view b, std::size_t start) {
  const std::size_t common = std::min(a.size(), b.size());
  if (start < common) {
    if (int result = std::memcmp(a.data() + start, b.data() + start, common - start)) {
      return result;
    }
  }
  return CompareSizes(a.size(), b.size());
}

// The first position from start on where a and b differ, or common.
std::size_t FirstDifference(const unsigned char* a, const unsigned char* b, std::size_t start,
                            std::size_t common) {
  std::size_t i = start;
  for (; i + 8 <= common; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      const std::uint64_t diff = x ^ y;
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(diff)) / 8;
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(diff)) / 8;
      }
    }
  }
  while (i < common && a[i] == b[i]) ++i;
  return i;
}

// The order by key of two keys that are equal before first_difference and
// differ there.
int CompareKeys(std::string_view a, std::string_view b, std::size_t first_difference) {
  const std::size_t common = std::min(a.size(), b.size());
  const unsigned char* pa = Bytes(a);
  const unsigned char* pb = Bytes(b);
  // Bytes that are equal fold equally, so folding only starts to matter
  // at the first raw difference.
  for (std::size_t i = first_difference; i < common;) {
    const unsigned char fa = text::kFoldTable[pa[i]];
    const unsigned char fb = text::kFoldTable[pb[i]];
    if (fa != fb) return fa < fb ? -1 : 1;
    i = FirstDifference(pa, pb, i + 1, common);
  }
  if (a.size() != b.size()) return CompareSizes(a.size(), b.size());
  // Equal folded: the first raw difference decides.
  return pa[first_difference] < pb[first_difference] ? -1 : 1;
}

// Equal prefixes mean equal first 8 bytes (of the shorter text, all of
// it): a tie is decided from there on.
constexpr std::size_t kPrefixBytes = 8;

// count (at most 8) bytes, big-endian and zero padded.
std::uint64_t LoadWord(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  if (count == kPrefixBytes) {
    std::memcpy(&word, bytes, kPrefixBytes);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }
  for (std::size_t i = 0; i < count; ++i) word = (word << 8) | bytes[i];
  return count == 0 ? 0 : word << (8 * (kPrefixBytes - count));
}

constexpr std::uint64_t kEachByte = 0x0101010101010101;

// Folds the eight bytes of a word. Plain ASCII, by far the common case, is
// folded all at once: a high bit marks every byte from a to z, and 0x20 is
// taken off those. Bytes from 0x80 on go through the table.
std::uint64_t FoldWord(std::uint64_t word) {
  if ((word & (0x80 * kEachByte)) == 0) {
    const std::uint64_t from_a = word + (0x80 - 'a') * kEachByte;
    const std::uint64_t beyond_z = word + (0x80 - 'z' - 1) * kEachByte;
    const std::uint64_t lower = from_a & ~beyond_z & (0x80 * kEachByte);
    return word - (lower >> 2);
  }
  std::uint64_t folded = 0;
  for (int shift = 56; shift >= 0; shift -= 8) {
    folded = (folded << 8) | text::kFoldTable[(word >> shift) & 0xFF];
  }
  return folded;
}

}  // namespace

std::uint64_t FoldedKeyWord(std::string_view key, std::size_t from) {
  if (from >= key.size()) return 0;
  return FoldWord(LoadWord(Bytes(key) + from, std::min(kPrefixBytes, key.size() - from)));
}

std::uint64_t OrderPrefix(text::SortOrder order, std::string_view line) {
  if (order == text::SortOrder::kByText) return FoldedKeyWord(text::KeyOf(line), 0);
  return LoadWord(Bytes(line), std::min(kPrefixBytes, line.size()));
}

int CompareTiedLines(text::SortOrder order, std::string_view a, std::string_view b) {
  if (order == text::SortOrder::kByNumber) return CompareBytesFrom(a, b, kPrefixBytes);
  const std::string_view key_a = text::KeyOf(a);
  const std::string_view key_b = text::KeyOf(b);
  const std::size_t common = std::min(key_a.size(), key_b.size());
  // The prefixes only say the first bytes fold equally: raw they may differ.
  const std::size_t first_difference = FirstDifference(Bytes(key_a), Bytes(key_b), 0, common);
  if (first_difference < common) return CompareKeys(key_a, key_b, first_difference);
  // One key begins the other, folded too: the shorter goes first.
  if (key_a.size() != key_b.size()) return CompareSizes(key_a.size(), key_b.size());
  // Equal keys: what stands before them (the number) decides.
  return CompareBytesFrom(a.substr(0, a.size() - key_a.size()),
                          b.substr(0, b.size() - key_b.size()), 0);
}

}  // namespace zelmsort
