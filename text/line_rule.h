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

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace scan {

inline constexpr char kCarriageReturn = '\r';
inline constexpr char kLineFeed = '\n';
inline constexpr char kEndOfFile = '\x1A';  // Ctrl-Z

inline std::size_t Find(std::string_view text, char byte) {
  const void* at = std::memchr(text.data(), byte, text.size());
  return at == nullptr ? text.size()
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

inline LineScan Line(std::size_t length, std::size_t consumed) {
  return LineScan{Scanned::kLine, length, consumed};
}

inline LineScan More(std::size_t sure) { return LineScan{Scanned::kMore, sure, sure}; }

// The line of text whose first CR is text[cr].
inline LineScan DosAt(std::string_view text, std::size_t cr, bool ends) {
  if (cr + 1 < text.size()) return Line(cr, cr + (text[cr + 1] == kLineFeed ? 2 : 1));
  // A CR last: the line ends there, but an LF after it would belong to it.
  return ends ? Line(cr, cr + 1) : More(cr);
}

// The line of text whose first LF is text[lf].
inline LineScan LinuxAt(std::string_view text, std::size_t lf) {
  return Line(lf > 0 && text[lf - 1] == kCarriageReturn ? lf - 1 : lf, lf + 1);
}

inline LineScan Dos(std::string_view text, bool ends) {
  const std::size_t cr = Find(text, kCarriageReturn);
  if (cr == text.size()) return ends ? Line(text.size(), text.size()) : More(text.size());
  return DosAt(text, cr, ends);
}

inline LineScan Linux(std::string_view text, bool ends) {
  const std::size_t lf = Find(text, kLineFeed);
  if (lf < text.size()) return LinuxAt(text, lf);
  if (ends) return Line(text.size(), text.size());
  // A CR last may be the start of CR LF.
  return More(text.back() == kCarriageReturn ? text.size() - 1 : text.size());
}

}  // namespace scan

// Scans text (no byte of it past the text's end) for the end of the line
// it starts with; ends says that no text follows it. For kMore, the bytes
// from consumed on are at most one: a CR whose meaning the next byte
// decides. Inline: it runs once a line in every pass of both programs.
inline LineScan ScanLine(LineRule rule, std::string_view text, bool ends) {
  if (text.empty()) return ends ? LineScan{} : scan::More(0);
  return rule == LineRule::kDos ? scan::Dos(text, ends) : scan::Linux(text, ends);
}

// Bytes scanned at once for the bytes that may end a line.
inline constexpr std::size_t kEndBlock = 64;

// The bytes of block (kEndBlock of them) that may end a line by rule, the
// CRs by kDos and the LFs by kLinux, as bits: bit i for block[i]. A reader
// finds each line's end among them without a call per line; which of them
// ends a line, and where, EndAt decides.
inline std::uint64_t EndByteBits(LineRule rule, const char* block) {
  const char byte = rule == LineRule::kDos ? scan::kCarriageReturn : scan::kLineFeed;
#if defined(__SSE2__)
  const __m128i wanted = _mm_set1_epi8(byte);
  const auto bits_of = [&](std::size_t at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + at));
    return std::uint64_t{
               static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)))}
           << at;
  };
  return bits_of(0) | bits_of(16) | bits_of(32) | bits_of(48);
#else
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < kEndBlock; ++i) {
    bits |= std::uint64_t{block[i] == byte} << i;
  }
  return bits;
#endif
}

// The line that text starts with, given that text[at] is the first byte of
// it that EndByteBits marks; ends says that no text follows text. As
// ScanLine, with the byte already found.
inline LineScan EndAt(LineRule rule, std::string_view text, std::size_t at, bool ends) {
  return rule == LineRule::kDos ? scan::DosAt(text, at, ends) : scan::LinuxAt(text, at);
}

namespace scan {

// Of 64 bytes, which are the line-end byte and which are 0x80 or above, a
// bit each, the first byte's lowest.
struct Marks {
  std::uint64_t ends = 0;
  std::uint64_t highs = 0;
};

inline Marks MarksOf(const char* bytes, char end_byte) {
  Marks marks;
#if defined(__SSE2__)
  const __m128i ends = _mm_set1_epi8(end_byte);
  const auto* const blocks = reinterpret_cast<const __m128i*>(bytes);
  const __m128i b0 = _mm_loadu_si128(blocks);
  const __m128i b1 = _mm_loadu_si128(blocks + 1);
  const __m128i b2 = _mm_loadu_si128(blocks + 2);
  const __m128i b3 = _mm_loadu_si128(blocks + 3);
  const auto bits = [](__m128i block) {
    return std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(block))};
  };
  marks.ends = bits(_mm_cmpeq_epi8(b0, ends)) | bits(_mm_cmpeq_epi8(b1, ends)) << 16 |
               bits(_mm_cmpeq_epi8(b2, ends)) << 32 | bits(_mm_cmpeq_epi8(b3, ends)) << 48;
  marks.highs = bits(b0) | bits(b1) << 16 | bits(b2) << 32 | bits(b3) << 48;
#else
  for (int i = 0; i < 64; ++i) {
    marks.ends |= std::uint64_t{bytes[i] == end_byte} << i;
    marks.highs |= std::uint64_t{static_cast<unsigned char>(bytes[i]) >= 0x80} << i;
  }
#endif
  return marks;
}

// The bits from bit on of a mark word (bit below 64).
inline std::uint64_t BitsFrom(std::size_t bit) { return ~std::uint64_t{0} << bit; }

