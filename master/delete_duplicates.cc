#include "master/delete_duplicates.h"

#include <utility>

#include "master/master_format.h"
#include "text/line.h"
#include "text/text_file.h"
#include "text/unicode_fold.h"
#include "text/sort_program.h"

namespace master {

namespace {

// A numbered line held across a read, with the folded copy its key is
// taken from in the case-insensitive mode.
struct KeyedLine {
  text::Line line;
  text::Line folded;
  bool use_folded = false;
};

void Take(KeyedLine& keyed, std::string_view line, CaseMode mode) {
  keyed.line.assign(line);
  keyed.use_folded = mode == CaseMode::kInsensitive;
  if (keyed.use_folded) text::FoldLineKey(line, keyed.folded);
}

std::string_view KeyOf(const KeyedLine& keyed) {
  return text::KeyOf(keyed.use_folded ? keyed.folded : keyed.line);
}

}  // namespace

void DeleteDuplicates(CaseMode mode, const InputIndex& inputs) {
  text::TextFile deleted;
  text::CreateForWriting(deleted, kDeletedLinesName, inputs.working_mode);
  text::TextFile master;
  text::OpenForReading(master, kMasterName);
  text::TextFile scratch;
  text::CreateForWriting(scratch, kScratchName, inputs.working_mode);

  // The run's marker lines are kept as they come and compared with nothing:
  // the data lines on either side of one are compared with each other.
  KeyedLine previous, current;
  bool holding = false;  // whether previous holds a data line
  do {
    const std::string_view line = text::ReadLine(master);
    if (IsRunMarker(inputs, line)) {
      text::WriteLine(scratch, line);
      continue;
    }
    Take(current, line, mode);
    if (holding) {
      if (KeyOf(previous) == KeyOf(current)) {
        text::WriteLine(deleted, text::KeyOf(previous.line));
      } else {
        text::WriteLine(scratch, previous.line);
      }
    }
    std::swap(previous, current);
    holding = true;
  } while (!text::AtEnd(master));
  if (holding) text::WriteLine(scratch, previous.line);  // the last data line is always kept

  text::Close(master);
  text::Close(scratch);
  text::Close(deleted);
  // The scratch file takes the master's place; the old master is removed.
  text::ReplaceFile(kScratchName, kMasterName);
}

}  // namespace master
