// Where text ends by the DOS text rules: at its first Ctrl-Z. (Within it CR
// LF or a lone CR ends a line, and LF is data.)
#pragma once

#include <cstddef>
#include <cstring>

#include "text/line.h"

namespace zelmsort {

// How much of data counts: everything before its first Ctrl-Z.
inline std::size_t TextSize(const char* data, std::size_t size) {
  const void* stop = std::memchr(data, text::kEndOfFile, size);
  return stop == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(stop) - data);
}

}  // namespace zelmsort
