#include "master/delete_duplicates.h"

#include <cerrno>
#include <new>
#include <string>
#include <string_view>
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

// A data line of the master, a view into the master's reader, with the
// folded copy of its key that the case-insensitive mode compares, made
// only when a comparison needs it.
struct KeyedLine {
  std::string_view line;
  text::Line folded;
  bool folded_now = false;  // whether folded is the fold of line's key
};

std::string_view FoldedKeyOf(KeyedLine& keyed, std::size_t width) {
  if (!keyed.folded_now) {
    try {
      text::FoldLineKey(keyed.line, keyed.folded);
    } catch (const std::bad_alloc&) {
      // A failure to find memory for the fold of the line just read is a
      // failure of that read.
      report::HaltOnIoFailure(report::IoOperation::kRead, std::string(kMasterName), ENOMEM);
    }
    keyed.folded_now = true;
  }
  return zelmsort::KeyOf(keyed.folded, width);
}

// Whether the two lines' keys are the same in mode, so that previous is a
// duplicate of current. Ignoring case, equal bytes need no fold, and most
// lines that differ already do before their first high byte. Only an empty
// line folds to an empty key: a line that may not be a duplicate is told
// among equal bytes alone.
bool SameKeys(KeyedLine& previous, KeyedLine& current, CaseMode mode, EmptyLines empty,
              std::size_t width) {
  const std::string_view a = zelmsort::KeyOf(previous.line, width);
  const std::string_view b = zelmsort::KeyOf(current.line, width);
  if (a == b) {
    if (!MayBeDuplicate(a, empty)) return false;
    // The same bytes fold alike: current, held on, has previous's fold.
    if (previous.folded_now) {
      std::swap(previous.folded, current.folded);
      current.folded_now = true;
      previous.folded_now = false;
    }
    return true;
  }
  if (mode != CaseMode::kInsensitive || text::FoldsDifferBeforeHighBytes(a, b)) return false;
  return FoldedKeyOf(previous, width) == FoldedKeyOf(current, width);
}

}  // namespace

void DeleteDuplicates(CaseMode mode, text::LineRule rule, const InputIndex& inputs,
                      EmptyLines empty) {
  TextFile deleted;
  CreateForWritingOrHalt(deleted, kDeletedLinesName, inputs.working_mode, rule);
  TextFile master;
  OpenForReadingOrHalt(master, kMasterName, rule);
  Progress progress;
  WatchReading(progress, master);
  TextFile scratch;
  CreateForWritingOrHalt(scratch, kScratchName, inputs.working_mode, rule);
  // A large master of long lines has its kept and deleted lines written on
  // threads apart while the next are found.
  text::WriteBehind behind;
  if (IsWorthWritingBehind(master, inputs.master_lines)) {
    text::StartWriteBehind(behind, 2);
    WriteBehindFor(scratch, behind);
    WriteBehindFor(deleted, behind);
  }

  // The run's marker lines are kept as they come and compared with nothing:
  // the data lines on either side of one are compared with each other.
  // The data line read before stays where the reader has it, valid across
  // the next read; it is copied aside only when the buffer is refilled.
  const std::size_t width = inputs.number_width;
  KeyedLine lines[2];
  KeyedLine* previous = &lines[0];
  KeyedLine* current = &lines[1];
  bool holding = false;  // whether previous holds a data line
  do {
    const std::string_view line =
        holding ? ReadLineHoldingOrHalt(master, previous->line) : ReadLineOrHalt(master);
    if (IsRunMarker(inputs, line)) {
      WriteLineOrHalt(scratch, line);
      continue;
    }
    current->line = line;
    current->folded_now = false;
    if (holding) {
      if (SameKeys(*previous, *current, mode, empty, width)) {
        WriteLineOrHalt(deleted, zelmsort::KeyOf(previous->line, width));
      } else {
        WriteLineOrHalt(scratch, previous->line);
      }
    }
    std::swap(previous, current);
    holding = true;
  } while (holding ? !AtEndHoldingOrHalt(master, previous->line) : !AtEndOrHalt(master));
  if (holding) WriteLineOrHalt(scratch, previous->line);  // the last data line is always kept

  EndProgress(progress);
  CloseOrHalt(master);
  CloseOrHalt(scratch);
  CloseOrHalt(deleted);
  FinishWriteBehindOrHalt(behind);
  // The scratch file takes the master's place; the old master is removed.
  ReplaceFileOrHalt(kScratchName, kMasterName);
}

}  // namespace master