// Where the first byte of 0x80 or above stands in bytes from..size-1;
// size if none.
inline std::size_t FirstHighFrom(const char* bytes, std::size_t from, std::size_t size) {
  while (from < size && static_cast<unsigned char>(bytes[from]) < 0x80) ++from;
  return from;
}

}  // namespace scan

namespace scan {

// ForEachWholeLine, the high bytes looked for or not.
template <bool kHighBytes, typename Each>
void EachWholeLine(LineRule rule, std::string_view text, std::size_t from, Each&& each) {
  constexpr std::size_t kNone = ~std::size_t{0};
  const bool dos = rule == LineRule::kDos;
  const char end_byte = dos ? scan::kCarriageReturn : scan::kLineFeed;
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  // The line in hand: where it starts, and its first high byte once found.
  std::size_t start = 0;
  std::size_t high = kNone;
  // Its first high byte from from on.
  const auto high_in_line = [&](std::size_t length) {
    if (!kHighBytes || high >= start + length) return length;
    const std::size_t at = high - start;
    if (at >= from) return at;
    // A high byte before from: rare, looked for again.
    return from >= length ? length : scan::FirstHighFrom(bytes + start, from, length);
  };
  for (std::size_t base = 0; base < size; base += 64) {
    scan::Marks marks;
    if (size - base >= 64) {
      marks = scan::MarksOf(bytes + base, end_byte);
    } else {
      // The last bytes, copied out rather than read past.
      char last[64] = {};
      std::memcpy(last, bytes + base, size - base);
      marks = scan::MarksOf(last, end_byte);
      const std::uint64_t valid = ~scan::BitsFrom(size - base);
      marks.ends &= valid;
      marks.highs &= valid;
    }
    // (Should a CR LF have ended the last 64 bytes, its LF is the first
    // byte here: neither a line end nor high.)
    while (marks.ends != 0) {
      const auto at = static_cast<std::size_t>(std::countr_zero(marks.ends));
      const std::size_t end = base + at;
      // The first high byte from start on: the line's if it stands before
      // end, which high_in_line sees to.
      if (kHighBytes && high == kNone && marks.highs != 0) {
        high = base + static_cast<std::size_t>(std::countr_zero(marks.highs));
      }
      std::size_t length = end - start;
      std::size_t next = end + 1;
      if (dos) {
        if (next < size && bytes[next] == scan::kLineFeed) ++next;
      } else if (length > 0 && bytes[end - 1] == scan::kCarriageReturn) {
        --length;
      }
      if (!each(start, length, high_in_line(length))) return;
      start = next;
      high = kNone;
      if (next >= base + 64) break;
      marks.ends &= scan::BitsFrom(next - base);
      marks.highs &= scan::BitsFrom(next - base);
    }
    if (kHighBytes && high == kNone && marks.highs != 0 && start < base + 64) {
      high = base + static_cast<std::size_t>(std::countr_zero(marks.highs));
    }
  }
  // A last line without a line end.
  if (start < size) each(start, size - start, high_in_line(size - start));
}

}  // namespace scan

// Hands every line of a text held whole (nothing follows it) to
// each(offset, length, first_high), in order, until each returns false:
// the lines ScanLine finds, and with each where its first byte of 0x80 or
// above stands from position from of the line on (its length if none).
// One pass over the bytes finds both, 64 bytes at a time: for short lines
// a call a line costs more than the scan.
template <typename Each>
void ForEachWholeLine(LineRule rule, std::string_view text, std::size_t from, Each&& each) {
  scan::EachWholeLine<true>(rule, text, from, each);
}

// The same without the high bytes: each(offset, length).
template <typename Each>
void ForEachWholeLine(LineRule rule, std::string_view text, Each&& each) {
  scan::EachWholeLine<false>(
      rule, text, 0,
      [&](std::size_t offset, std::size_t length, std::size_t) { return each(offset, length); });
}

// What line is written with. By kLinux a line that ends in a CR (only a
// last line without a line end can) takes CR LF: with LF alone it would
// read back without its CR.
inline std::string_view LineEndFor(LineRule rule, std::string_view line) {
  if (rule == LineRule::kDos) return "\r\n";
  return !line.empty() && line.back() == '\r' ? "\r\n" : "\n";
}

// Whether text can be one whole line by rule and by the DOS rule alike: it
// holds neither CR nor Ctrl-Z, and by kLinux no LF. What a name must be for
// a line to carry it, so that the two rules differ in which names they can
// carry only by those with an LF.
inline bool FitsInOneLine(LineRule rule, std::string_view text) {
  constexpr char kDosEnds[] = {scan::kCarriageReturn, scan::kEndOfFile};
  if (text.find_first_of(std::string_view(kDosEnds, sizeof kDosEnds)) != std::string_view::npos) {
    return false;
  }
  return rule == LineRule::kDos || text.find(scan::kLineFeed) == std::string_view::npos;
}

// How many bytes line takes written with its line end.
inline std::size_t WrittenSize(LineRule rule, std::string_view line) {
  return line.size() + LineEndFor(rule, line).size();
}

// Writes line and its line end at out, which has room for WrittenSize;
// returns the bytes written. The line end goes in as single bytes, not by
// a copy of unknown size: this runs once a line.
inline std::size_t PutLine(LineRule rule, std::string_view line, char* out) {
  if (!line.empty()) std::memcpy(out, line.data(), line.size());
  char* end = out + line.size();
  if (LineEndFor(rule, line).size() == 2) {
    end[0] = scan::kCarriageReturn;
    end[1] = scan::kLineFeed;
    return line.size() + 2;
  }
  end[0] = scan::kLineFeed;
  return line.size() + 1;
}

}  // namespace text
