#include "text/unicode_fold.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/utf8.h"
#include "text/line.h"
#include "text/unicode_fold_table.inc"

namespace text {
namespace {

using Byte = unsigned char;

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr std::uint64_t kEveryByte = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x80 * kEveryByte;

std::uint64_t Load8(const char* p) {
  std::uint64_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return bytes;
}

void Store8(char* p, std::uint64_t bytes) { std::memcpy(p, &bytes, sizeof bytes); }

constexpr Byte RaiseAscii(Byte c) {
  return static_cast<unsigned>(c - 'a') < 26u ? static_cast<Byte>(c - 0x20) : c;
}

// On ASCII the code-page-437 table raises a to z and nothing else, so an
// ASCII run folds the same whichever way its line is folded in the end.
static_assert([] {
  for (std::size_t c = 0; c < 0x80; ++c) {
    if (kFoldTable[c] != RaiseAscii(static_cast<Byte>(c))) return false;
  }
  return true;
}());

// The length of the run of ASCII bytes that starts text.
std::size_t AsciiRunLength(const char* text, std::size_t size) {
  std::size_t i = 0;
  while (i + 8 <= size && (Load8(text + i) & kHighBits) == 0) i += 8;
  while (i < size && static_cast<Byte>(text[i]) < 0x80) ++i;
  return i;
}

// Copies the run of ASCII bytes that starts text to out, raised; returns its
// length.
std::size_t RaiseAsciiRun(const char* text, std::size_t size, char* out) {
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const std::uint64_t bytes = Load8(text + i);
    if (bytes & kHighBits) break;
    Store8(out + i, RaiseAsciiWord(bytes));
  }
  for (; i < size && static_cast<Byte>(text[i]) < 0x80; ++i) {
    out[i] = static_cast<char>(RaiseAscii(static_cast<Byte>(text[i])));
  }
  return i;
}

bool IsContinuation(Byte b) { return platform::IsUtf8Continuation(b); }

// Decodes the sequence at p, whose lead byte is 0x80 or above and which has
// left bytes to the end of the line: its length, or 0 when it is ill-formed.
int Decode(const Byte* p, std::size_t left, char32_t& c) {
  switch (platform::Utf8SequenceLength(p, left)) {
    case 2:
      c = static_cast<char32_t>(p[0] & 0x1F) << 6 | (p[1] & 0x3F);
      return 2;
    case 3:
      c = static_cast<char32_t>(p[0] & 0x0F) << 12 | static_cast<char32_t>(p[1] & 0x3F) << 6 |
          (p[2] & 0x3F);
      return 3;
    case 4:
      c = static_cast<char32_t>(p[0] & 0x07) << 18 | static_cast<char32_t>(p[1] & 0x3F) << 12 |
          static_cast<char32_t>(p[2] & 0x3F) << 6 | (p[3] & 0x3F);
      return 4;
    default:
      return 0;
  }
}

// Writes c, which is 0x80 or above, as UTF-8; returns the end of it.
constexpr char* Encode(char32_t c, char* out) {
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return out + 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return out + 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return out + 4;
}

// c is a code point (at most U+10FFFF).
constexpr char32_t FoldCodePoint(char32_t c) {
  const std::int32_t delta =
      fold_table::kFoldDelta[fold_table::kFoldPageOf[c >> fold_table::kPageBits]][c & 0xFF];
  return static_cast<char32_t>(static_cast<std::int32_t>(c) + delta);
}

// Room beyond the folded bytes for the whole words FoldUtf8Run stores.
constexpr std::size_t kFoldSlack = 8;

// The fold of every two-byte code point (U+0080 to U+07FF), ready to store:
// its folded UTF-8 bytes from the low byte up, and their count in the top
// byte. Two-byte letters (Latin, Greek, Cyrillic, Armenian) are most of the
// letters outside ASCII; this spares each a table walk and an encoding.
constexpr std::array<std::uint32_t, 0x800> kTwoByteFolds = [] {
  std::array<std::uint32_t, 0x800> folds{};
  for (char32_t c = 0x80; c < 0x800; ++c) {
    const char32_t folded = FoldCodePoint(c);
    char bytes[4] = {};
    std::uint32_t length = 1;
    if (folded < 0x80) {
      bytes[0] = static_cast<char>(RaiseAscii(static_cast<Byte>(folded)));
    } else {
      length = static_cast<std::uint32_t>(Encode(folded, bytes) - bytes);
    }
    std::uint32_t entry = 0;
    for (std::uint32_t i = length; i-- > 0;) entry = entry << 8 | static_cast<Byte>(bytes[i]);
    folds[c] = entry | length << 24;
  }
  return folds;
}();

// The entry of the two-byte code point at p.
std::uint32_t TwoByteFold(const Byte* p) {
  return kTwoByteFolds[static_cast<std::size_t>(p[0] & 0x1F) << 6 | (p[1] & 0x3F)];
}

// Folds well-formed UTF-8 into out, which has room for MostFoldedSize of
// the bytes of text and eight more: whole words are stored at a time, the
// bytes past the ones that count overwritten by what follows. Returns the
// end of the folded bytes, or null at an ill-formed sequence.
char* FoldUtf8Run(const char* text, std::size_t size, char* out) {
  static_assert(std::endian::native == std::endian::little ||
                std::endian::native == std::endian::big);
  const Byte* p = reinterpret_cast<const Byte*>(text);
  const Byte* const end = p + size;
  while (p != end) {
    if (*p < 0x80) {
      // The ASCII bytes up to the next high byte, eight at a time: raising
      // them all is right for those below the first high byte, since a carry
      // only ever runs towards the higher ones.
      if (end - p >= 8 && std::endian::native == std::endian::little) {
        const std::uint64_t bytes = Load8(reinterpret_cast<const char*>(p));
        const std::uint64_t high = bytes & kHighBits;
        Store8(out, RaiseAsciiWord(bytes));
        const std::size_t ascii =
            high == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(high)) / 8;
        p += ascii;
        out += ascii;
        continue;
      }
      *out++ = static_cast<char>(RaiseAscii(*p++));
      continue;
    }
    if (*p >= 0xC2 && *p < 0xE0 && end - p >= 2 && IsContinuation(p[1])) {
      const std::uint32_t entry = TwoByteFold(p);
      if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &entry, 3);
      } else {
        for (int i = 0; i < 3; ++i) out[i] = static_cast<char>(entry >> (8 * i));
      }
      out += entry >> 24;
      p += 2;
      continue;
    }
    char32_t c;
    const int length = Decode(p, static_cast<std::size_t>(end - p), c);
    if (length == 0) return nullptr;
    p += length;
    c = FoldCodePoint(c);
    if (c < 0x80) {
      *out++ = static_cast<char>(RaiseAscii(static_cast<Byte>(c)));
    } else {
      out = Encode(c, out);
    }
  }
  return out;
}

