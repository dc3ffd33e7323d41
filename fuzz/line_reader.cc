// The ways lines are read, against both line rules written the plain way:
// the line reader (under zelm's passes and zelmsort's runs and records, the
// latter by where each line starts) and zelmsort's whole input read into
// memory. By kDos CR LF or a lone CR ends a line, LF is data and the first
// Ctrl-Z ends the file; by kLinux LF ends a line, a CR right before it
// belongs to the line end, a lone CR and Ctrl-Z are data. By both a last
// line without a line end still counts.
//
// The reader's buffer has a fixed size, so to reach its edge the input is
// placed behind filler that ends a few bytes before the edge, and may be
// repeated so that it crosses the edge at more than one place. The first
// input byte chooses the layout:
//   bits 0-1  0: the input alone; else filler, then the input that many times
//   bit 2     the filler's last byte is a CR (else it runs into the input's
//             first line)
//   bit 3     an LF follows the filler: with bit 2 and a distance of 0, a
//             CR LF split by the edge
//   bit 4     the file is read a second time with the same reader
//   bit 5     ReaderAtEnd is asked twice before each line
//   bit 6     the lines are read by kLinux (else by kDos)
//   bit 7     each line is read holding the one before, which must still
//             read as itself afterwards
// and the second byte how far before the edge the filler ends (0 to 255).

#include "text/line_reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "tests/support/line_model.h"
#include "text/line_rule.h"
#include "zelmsort/in_memory.h"

namespace {

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "line reader: %s\n", what);
  std::abort();
}

// One memory file for the whole run, rewritten for every input.
platform::Fd& MemoryFile() {
  static platform::Fd fd(memfd_create("line_reader_fuzz", 0));
  if (fd.value < 0) Fault("memfd_create failed");
  return fd;
}

void Store(const platform::Fd& fd, const std::string& bytes) {
  if (ftruncate(fd.value, 0) != 0) Fault("ftruncate failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        pwrite(fd.value, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) Fault("pwrite failed");
    done += static_cast<std::size_t>(n);
  }
  if (lseek(fd.value, 0, SEEK_SET) != 0) Fault("lseek failed");
}

void ReadAndCheck(text::LineReader& reader, const platform::Fd& fd, text::LineRule rule,
                  const std::string& bytes, const std::vector<std::string_view>& expected,
                  bool ask_twice, bool hold) {
  if (lseek(fd.value, 0, SEEK_SET) != 0) Fault("lseek failed");
  text::StartReading(reader, fd, rule);
  std::size_t count = 0;
  std::string_view held;
  for (;;) {
    bool at_end = false;
    if (hold) text::HoldAside(reader, held);  // the end test may refill the buffer
    if (text::ReaderAtEnd(reader, at_end) != 0) Fault("ReaderAtEnd failed");
    if (ask_twice) {
      bool again = false;
      if (text::ReaderAtEnd(reader, again) != 0) Fault("ReaderAtEnd failed");
      if (again != at_end) Fault("ReaderAtEnd changed its answer");
    }
    if (at_end) break;
    std::string_view line;
    if (hold && count > 0) {
      if (text::ReadNextLineHolding(reader, line, held) != 0) Fault("ReadNextLine failed");
      if (held != expected[count - 1]) Fault("the line held changed with the next read");
    } else if (text::ReadNextLine(reader, line) != 0) {
      Fault("ReadNextLine failed");
    }
    held = line;
    if (count >= expected.size()) Fault("more lines than the rules give");
    if (line != expected[count]) Fault("a line differs from the rules");
    if (reader.line_start != static_cast<std::size_t>(expected[count].data() - bytes.data())) {
      Fault("a line starts elsewhere than by the rules");
    }
    ++count;
  }
  if (count != expected.size()) Fault("fewer lines than the rules give");
  std::string_view line = "not read";
  if (text::ReadNextLine(reader, line) != 0) Fault("ReadNextLine failed at the end");
  if (!line.empty()) Fault("a line past the end");
}

// zelmsort's way of an input that fits in memory: read whole, its lines
// indexed where they lie.
void ReadWholeAndCheck(const platform::Fd& fd, text::LineRule rule, const std::string& bytes,
                       const std::vector<std::string_view>& expected) {
  if (lseek(fd.value, 0, SEEK_SET) != 0) Fault("lseek failed");
  zelmsort::SortJob job;
  job.path = "the fuzz input";
  job.order = zelmsort::SortOrder::kByNumber;
  job.rule = rule;
  job.budget = std::size_t{1} << 30;
  job.input_size = bytes.size();
  job.input = platform::Fd(dup(fd.value));
  if (job.input.value < 0) Fault("dup failed");
  zelmsort::WholeInput input;
  if (!zelmsort::ReadWholeInput(job, input)) {
    Fault("the whole input did not fit");
  }
  if (input.count != expected.size()) Fault("the whole input has another number of lines");
  for (std::size_t i = 0; i < input.count; ++i) {
    const zelmsort::LineRecord& record = input.records[i];
    if (record.offset != static_cast<std::size_t>(expected[i].data() - bytes.data()) ||
        record.length != expected[i].size()) {
      Fault("a line of the whole input differs from the rules");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const unsigned layout = data[0];
  const std::size_t before_edge = data[1];
  const std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);

  static std::string bytes;  // its capacity is kept from input to input
  const unsigned copies = layout & 3;
  if (copies == 0) {
    bytes = input;
  } else {
    bytes.assign(text::kFileBufferSize - before_edge, 'f');
    if (layout & 4) bytes.back() = '\r';
    if (layout & 8) bytes += '\n';
    for (unsigned i = 0; i < copies; ++i) bytes += input;
  }

  const text::LineRule rule = layout & 64 ? text::LineRule::kLinux : text::LineRule::kDos;
  const platform::Fd& fd = MemoryFile();
  Store(fd, bytes);
  const std::vector<std::string_view> expected = testing_support::ModelLineViews(bytes, rule);
  text::LineReader reader;
  const bool hold = (layout & 128) != 0;
  ReadAndCheck(reader, fd, rule, bytes, expected, (layout & 32) != 0, hold);
  if (layout & 16) ReadAndCheck(reader, fd, rule, bytes, expected, (layout & 32) == 0, !hold);
  ReadWholeAndCheck(fd, rule, bytes, expected);
  return 0;
}
