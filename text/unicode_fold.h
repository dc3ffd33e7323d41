// Case folding of UTF-8 lines for the comparison key of /i and the sort
// order: Unicode simple case folding, one code point to one, from the table
// generated out of CaseFolding.txt at build time.
#pragma once

#include <string>
#include <string_view>

namespace text {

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

// The case-insensitive key of a line, decided per line: a line with a byte of
// 0x80 or above that is well-formed UTF-8 folds as FoldUtf8Line; any other
// line (pure ASCII, or code page 437, which is seldom well-formed UTF-8) folds
// byte by byte by kFoldTable. No allocation once folded has grown to
// one and a half times the longest line, and eight bytes more. For both folds text must not lie
// inside folded.
void FoldLineKey(std::string_view text, std::string& folded);

// Whether the FoldLineKey folds of a and b surely differ, judged by the
// bytes before the first one of 0x80 or above in either: those fold alike
// by both ways of folding, and every byte after them folds to at least one.
// False means that only the folds can tell; it spares the folds of most
// pairs of lines that are not the same.
bool FoldsDifferBeforeHighBytes(std::string_view a, std::string_view b);

}  // namespace text
