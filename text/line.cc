/*
 * Folds a line byte by byte through the table into a buffer the caller can reuse.
 */
#include "text/line.h"

namespace text {

void UpperCaseLine(std::string_view text, Line& folded) {
  folded.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    folded[i] = static_cast<char>(kFoldTable[static_cast<unsigned char>(text[i])]);
  }
}

}  // namespace text
