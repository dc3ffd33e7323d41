#include "text/line_rule.h"

namespace text {

namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kLineFeed = '\n';
constexpr char kEndOfFile = '\x1A';  // Ctrl-Z

std::size_t Find(std::string_view text, char byte) {
  const void* at = std::memchr(text.data(), byte, text.size());
  return at == nullptr ? text.size()
                       : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

LineScan Line(std::size_t length, std::size_t consumed) {
  return LineScan{Scanned::kLine, length, consumed};
}

LineScan More(std::size_t sure) { return LineScan{Scanned::kMore, sure, sure}; }

LineScan ScanDos(std::string_view text, bool ends) {
  const std::size_t cr = Find(text, kCarriageReturn);
  if (cr == text.size()) return ends ? Line(text.size(), text.size()) : More(text.size());
  if (cr + 1 < text.size()) return Line(cr, cr + (text[cr + 1] == kLineFeed ? 2 : 1));
  // A CR last: the line ends there, but an LF after it would belong to it.
  return ends ? Line(cr, cr + 1) : More(cr);
}

LineScan ScanLinux(std::string_view text, bool ends) {
  const std::size_t lf = Find(text, kLineFeed);
  if (lf < text.size()) return Line(lf > 0 && text[lf - 1] == kCarriageReturn ? lf - 1 : lf, lf + 1);
  if (ends) return Line(text.size(), text.size());
  // A CR last may be the start of CR LF.
  return More(text.back() == kCarriageReturn ? text.size() - 1 : text.size());
}

}  // namespace

TextPart TextPartOf(LineRule rule, const char* data, std::size_t size) {
  if (rule == LineRule::kLinux) return TextPart{size, false};
  const std::size_t stop = Find(std::string_view(data, size), kEndOfFile);
  return TextPart{stop, stop < size};
}

LineScan ScanLine(LineRule rule, std::string_view text, bool ends) {
  if (text.empty()) return ends ? LineScan{} : More(0);
  return rule == LineRule::kDos ? ScanDos(text, ends) : ScanLinux(text, ends);
}

}  // namespace text
