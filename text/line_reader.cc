#include "text/line_reader.h"

#include <cstring>

namespace text {

void StartReading(LineReader& reader, const platform::Fd& fd) {
  reader.fd = &fd;
  if (reader.buffer.size() != kFileBufferSize) reader.buffer.resize(kFileBufferSize);
  reader.position = 0;
  reader.end = 0;
  reader.data_ended = false;
  reader.stopped = false;
  reader.spill.clear();
}

// Refills the empty buffer; sets data_ended when the file has no more bytes.
static int Refill(LineReader& reader) {
  reader.position = 0;
  reader.end = 0;
  if (reader.data_ended) return 0;
  std::size_t n = 0;
  int error = platform::ReadSome(*reader.fd, reader.buffer.data(), reader.buffer.size(), n);
  if (error != 0) return error;
  if (n == 0) reader.data_ended = true;
  reader.end = n;
  return 0;
}

// The first CR or Ctrl-Z in [from, to), or to.
static const char* FindLineStop(const char* from, const char* to) {
  const void* cr = std::memchr(from, kCarriageReturn, static_cast<std::size_t>(to - from));
  const char* limit = cr ? static_cast<const char*>(cr) : to;
  const void* eof = std::memchr(from, kEndOfFile, static_cast<std::size_t>(limit - from));
  return eof ? static_cast<const char*>(eof) : limit;
}

int ReadNextLine(LineReader& reader, std::string_view& line) {
  reader.spill.clear();
  bool spilled = false;
  while (!reader.stopped) {
    if (reader.position == reader.end) {
      if (int error = Refill(reader)) return error;
      if (reader.end == 0) break;
    }
    const char* start = reader.buffer.data() + reader.position;
    const char* limit = reader.buffer.data() + reader.end;
    const char* stop = FindLineStop(start, limit);
    if (stop == limit) {
      reader.spill.append(start, limit);
      spilled = true;
      reader.position = reader.end;
      continue;
    }
    std::string_view piece(start, static_cast<std::size_t>(stop - start));
    if (spilled) reader.spill.append(piece);
    reader.position = static_cast<std::size_t>(stop - reader.buffer.data());
    if (*stop == kEndOfFile) {
      reader.stopped = true;  // never consumed: the file ends in front of it
    } else {
      ++reader.position;  // the CR
      if (reader.position == reader.end) {
        // The LF that may follow lies beyond the buffer: keep the line safe
        // from the refill first.
        if (!spilled) reader.spill.append(piece);
        spilled = true;
        if (int error = Refill(reader)) return error;
      }
      if (reader.position < reader.end && reader.buffer[reader.position] == kLineFeed) {
        ++reader.position;
      }
    }
    line = spilled ? std::string_view(reader.spill) : piece;
    return 0;
  }
  line = reader.spill;
  return 0;
}

int ReaderAtEnd(LineReader& reader, bool& at_end) {
  if (!reader.stopped && reader.position == reader.end) {
    if (int error = Refill(reader)) return error;
  }
  if (!reader.stopped && reader.position < reader.end &&
      reader.buffer[reader.position] == kEndOfFile) {
    reader.stopped = true;
  }
  at_end = reader.stopped || reader.position == reader.end;
  return 0;
}

}  // namespace text
