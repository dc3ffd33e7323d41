#include "text/line_reader.h"

#include <cerrno>
#include <cstring>

namespace text {

// Everything but the buffer as at the start of a file, read from offset.
static void Start(LineReader& reader, const platform::Fd& fd, LineRule rule, bool at_offsets,
                  std::uint64_t offset) {
  reader.fd = &fd;
  reader.rule = rule;
  reader.position = 0;
  reader.end = 0;
  reader.ends_base = 0;
  reader.ends = 0;
  reader.text_ended = false;
  reader.buffer_start = offset;
  reader.line_start = offset;
  reader.spill.clear();
  reader.bytes_read = 0;
  reader.watch = FillWatch{};
  reader.text_has_cr = false;
  reader.text_has_lf = false;
  reader.at_offsets = at_offsets;
  reader.next_offset = offset;
  reader.stop_offset = kNoStopOffset;
}

// Reads through the reader's own buffer.
static void UseOwnBuffer(LineReader& reader) {
  if (!reader.buffer) reader.buffer.reset(new char[kFileBufferSize + kEndBlock]());
  reader.data = reader.buffer.get();
  reader.capacity = kFileBufferSize;
}

void StartReading(LineReader& reader, const platform::Fd& fd, LineRule rule) {
  Start(reader, fd, rule, false, 0);
  UseOwnBuffer(reader);
}

void StartReadingAt(LineReader& reader, const platform::Fd& fd, std::uint64_t offset,
                    LineRule rule) {
  Start(reader, fd, rule, true, offset);
  UseOwnBuffer(reader);
}

void StartReadingThrough(LineReader& reader, const platform::Fd& fd, char* buffer,
                         std::size_t capacity, std::uint64_t offset, std::uint64_t stop,
                         LineRule rule) {
  Start(reader, fd, rule, true, offset);
  reader.data = buffer;
  reader.capacity = capacity;
  reader.stop_offset = stop;
}

// Finds the bytes that may end a line again, from position on.
static void FindEndsFromPosition(LineReader& reader) {
  const std::size_t position = reader.position;
  reader.ends_base = position - position % kEndBlock;
  reader.ends = EndByteBits(reader.rule, reader.data + reader.ends_base) &
                (~std::uint64_t{0} << (position - reader.ends_base));
}

// Reads on behind the bytes not scanned yet (a line begun, or a CR whose
// meaning the next byte decides), which move to the front of the buffer.
static int Refill(LineReader& reader) {
  char* const buffer = reader.data;
  const std::size_t kept = reader.end - reader.position;
  if (kept > 0) std::memmove(buffer, buffer + reader.position, kept);
  reader.buffer_start += reader.position;
  reader.position = 0;
  std::size_t n = 0;
  int error = 0;
  if (!reader.at_offsets) {
    error = platform::ReadSome(*reader.fd, buffer + kept, reader.capacity - kept, n);
  } else if (reader.next_offset < reader.stop_offset) {
    const std::uint64_t left = reader.stop_offset - reader.next_offset;
    const std::size_t room = reader.capacity - kept;
    const std::size_t want = left < room ? static_cast<std::size_t>(left) : room;
    error = platform::ReadAt(*reader.fd, reader.next_offset, buffer + kept, want, n);
    // Short of where the text was said to end, the file has shrunk.
    if (error == 0 && n == 0 && reader.stop_offset != kNoStopOffset) error = EIO;
  }
  if (error != 0) {
    reader.end = kept;
    std::memset(buffer + reader.end, 0, kEndBlock);
    FindEndsFromPosition(reader);
    return error;
  }
  reader.next_offset += n;
  reader.bytes_read += n;
  if (reader.watch.filled != nullptr) reader.watch.filled(reader.watch.context, reader.bytes_read);
  const TextPart part = TextPartOf(reader.rule, buffer + kept, n);
  if (!reader.text_has_cr) reader.text_has_cr = std::memchr(buffer + kept, '\r', part.size);
  if (!reader.text_has_lf) reader.text_has_lf = std::memchr(buffer + kept, '\n', part.size);
  reader.end = kept + part.size;
  std::memset(buffer + reader.end, 0, kEndBlock);
  reader.text_ended = n == 0 || part.ends || reader.next_offset == reader.stop_offset;
  FindEndsFromPosition(reader);
  return 0;
}

int ReadLineAcrossBuffer(LineReader& reader, std::string_view& line) {
  reader.spill.clear();
  reader.line_start = reader.buffer_start + reader.position;
  bool spilled = false;
  for (;;) {
    const char* const at = reader.data + reader.position;
    const LineScan scan = ScanLine(reader.rule, std::string_view(at, reader.end - reader.position),
                                   reader.text_ended);
    if (scan.what == Scanned::kNone) break;
    if (scan.what == Scanned::kLine) {
      const std::string_view piece(at, scan.length);
      reader.position += scan.consumed;
      if (spilled) reader.spill.append(piece);
      line = spilled ? std::string_view(reader.spill) : piece;
      FindEndsFromPosition(reader);
      return 0;
    }
    // The line goes on in the next read. Begun in at most half the buffer,
    // it moves to the front with the refill and stays whole there; a longer
    // one is gathered in spill, what is sure of it kept safe from the
    // refill first.
    if (spilled || reader.end - reader.position > reader.capacity / 2) {
      reader.spill.append(at, scan.consumed);
      spilled = true;
      reader.position += scan.consumed;
    }
    if (int error = Refill(reader)) return error;
  }
  // A last line without a line end, or at the end of the text no line.
  line = reader.spill;
  FindEndsFromPosition(reader);
  return 0;
}

void HoldAside(LineReader& reader, std::string_view& held) {
  if (held.empty() || held.data() == reader.held.data()) return;
  reader.held.assign(held.data(), held.size());
  held = reader.held;
}

int ReaderAtEnd(LineReader& reader, bool& at_end) {
  if (reader.position == reader.end && !reader.text_ended) {
    if (int error = Refill(reader)) return error;
  }
  at_end = reader.position == reader.end && reader.text_ended;
  return 0;
}

}  // namespace text