void FoldByTableFrom(std::string_view text, std::size_t first, std::string& folded) {
  folded.resize(text.size());
  // Through plain pointers: a store through folded[i] might, for all the
  // compiler knows, change folded itself, and it would reload it every byte.
  const Byte* const in = reinterpret_cast<const Byte*>(text.data());
  char* const out = folded.data();
  for (std::size_t i = first; i < text.size(); ++i) out[i] = static_cast<char>(kFoldTable[in[i]]);
}

}  // namespace

std::string_view UnicodeVersion() { return fold_table::kUnicodeVersion; }

bool IsWellFormedUtf8(std::string_view text) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (true) {
    i += AsciiRunLength(data + i, size - i);
    if (i == size) return true;
    char32_t c;
    const int length = Decode(reinterpret_cast<const Byte*>(data + i), size - i, c);
    if (length == 0) return false;
    i += static_cast<std::size_t>(length);
  }
}

char32_t SimpleFold(char32_t c) { return c > kLastCodePoint ? c : FoldCodePoint(c); }

void FoldUtf8Line(std::string_view text, std::string& folded) {
  folded.resize(MostFoldedSize(text.size()) + kFoldSlack);
  char* const end = FoldUtf8Run(text.data(), text.size(), folded.data());
  if (end == nullptr) {
    FoldByTableFrom(text, 0, folded);
    return;
  }
  folded.resize(static_cast<std::size_t>(end - folded.data()));
}

