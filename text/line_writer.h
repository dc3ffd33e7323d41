// Writes a text file through a large buffer; every line ends with CR LF.
#pragma once

#include <cstddef>
#include <string_view>
#include <memory>

#include "platform/file.h"

namespace text {

// Fewer, larger writes: a pass writes its whole output in a few calls.
inline constexpr std::size_t kWriteBufferSize = 1024 * 1024;

struct LineWriter {
  const platform::Fd* fd = nullptr;
  std::unique_ptr<char[]> buffer;  // kWriteBufferSize bytes
  std::size_t used = 0;
};

void StartWriting(LineWriter& writer, const platform::Fd& fd);

// Each returns 0 or an errno value.
int WriteBytes(LineWriter& writer, std::string_view bytes);
int WriteLineTo(LineWriter& writer, std::string_view text);  // text, then CR LF
int FlushWriter(LineWriter& writer);

}  // namespace text
