#include "zelmsort/sort_order.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text/line.h"
#include "text/unicode_fold.h"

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

// The order by key of two ASCII keys that are equal before
// first_difference and differ there.
int CompareAsciiKeys(std::string_view a, std::string_view b, std::size_t first_difference) {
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

constexpr std::size_t kPrefixBytes = kWordBytes;
constexpr std::uint64_t kEachByte = 0x0101010101010101;

// The order of two folded keys, whose folded bytes before from are equal.
// A word may reach past the end of one key: its padding is zero, below any
// byte of the other, which is the shorter-first rule.
int CompareFoldedKeys(const Ordering& order, const SortLine& a, const SortLine& b,
                      std::size_t from) {
  const std::size_t size_a = FoldedKeySize(order, a);
  const std::size_t size_b = FoldedKeySize(order, b);
  const std::size_t common = std::min(size_a, size_b);
  for (std::size_t i = from; i < common; i += kPrefixBytes) {
    const std::uint64_t x = FoldedKeyWord(order, a, i);
    const std::uint64_t y = FoldedKeyWord(order, b, i);
    if (x != y) return x < y ? -1 : 1;
  }
  return CompareSizes(size_a, size_b);
}

// Where two different keys that both fold on the fly begin to fold apart
// at the earliest: before it they are the same bytes, folded alike.
std::size_t FoldsAlikeUpTo(const SortLine& a, std::string_view key_a, const SortLine& b,
                           std::string_view key_b) {
  const std::size_t common = std::min(key_a.size(), key_b.size());
  std::size_t alike = FirstDifference(Bytes(key_a), Bytes(key_b), 0, common);
  if (a.fold != b.fold) {
    // Folded two ways: only the ASCII bytes before the first high one.
    return std::min(alike, FirstHighByte(key_a.substr(0, alike)));
  }
  // A letter whose bytes differ folds apart from its first byte on. (Where
  // one key ends, both are at the start of a letter.)
  if (a.fold == KeyFold::kUtf8 && alike < common) {
    while (alike > 0 && (static_cast<unsigned char>(key_a[alike]) & 0xC0) == 0x80) --alike;
  }
  return alike;
}

// The order by folded key, then key, of two ASCII keys.
int CompareAsciiKeys(std::string_view key_a, std::string_view key_b) {
  const std::size_t common = std::min(key_a.size(), key_b.size());
  // The prefixes only say the first bytes fold equally: raw they may differ.
  const std::size_t first_difference = FirstDifference(Bytes(key_a), Bytes(key_b), 0, common);
  if (first_difference < common) return CompareAsciiKeys(key_a, key_b, first_difference);
  // One key begins the other, folded too: the shorter goes first.
  return CompareSizes(key_a.size(), key_b.size());
}

}  // namespace

std::size_t FirstHighByte(std::string_view key) {
  const char* bytes = key.data();
  const std::size_t size = key.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: the top bit of every byte in one mask.
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    if (const int high = _mm_movemask_epi8(block)) {
      return i + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(high)));
    }
  }
#endif
  auto first_in = [](std::uint64_t high) {
    if constexpr (std::endian::native == std::endian::little) {
      return static_cast<std::size_t>(std::countr_zero(high)) / 8;
    } else {
      return static_cast<std::size_t>(std::countl_zero(high)) / 8;
    }
  };
  constexpr std::uint64_t kHigh = 0x80 * kEachByte;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    if (const std::uint64_t high = word & kHigh) return i + first_in(high);
  }
  if (i == size) return size;
  if (size >= 8) {
    // The last bytes, in the word that ends the key; the ones before i are
    // known to be low, so a high bit found is at i or beyond.
    std::uint64_t word;
    std::memcpy(&word, bytes + size - 8, 8);
    if (const std::uint64_t high = word & kHigh) return size - 8 + first_in(high);
    return size;
  }
  while (i < size && static_cast<unsigned char>(bytes[i]) < 0x80) ++i;
  return i;
}

bool FoldKeyAhead(std::string_view key, std::string& folded) {
  if (FirstHighByte(key) == key.size()) return false;
  text::FoldLineKey(key, folded);
  return true;
}

std::uint64_t FoldedWordInPlace(std::string_view key, KeyFold fold, std::size_t from,
                                std::size_t count) {
  char folded[kPrefixBytes];
  text::FoldInPlace(
      key, fold == KeyFold::kUtf8 ? text::FoldShape::kUtf8InPlace : text::FoldShape::kByTable, from,
      count, folded);
  return LoadWord(reinterpret_cast<const unsigned char*>(folded), count);
}

std::uint64_t OrderPrefix(const Ordering& order, const SortLine& line) {
  if (order == SortOrder::kByText) return FoldedKeyWord(order, line, 0);
  return LoadWord(Bytes(line.line), std::min(kPrefixBytes, line.line.size()));
}

int CompareTiedLines(const Ordering& order, const SortLine& a, const SortLine& b) {
  if (order == SortOrder::kByNumber) return CompareBytesFrom(a.line, b.line, kPrefixBytes);
  const std::string_view key_a = KeyOf(a.line, order);
  const std::string_view key_b = KeyOf(b.line, order);
  if (key_a == key_b) {
    // Exact twins, the usual tie: they fold alike.
  } else if (a.folded.empty() && b.folded.empty()) {
    if (a.fold == KeyFold::kAscii && b.fold == KeyFold::kAscii) {
      if (int result = CompareAsciiKeys(key_a, key_b)) return result;
    } else {
      // Folded on the fly, from where they may begin to fold apart.
      if (int result = CompareFoldedKeys(order, a, b, FoldsAlikeUpTo(a, key_a, b, key_b))) {
        return result;
      }
      if (int result = CompareBytesFrom(key_a, key_b, 0)) return result;
    }
  } else {
    // Both folded ahead, the usual case of the two: plain bytes to compare.
    if (int result = !a.folded.empty() && !b.folded.empty()
                         ? CompareBytesFrom(a.folded, b.folded, 0)
                         : CompareFoldedKeys(order, a, b, 0)) {
      return result;
    }
    if (int result = CompareBytesFrom(key_a, key_b, 0)) return result;
  }
  // Equal keys: what stands before them (the number) decides.
  return CompareBytesFrom(a.line.substr(0, a.line.size() - key_a.size()),
                          b.line.substr(0, b.line.size() - key_b.size()), 0);
}

}  // namespace zelmsort