void FoldLineKey(std::string_view text, std::string& folded) {
  const std::size_t size = text.size();
  folded.resize(size);
  const std::size_t ascii = RaiseAsciiRun(text.data(), size, folded.data());
  if (ascii == size) return;

  // A high byte: the rest of the line decides. A code-page-437 line is
  // mostly given away by its first high byte already. Otherwise the line is
  // folded as UTF-8 on the chance that it is; an ill-formed sequence anywhere
  // sends the whole line back to the table from its first high byte on.
  char32_t first;
  if (Decode(reinterpret_cast<const Byte*>(text.data() + ascii), size - ascii, first) == 0) {
    FoldByTableFrom(text, ascii, folded);
    return;
  }
  folded.resize(ascii + MostFoldedSize(size - ascii) + kFoldSlack);
  char* const end = FoldUtf8Run(text.data() + ascii, size - ascii, folded.data() + ascii);
  if (end == nullptr) {
    FoldByTableFrom(text, ascii, folded);
    return;
  }
  folded.resize(static_cast<std::size_t>(end - folded.data()));
}

namespace {

// FoldShapeOf from i on, i at the start of a letter, a letter at a time.
FoldShape FoldShapeFrom(const Byte* p, std::size_t size, std::size_t i, bool in_place) {
  while (i < size) {
    if (p[i] < 0x80) {
      // On to the next high byte, eight bytes at a time.
      if (size - i >= 8) {
        const std::uint64_t high = Load8(reinterpret_cast<const char*>(p + i)) & kHighBits;
        if constexpr (std::endian::native == std::endian::little) {
          i += high == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(high)) / 8;
        } else {
          i += high == 0 ? 8 : static_cast<std::size_t>(std::countl_zero(high)) / 8;
        }
      } else {
        ++i;
      }
      continue;
    }
    if (p[i] >= 0xC2 && p[i] < 0xE0 && size - i >= 2 && IsContinuation(p[i + 1])) {
      // The two-byte letters, most of those outside ASCII, by their table.
      in_place = in_place && TwoByteFold(p + i) >> 24 == 2;
      i += 2;
      continue;
    }
    char32_t c;
    const int length = Decode(p + i, size - i, c);
    if (length == 0) return FoldShape::kByTable;
    if (in_place) {
      const char32_t folded = FoldCodePoint(c);
      char bytes[4];
      in_place = folded >= 0x80 && Encode(folded, bytes) - bytes == length;
    }
    i += static_cast<std::size_t>(length);
  }
  return in_place ? FoldShape::kUtf8InPlace : FoldShape::kUtf8;
}

}  // namespace

