#include "text/line_reader.h"

#include <cstring>

namespace text {

void StartReading(LineReader& reader, const platform::Fd& fd, LineRule rule) {
  reader.fd = &fd;
  reader.rule = rule;
  // Not value-initialised: every byte is read into before it is looked at.
  if (!reader.buffer) reader.buffer.reset(new char[kFileBufferSize]);
  reader.position = 0;
  reader.end = 0;
  reader.text_ended = false;
  reader.buffer_start = 0;
  reader.line_start = 0;
  reader.spill.clear();
  reader.bytes_read = 0;
  reader.watch = FillWatch{};
  reader.text_has_cr = false;
  reader.text_has_lf = false;
  reader.at_offsets = false;
  reader.next_offset = 0;
}

void StartReadingAt(LineReader& reader, const platform::Fd& fd, std::uint64_t offset,
                    LineRule rule) {
  StartReading(reader, fd, rule);
  reader.at_offsets = true;
  reader.next_offset = offset;
  reader.buffer_start = offset;
  reader.line_start = offset;
}

// Reads on behind the bytes not scanned yet (at most a CR whose meaning
// the next byte decides), which move to the front of the buffer.
static int Refill(LineReader& reader) {
  char* const buffer = reader.buffer.get();
  const std::size_t kept = reader.end - reader.position;
  if (kept > 0) std::memmove(buffer, buffer + reader.position, kept);
  reader.buffer_start += reader.position;
  reader.position = 0;
  std::size_t n = 0;
  const int error = reader.at_offsets
                        ? platform::ReadAt(*reader.fd, reader.next_offset, buffer + kept,
                                           kFileBufferSize - kept, n)
                        : platform::ReadSome(*reader.fd, buffer + kept, kFileBufferSize - kept, n);
  if (error != 0) {
    reader.end = kept;
    return error;
  }
  reader.next_offset += n;
  reader.bytes_read += n;
  if (reader.watch.filled != nullptr) reader.watch.filled(reader.watch.context, reader.bytes_read);
  const TextPart part = TextPartOf(reader.rule, buffer + kept, n);
  if (!reader.text_has_cr) reader.text_has_cr = std::memchr(buffer + kept, '\r', part.size);
  if (!reader.text_has_lf) reader.text_has_lf = std::memchr(buffer + kept, '\n', part.size);
  reader.end = kept + part.size;
  reader.text_ended = n == 0 || part.ends;
  return 0;
}

int ReadNextLine(LineReader& reader, std::string_view& line) {
  reader.spill.clear();
  reader.line_start = reader.buffer_start + reader.position;
  bool spilled = false;
  for (;;) {
    const char* const at = reader.buffer.get() + reader.position;
    const LineScan scan = ScanLine(reader.rule, std::string_view(at, reader.end - reader.position),
                                   reader.text_ended);
    if (scan.what == Scanned::kNone) break;
    if (scan.what == Scanned::kLine) {
      const std::string_view piece(at, scan.length);
      reader.position += scan.consumed;
      if (spilled) reader.spill.append(piece);
      line = spilled ? std::string_view(reader.spill) : piece;
      return 0;
    }
    // The line goes on in the next read: what is sure of it is kept safe
    // from the refill first.
    reader.spill.append(at, scan.consumed);
    spilled = true;
    reader.position += scan.consumed;
    if (int error = Refill(reader)) return error;
  }
  // A last line without a line end, or at the end of the text no line.
  line = reader.spill;
  return 0;
}

int ReaderAtEnd(LineReader& reader, bool& at_end) {
  if (reader.position == reader.end && !reader.text_ended) {
    if (int error = Refill(reader)) return error;
  }
  at_end = reader.position == reader.end && reader.text_ended;
  return 0;
}

}  // namespace text
