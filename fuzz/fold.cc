// The case fold of a line against a yardstick built here from the Unicode
// data itself: CaseFolding.txt is read at start (its C and S rows), and a
// line is folded the plain way by the per-line rule:
//   - a line with a byte of 0x80 or above that is well-formed UTF-8 (decided
//     by a decoder of this file's own) folds code point by code point by
//     those rows, and then a to z are raised;
//   - any other line folds byte by byte by the code-page-437 table: a to z
//     and eight accented letters.
// At start every code point's fold is checked against the rows as well, so a
// wrong table fails before the first input. The shape of a line's fold is
// checked by the same rules, and the folds that keep every byte in its
// place in pieces against the whole fold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/utf8.h"
#include "text/unicode_fold.h"

#ifndef ZELM_CASE_FOLDING_FILE
#define ZELM_CASE_FOLDING_FILE "/usr/share/unicode/CaseFolding.txt"
#endif

namespace {

std::map<char32_t, char32_t> simple_folds;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fold: %s\n", what);
  std::abort();
}

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Rows read "code; status; mapping; # name".
void ReadCaseFolding(const char* path) {
  std::ifstream file(path);
  if (!file) {
    std::fprintf(stderr, "fold: cannot read %s\n", path);
    std::exit(1);
  }
  std::string row;
  while (std::getline(file, row)) {
    row = row.substr(0, row.find('#'));
    std::istringstream fields(row);
    std::string code, status, mapping;
    if (!std::getline(fields, code, ';') || !std::getline(fields, status, ';') ||
        !std::getline(fields, mapping, ';')) {
      continue;
    }
    status = Trimmed(status);
    if (status != "C" && status != "S") continue;
    simple_folds[static_cast<char32_t>(std::stoul(Trimmed(code), nullptr, 16))] =
        static_cast<char32_t>(std::stoul(Trimmed(mapping), nullptr, 16));
  }
  if (simple_folds.size() < 1000) Fault("too few C and S rows in CaseFolding.txt");
}

char32_t ReferenceFold(char32_t c) {
  const auto found = simple_folds.find(c);
  return found == simple_folds.end() ? c : found->second;
}

// Strict UTF-8 by the table of well-formed byte sequences: the first
// continuation byte's range depends on the lead, which rules out overlong
// forms, surrogates and anything past U+10FFFF. Returns the sequence's
// length, or 0 if it is ill-formed.
std::size_t DecodeOne(std::string_view text, std::size_t at, char32_t& c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead == 0xE0) {
    length = 3, low = 0xA0;
  } else if (lead == 0xED) {
    length = 3, high = 0x9F;
  } else if (lead >= 0xE1 && lead <= 0xEF) {
    length = 3;
  } else if (lead == 0xF0) {
    length = 4, low = 0x90;
  } else if (lead == 0xF4) {
    length = 4, high = 0x8F;
  } else if (lead >= 0xF1 && lead <= 0xF3) {
    length = 4;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  c = lead & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return length;
}

bool ReferenceWellFormed(std::string_view text) {
  char32_t c = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = DecodeOne(text, at, c);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

char RaisedAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ReferenceUtf8Fold(std::string_view text) {
  std::string folded;
  char32_t c = 0;
  for (std::size_t at = 0; at < text.size();) {
    at += DecodeOne(text, at, c);
    testing_support::AppendUtf8(ReferenceFold(c), folded);
  }
  for (char& byte : folded) byte = RaisedAscii(byte);
  return folded;
}

std::string ReferenceCodePageFold(std::string_view text) {
  std::string folded;
  for (char byte : text) {
    switch (static_cast<unsigned char>(byte)) {
      case 0x84:
        folded += '\x8E';
        break;
      case 0x81:
        folded += '\x9A';
        break;
      case 0x94:
        folded += '\x99';
        break;
      case 0x86:
        folded += '\x8F';
        break;
      case 0x91:
        folded += '\x92';
        break;
      case 0x82:
        folded += '\x90';
        break;
      case 0xA4:
        folded += '\xA5';
        break;
      case 0x87:
        folded += '\x80';
        break;
      default:
        folded += RaisedAscii(byte);
    }
  }
  return folded;
}

// Whether every code point of a well-formed text folds to as many bytes
// as it has.
bool SameLengths(std::string_view text) {
  char32_t c = 0;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t length = DecodeOne(text, at, c);
    std::string folded;
    testing_support::AppendUtf8(ReferenceFold(c), folded);
    if (folded.size() != length) return false;
    at += length;
  }
  return true;
}

