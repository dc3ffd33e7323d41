#include "text/line.h"

#include <array>

namespace text {

static constexpr std::array<unsigned char, 256> MakeFoldTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) table[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) table[c] = static_cast<unsigned char>(c - 0x20);
  table[0x84] = 0x8E;  // a umlaut
  table[0x81] = 0x9A;  // u umlaut
  table[0x94] = 0x99;  // o umlaut
  table[0x86] = 0x8F;  // a ring
  table[0x91] = 0x92;  // ae
  table[0x82] = 0x90;  // e acute
  table[0xA4] = 0xA5;  // n tilde
  table[0x87] = 0x80;  // c cedilla
  return table;
}

static constexpr std::array<unsigned char, 256> kFoldTable = MakeFoldTable();

unsigned char FoldByte(unsigned char byte) { return kFoldTable[byte]; }

void UpperCaseLine(std::string_view text, Line& folded) {
  folded.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    folded[i] = static_cast<char>(kFoldTable[static_cast<unsigned char>(text[i])]);
  }
}

std::string_view CopyPart(std::string_view line, long first, long count) {
  if (count <= 0 || first < 1 || static_cast<std::size_t>(first) > line.size()) {
    return std::string_view();
  }
  return line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
}

std::string_view DeleteFront(std::string_view line, long count) {
  if (count <= 0) return line;
  if (static_cast<std::size_t>(count) >= line.size()) return std::string_view();
  return line.substr(static_cast<std::size_t>(count));
}

}  // namespace text