namespace {

// The folded bytes of the letter that starts at in[at], which has a lead
// byte of 0xC0 or above, into folded; returns how many (its own).
std::size_t FoldLetter(const Byte* in, std::size_t size, std::size_t at, char* folded) {
  if (in[at] < 0xE0) {
    const std::uint32_t entry = TwoByteFold(in + at);
    folded[0] = static_cast<char>(entry);
    folded[1] = static_cast<char>(entry >> 8);
    return 2;
  }
  char32_t c;
  const int length = Decode(in + at, size - at, c);
  Encode(FoldCodePoint(c), folded);
  return static_cast<std::size_t>(length);
}

// FoldInPlace of at most eight bytes of well-formed UTF-8 that folds in
// place: the ASCII among them raised eight at a time, then the folds of
// the letters they hold bytes of put in their places.
void FoldFewInPlace(const Byte* in, std::size_t size, std::size_t from, std::size_t count,
                    char* out) {
  std::uint64_t word = 0;
  if (count == 8) {
    std::memcpy(&word, in + from, 8);
  } else {
    Byte few[8] = {};
    for (std::size_t k = 0; k < count; ++k) few[k] = in[from + k];
    std::memcpy(&word, few, 8);
  }
  // Raised without carries between the bytes: only those below 0x80 change.
  const std::uint64_t low = word & ~kHighBits;
  const std::uint64_t lowercase = (low + (0x80 - 'a') * kEveryByte) &
                                  ~(low + (0x80 - 'z' - 1) * kEveryByte) & ~word & kHighBits;
  // Room past the eight for the letters begun among them.
  char bytes[8 + 4];
  const std::uint64_t raised = word ^ lowercase >> 2;
  std::memcpy(bytes, &raised, 8);
  // A letter begun before from: the part of its fold from from on.
  if (count > 0 && IsContinuation(in[from])) {
    std::size_t start = from;
    while (IsContinuation(in[start])) --start;
    char folded[4];
    const std::size_t length = FoldLetter(in, size, start, folded);
    std::memcpy(bytes, folded + (from - start), length - (from - start));
  }
  // The letters begun here, found by their lead bytes (the top two bits set).
  if constexpr (std::endian::native == std::endian::little) {
    for (std::uint64_t leads = word & word << 1 & kHighBits; leads != 0; leads &= leads - 1) {
      const auto k = static_cast<std::size_t>(std::countr_zero(leads)) / 8;
      if (in[from + k] < 0xE0) {
        const std::uint32_t entry = TwoByteFold(in + from + k);
        bytes[k] = static_cast<char>(entry);
        bytes[k + 1] = static_cast<char>(entry >> 8);
      } else {
        FoldLetter(in, size, from + k, bytes + k);
      }
    }
  } else {
    for (std::size_t k = 0; k < count; ++k) {
      if (in[from + k] >= 0xC0) FoldLetter(in, size, from + k, bytes + k);
    }
  }
  if (count == 8) {
    std::memcpy(out, bytes, 8);
  } else {
    for (std::size_t k = 0; k < count; ++k) out[k] = bytes[k];
  }
}

}  // namespace

FoldShape FoldShapeOf(std::string_view text, std::size_t first_high) {
  const Byte* const p = reinterpret_cast<const Byte*>(text.data());
  const std::size_t size = text.size();
  bool in_place = true;
  std::size_t i = first_high;
#if defined(__SSE2__)
  // Sixteen bytes at a time while they hold ASCII and two-byte letters
  // only (in most text all there is beyond ASCII): well-formed just when
  // every lead byte is followed by one continuation byte and every
  // continuation byte follows a lead byte. Of those letters only three
  // fold to another length, all with a lead byte of C5 or C8.
  unsigned lead_before = 0;  // the last 16 bytes ended in a lead byte
  const __m128i below_c0 = _mm_set1_epi8(static_cast<char>(0xC0));
  const __m128i above_c1 = _mm_set1_epi8(static_cast<char>(0xC1));
  const __m128i below_e0 = _mm_set1_epi8(static_cast<char>(0xE0));
  const __m128i c5 = _mm_set1_epi8(static_cast<char>(0xC5));
  const __m128i c8 = _mm_set1_epi8(static_cast<char>(0xC8));
  for (; i < size; i += 16) {
    // The last bytes padded with zeros, which read as ASCII.
    alignas(16) Byte last[16] = {};
    const Byte* const bytes = size - i >= 16 ? p + i : last;
    if (bytes == last) std::memcpy(last, p + i, size - i);
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const auto high = static_cast<unsigned>(_mm_movemask_epi8(block));
    // As signed bytes the high ones are the negative ones, in order.
    const auto continuations =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(block, below_c0)));
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpgt_epi8(block, above_c1), _mm_cmplt_epi8(block, below_e0))));
    if ((high & ~(continuations | leads)) != 0) break;
    if (continuations != (((leads << 1) | lead_before) & 0xFFFF)) return FoldShape::kByTable;
    if (in_place) {
      unsigned odd = leads & static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
                                 _mm_cmpeq_epi8(block, c5), _mm_cmpeq_epi8(block, c8))));
      for (; odd != 0 && in_place; odd &= odd - 1) {
        const std::size_t at = i + static_cast<std::size_t>(std::countr_zero(odd));
        if (at + 1 < size) in_place = TwoByteFold(p + at) >> 24 == 2;
      }
    }
    lead_before = leads >> 15;
  }
  if (i >= size) {
    // A lead byte last is a letter cut short.
    if (lead_before != 0) return FoldShape::kByTable;
    return in_place ? FoldShape::kUtf8InPlace : FoldShape::kUtf8;
  }
  // The rest a letter at a time, from the lead byte that ended the last 16.
  i -= lead_before;
