/*
 * Keeps one deletion bit for each line of a share while only one window of lines is in memory.
 * PrepareMarks sizes the window and must run first. MarkDeleted sets bits of the window in hand at
 * once and queues line numbers of later windows, first in a buffer and then in a file for each
 * window. IsDeleted moves the window forward and has LoadWindow replay its queue into the same
 * bits, so marking has to be finished before the asking starts.
 */
#include "cluster/deleted_marks.h"

#include <algorithm>

#include "platform/temporary_file.h"
#include "report/error_report.h"

namespace cluster {

using report::IoOperation;

namespace {

constexpr std::size_t kWaitingBuffer = 2048;  // line numbers, 16 KiB

std::string WaitingName(const DeletedMarks& marks) {
  return "a temporary file in " + marks.directory;
}

// Appends the buffer behind what the file already holds. written counts line numbers, not bytes,
// so it is multiplied by 8 to get the offset.
void Flush(DeletedMarks& marks, WaitingMarks& waiting, Failure& failure) {
  if (waiting.buffer.empty() || failure.set) return;
  if (int error = platform::WriteAllAt(waiting.file, waiting.written * sizeof(std::uint64_t),
                                       reinterpret_cast<const char*>(waiting.buffer.data()),
                                       waiting.buffer.size() * sizeof(std::uint64_t))) {
    FailOperation(failure, IoOperation::kWrite, WaitingName(marks), error);
  }
  waiting.written += waiting.buffer.size();
  waiting.buffer.clear();
}

void SetBit(DeletedMarks& marks, std::uint64_t line) {
  const std::uint64_t at = line % marks.window;
  marks.bits[at / 64] |= std::uint64_t{1} << (at % 64);
}

// Takes the marks of window into the bits.
void LoadWindow(DeletedMarks& marks, std::uint64_t window, Failure& failure) {
  std::fill(marks.bits.begin(), marks.bits.end(), 0);
  marks.in_hand = window;
  // Marks for window 0 go straight into the bits and are not queued, so coming back to it would
  // find them cleared.
  if (window == 0 || window > marks.waiting.size()) return;
  WaitingMarks& waiting = marks.waiting[window - 1];
  // MarkDeleted creates the file before it queues the first number, so without a file no line of
  // this window is marked.
  if (waiting.file.value < 0) return;
  // The last numbers, fewer than a full buffer, are still in memory; the loop below reads only
  // what the file holds.
  Flush(marks, waiting, failure);
  std::vector<std::uint64_t> numbers(kWaitingBuffer);
  for (std::uint64_t done = 0; done < waiting.written && !failure.set;) {
    const std::uint64_t count = std::min<std::uint64_t>(waiting.written - done, kWaitingBuffer);
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(std::uint64_t);
    std::size_t got = 0;
    // A read may bring less than was asked, so it goes on from where it stopped. Zero bytes before
    // the end is reported as a failure, or the loop would not end.
    for (std::size_t at = 0; at < bytes && !failure.set; at += got) {
      if (int error =
              platform::ReadAt(waiting.file, done * sizeof(std::uint64_t) + at,
                               reinterpret_cast<char*>(numbers.data()) + at, bytes - at, got)) {
        FailOperation(failure, IoOperation::kRead, WaitingName(marks), error);
      } else if (got == 0) {
        FailOperation(failure, IoOperation::kRead, WaitingName(marks), EIO);
      }
    }
    for (std::uint64_t i = 0; i < count; ++i) SetBit(marks, numbers[i]);
    done += count;
  }
}

}  // namespace

void PrepareMarks(std::uint64_t lines, std::size_t budget, const std::string& directory,
                  DeletedMarks& marks) {
  marks.directory = directory;
  // A quarter of the budget: the sort's memory is given back by now.
  const std::uint64_t most = std::max<std::uint64_t>(64, std::uint64_t{budget} / 4 * 8);
  // The least of 64 keeps the divisions by window valid for an empty share. With a budget of 1024
  // bytes most is 2048; a share of 5000 lines then has window 0 in the bits and 5000 / 2048 = 2
  // windows waiting.
  marks.window = std::max<std::uint64_t>(64, std::min(lines, most));
  marks.bits.assign(static_cast<std::size_t>((marks.window + 63) / 64), 0);
  marks.in_hand = 0;
  marks.waiting.clear();
  marks.waiting.resize(static_cast<std::size_t>(lines / marks.window));
}

void MarkDeleted(DeletedMarks& marks, std::uint64_t line, Failure& failure) {
  const std::uint64_t window = line / marks.window;
  if (window == marks.in_hand) {
    SetBit(marks, line);
    return;
  }
  if (window == 0 || window > marks.waiting.size() || failure.set) return;
  WaitingMarks& waiting = marks.waiting[window - 1];
  if (waiting.file.value < 0) {
    if (int error = platform::CreateUnnamedFile(marks.directory, 0600, waiting.file)) {
      FailOperation(failure, IoOperation::kCreate, WaitingName(marks), error);
      return;
    }
    waiting.buffer.reserve(kWaitingBuffer);
  }
  waiting.buffer.push_back(line);
  if (waiting.buffer.size() == kWaitingBuffer) Flush(marks, waiting, failure);
}

// Loading a window wipes the bits of the one before, hence the rule that lines are asked in order.
bool IsDeleted(DeletedMarks& marks, std::uint64_t line, Failure& failure) {
  const std::uint64_t window = line / marks.window;
  if (window != marks.in_hand) LoadWindow(marks, window, failure);
  const std::uint64_t at = line % marks.window;
  return (marks.bits[at / 64] >> (at % 64)) & 1;
}

}  // namespace cluster
