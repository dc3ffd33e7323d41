// Case folding of UTF-8 lines for the comparison key of /i and the sort
// order: Unicode simple case folding, one code point to one, from the table
// generated out of CaseFolding.txt at build time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

// These four serve only the tests and the fuzzers, which check the fold
// against the Unicode data and a plain spelling of it: the programs fold
// through FoldLineKey and the parts of it below.

// The Unicode version of the folding table ("15.0.0").
std::string_view UnicodeVersion();

// Whether text is well-formed UTF-8: every sequence of the shortest form, no
// surrogate (U+D800 to U+DFFF), nothing above U+10FFFF, no continuation byte
// without its lead, no sequence cut short by the end.
bool IsWellFormedUtf8(std::string_view text);

// The simple case folding of c (status C and S of CaseFolding.txt); c itself
// when it has none, and for values that are no code point.
char32_t SimpleFold(char32_t c);

// Folds well-formed UTF-8 text code point by code point into folded (which is
// overwritten and keeps its capacity), then raises a to z to A to Z, so that
// the line folds as its ASCII spelling would: the Kelvin sign, k and K all
// become K. Should text not be well-formed after all, it is folded as
// FoldLineKey folds such a line.
void FoldUtf8Line(std::string_view text, std::string& folded);

// What the programs fold by.

// The case-insensitive key of a line, decided per line: a line with a byte of
// 0x80 or above that is well-formed UTF-8 folds as FoldUtf8Line; any other
// line (pure ASCII, or code page 437, which is seldom well-formed UTF-8) folds
// byte by byte by kFoldTable. No allocation once folded has grown to
// MostFoldedSize of the longest line, and eight bytes more. For both folds
// text must not lie inside folded.
void FoldLineKey(std::string_view text, std::string& folded);

// The most bytes the fold of size bytes takes, either way: no code point
// folds to more than one and a half times its UTF-8 bytes (the table's
// generator checks it), and a byte by the table folds to one byte.
inline constexpr std::size_t MostFoldedSize(std::size_t size) { return size + size / 2; }

// What FoldLineKey makes of a text with a byte of 0x80 or above, told
// without folding it.
enum class FoldShape : std::uint8_t {
  kUtf8InPlace,  // well-formed UTF-8, every code point folded to as many bytes
  kUtf8,         // well-formed UTF-8, some code point folded to more or fewer
  kByTable,      // not well-formed: byte by byte by kFoldTable
};

// The shape of text's fold; its bytes before first_high are below 0x80,
// the one at first_high is not. One pass, with no bytes written: most
// folds are then needed only in part, where a comparison looks.
FoldShape FoldShapeOf(std::string_view text, std::size_t first_high);

// The bytes from..from+count-1 (within text) of text's FoldLineKey fold,
// into out, for a text whose fold keeps every byte in its place: of shape
// kUtf8InPlace or kByTable, or pure ASCII by either.
void FoldInPlace(std::string_view text, FoldShape shape, std::size_t from, std::size_t count,
                 char* out);

// Whether the FoldLineKey folds of a and b surely differ, judged by the
// bytes before the first one of 0x80 or above in either: those fold alike
// by both ways of folding, and every byte after them folds to at least one.
// False means that only the folds can tell; it spares the folds of most
// pairs of lines that are not the same.
bool FoldsDifferBeforeHighBytes(std::string_view a, std::string_view b);

}  // namespace text