#endif
  return FoldShapeFrom(p, size, i, in_place);
}

void FoldInPlace(std::string_view text, FoldShape shape, std::size_t from, std::size_t count,
                 char* out) {
  const Byte* const in = reinterpret_cast<const Byte*>(text.data());
  if (shape == FoldShape::kByTable) {
    for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>(kFoldTable[in[from + i]]);
    return;
  }
  if (count <= 8) {
    FoldFewInPlace(in, text.size(), from, count, out);
    return;
  }
  // Folded from the start of the letter that from falls in, a letter at a
  // time, in pieces of at most 32 bytes; of each piece the bytes from on
  // are kept.
  std::size_t at = from;
  while (at > 0 && IsContinuation(in[at])) --at;
  const std::size_t to = from + count;
  char piece[32 + 4];
  while (at < to) {
    const std::size_t piece_start = at;
    const std::size_t piece_end = std::min(to, at + 32);
    char* folded = piece;
    while (at < piece_end) {
      const Byte byte = in[at];
      if (byte < 0x80) {
        *folded++ = static_cast<char>(RaiseAscii(byte));
        ++at;
      } else if (byte < 0xE0) {
        const std::uint32_t entry = TwoByteFold(in + at);
        folded[0] = static_cast<char>(entry);
        folded[1] = static_cast<char>(entry >> 8);
        folded += 2;
        at += 2;
      } else {
        char32_t c;
        at += static_cast<std::size_t>(Decode(in + at, text.size() - at, c));
        folded = Encode(FoldCodePoint(c), folded);
      }
    }
    // The piece holds the folds of its bytes piece_start..at-1, in place.
    const std::size_t keep_from = std::max(from, piece_start);
    const std::size_t keep_to = std::min(to, at);
    std::memcpy(out + (keep_from - from), piece + (keep_from - piece_start), keep_to - keep_from);
  }
}

bool FoldsDifferBeforeHighBytes(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  std::size_t i = 0;
  // A word at a time while neither word holds a high byte.
  for (; i + 8 <= common; i += 8) {
    const std::uint64_t x = Load8(a.data() + i), y = Load8(b.data() + i);
    if ((x | y) & kHighBits) break;
    if (RaiseAsciiWord(x) != RaiseAsciiWord(y)) return true;
  }
  for (; i < common; ++i) {
    const auto x = static_cast<Byte>(a[i]), y = static_cast<Byte>(b[i]);
    if ((x | y) >= 0x80) return false;
    if (RaiseAscii(x) != RaiseAscii(y)) return true;
  }
  // The shorter one is all ASCII, its fold as long as itself; the longer
  // one's fold goes on beyond that.
  return a.size() != b.size();
}

}  // namespace text
