#include "master/delete_duplicates.h"

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "master/master_format.h"
#include "master/progress.h"
#include "master/text_file.h"
#include "report/error_report.h"
#include "text/line.h"
#include "text/unicode_fold.h"
#include "zelmsort/sort_program.h"

namespace master {

namespace {

// A numbered line held across a read, with the folded copy its key is
// taken from in the case-insensitive mode.
struct KeyedLine {
  text::Line line;
  text::Line folded;
  bool use_folded = false;
};

// The line just read from the master, held across the next read; a copy
// that finds no memory for it is a failure of that read.
void Take(KeyedLine& keyed, std::string_view line, CaseMode mode) {
  try {
    keyed.line.assign(line);
    keyed.use_folded = mode == CaseMode::kInsensitive;
    if (keyed.use_folded) text::FoldLineKey(line, keyed.folded);
  } catch (const std::bad_alloc&) {
    report::HaltOnIoFailure(report::IoOperation::kRead, std::string(kMasterName), ENOMEM);
  }
}

std::string_view KeyOf(const KeyedLine& keyed, std::size_t width) {
  return zelmsort::KeyOf(keyed.use_folded ? keyed.folded : keyed.line, width);
}

}  // namespace

void DeleteDuplicates(CaseMode mode, text::LineRule rule, const InputIndex& inputs) {
  TextFile deleted;
  CreateForWritingOrHalt(deleted, kDeletedLinesName, inputs.working_mode, rule);
  TextFile master;
  OpenForReadingOrHalt(master, kMasterName, rule);
  Progress progress;
  WatchReading(progress, master);
  TextFile scratch;
  CreateForWritingOrHalt(scratch, kScratchName, inputs.working_mode, rule);

  // The run's marker lines are kept as they come and compared with nothing:
  // the data lines on either side of one are compared with each other.
  const std::size_t width = inputs.number_width;
  KeyedLine previous, current;
  bool holding = false;  // whether previous holds a data line
  do {
    const std::string_view line = ReadLineOrHalt(master);
    if (IsRunMarker(inputs, line)) {
      WriteLineOrHalt(scratch, line);
      continue;
    }
    Take(current, line, mode);
    if (holding) {
      if (KeyOf(previous, width) == KeyOf(current, width)) {
        WriteLineOrHalt(deleted, zelmsort::KeyOf(previous.line, width));
      } else {
        WriteLineOrHalt(scratch, previous.line);
      }
    }
    std::swap(previous, current);
    holding = true;
  } while (!AtEndOrHalt(master));
  if (holding) WriteLineOrHalt(scratch, previous.line);  // the last data line is always kept

  EndProgress(progress);
  CloseOrHalt(master);
  CloseOrHalt(scratch);
  CloseOrHalt(deleted);
  // The scratch file takes the master's place; the old master is removed.
  ReplaceFileOrHalt(kScratchName, kMasterName);
}

}  // namespace master