bool HasHighByte(std::string_view text) {
  for (char byte : text) {
    if (static_cast<unsigned char>(byte) >= 0x80) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ReadCaseFolding(ZELM_CASE_FOLDING_FILE);
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (text::SimpleFold(c) != ReferenceFold(c)) {
      std::fprintf(stderr, "fold: U+%04X folds to U+%04X, CaseFolding.txt says U+%04X\n",
                   static_cast<unsigned>(c), static_cast<unsigned>(text::SimpleFold(c)),
                   static_cast<unsigned>(ReferenceFold(c)));
      std::abort();
    }
  }
  for (char32_t c : {char32_t{0x110000}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
    if (text::SimpleFold(c) != c) Fault("a value past U+10FFFF does not fold to itself");
  }
  std::fprintf(stderr, "note: %zu simple folds from %s, Unicode %.*s, all code points agree\n",
               simple_folds.size(), ZELM_CASE_FOLDING_FILE,
               static_cast<int>(text::UnicodeVersion().size()), text::UnicodeVersion().data());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const bool well_formed = ReferenceWellFormed(line);
  if (text::IsWellFormedUtf8(line) != well_formed)
    Fault("IsWellFormedUtf8 disagrees with the strict decoder");

  const std::string expected =
      well_formed && HasHighByte(line) ? ReferenceUtf8Fold(line) : ReferenceCodePageFold(line);
  // The result is overwritten whatever it held: start from other bytes.
  std::string folded(line.rbegin(), line.rend());
  folded += "left over";
  text::FoldLineKey(line, folded);
  if (folded != expected) Fault("FoldLineKey differs from the rules");

  // The shape of the fold, told without folding, and the folds that keep
  // every byte in its place, taken in pieces anywhere.
  std::size_t first_high = 0;
  while (first_high < size && data[first_high] < 0x80) ++first_high;
  if (first_high < size) {
    const text::FoldShape shape = text::FoldShapeOf(line, first_high);
    const text::FoldShape expected_shape = !well_formed        ? text::FoldShape::kByTable
                                           : SameLengths(line) ? text::FoldShape::kUtf8InPlace
                                                               : text::FoldShape::kUtf8;
    if (shape != expected_shape) Fault("FoldShapeOf differs from the rules");
  }
  if (first_high == size || text::FoldShapeOf(line, first_high) != text::FoldShape::kUtf8) {
    const text::FoldShape shape =
        first_high < size ? text::FoldShapeOf(line, first_high) : text::FoldShape::kUtf8InPlace;
    std::string piece;
    for (std::size_t from = 0; from <= size; from += 1 + from / 8) {
      for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
        if (from + count > size) break;
        piece.assign(count, '\0');
        text::FoldInPlace(line, shape, from, count, piece.data());
        if (piece != expected.substr(from, count)) Fault("FoldInPlace differs from the rules");
      }
    }
  }

  // The UTF-8 fold on its own: the same for well-formed lines (ASCII ones
  // too), and the code-page fold for the others.
  folded.assign(size / 2, '\x81');
  text::FoldUtf8Line(line, folded);
  if (folded != (well_formed ? ReferenceUtf8Fold(line) : ReferenceCodePageFold(line))) {
    Fault("FoldUtf8Line differs from the rules");
  }
  return 0;
}
