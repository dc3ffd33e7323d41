#include "text/line_reader.h"

#include <cstring>

namespace text {

void StartReading(LineReader& reader, const platform::Fd& fd) {
  reader.fd = &fd;
  // Not value-initialised: every byte is read into before it is looked at.
  if (!reader.buffer) reader.buffer.reset(new char[kFileBufferSize]);
  reader.position = 0;
  reader.end = 0;
  reader.ctrl_z = 0;
  reader.data_ended = false;
  reader.stopped = false;
  reader.spill.clear();
}

// Refills the empty buffer; sets data_ended when the file has no more bytes.
static int Refill(LineReader& reader) {
  reader.position = 0;
  reader.end = 0;
  reader.ctrl_z = 0;
  if (reader.data_ended) return 0;
  std::size_t n = 0;
  int error = platform::ReadSome(*reader.fd, reader.buffer.get(), kFileBufferSize, n);
  if (error != 0) return error;
  if (n == 0) reader.data_ended = true;
  reader.end = n;
  const void* ctrl_z = std::memchr(reader.buffer.get(), kEndOfFile, n);
  reader.ctrl_z = ctrl_z ? static_cast<std::size_t>(static_cast<const char*>(ctrl_z) - reader.buffer.get()) : n;
  return 0;
}

// The first CR or Ctrl-Z from the reader's position on, or the end of
// what the buffer holds.
static const char* FindLineStop(const LineReader& reader) {
  const char* from = reader.buffer.get() + reader.position;
  const char* ctrl_z = reader.buffer.get() + reader.ctrl_z;
  const void* cr = std::memchr(from, kCarriageReturn, static_cast<std::size_t>(ctrl_z - from));
  return cr ? static_cast<const char*>(cr) : ctrl_z;
}

int ReadNextLine(LineReader& reader, std::string_view& line) {
  reader.spill.clear();
  bool spilled = false;
  while (!reader.stopped) {
    if (reader.position == reader.end) {
      if (int error = Refill(reader)) return error;
      if (reader.end == 0) break;
    }
    const char* start = reader.buffer.get() + reader.position;
    const char* limit = reader.buffer.get() + reader.end;
    const char* stop = FindLineStop(reader);
    if (stop == limit) {
      reader.spill.append(start, limit);
      spilled = true;
      reader.position = reader.end;
      continue;
    }
    std::string_view piece(start, static_cast<std::size_t>(stop - start));
    if (spilled) reader.spill.append(piece);
    reader.position = static_cast<std::size_t>(stop - reader.buffer.get());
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
