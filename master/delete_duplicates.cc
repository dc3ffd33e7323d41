#include "master/delete_duplicates.h"

#include <utility>

#include "master/master_format.h"
#include "master/rewrite.h"
#include "text/line.h"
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
  // Two names in one directory may differ only in case: folding their
  // marker lines would merge two result files.
  keyed.use_folded = mode == CaseMode::kInsensitive && !IsMarkerLine(text::KeyOf(line));
  if (keyed.use_folded) text::UpperCaseLine(line, keyed.folded);
}

std::string_view KeyOf(const KeyedLine& keyed) {
  return text::KeyOf(keyed.use_folded ? keyed.folded : keyed.line);
}

}  // namespace

void DeleteDuplicates(CaseMode mode) {
  text::TextFile deleted;
  text::CreateForWriting(deleted, kDeletedLinesName);
  text::TextFile master;
  text::OpenForReading(master, kMasterName);
  text::TextFile scratch;
  text::CreateForWriting(scratch, kScratchName);

  KeyedLine previous, current;
  Take(current, text::ReadLine(master), mode);
  while (!text::AtEnd(master)) {
    std::swap(previous, current);
    Take(current, text::ReadLine(master), mode);
    if (KeyOf(previous) == KeyOf(current)) {
      text::WriteLine(deleted, text::KeyOf(previous.line));
    } else {
      text::WriteLine(scratch, previous.line);
    }
  }
  text::WriteLine(scratch, current.line);  // the last line is always kept

  text::Close(master);
  text::Close(scratch);
  text::Close(deleted);
  ReplaceMasterWithScratch(master, scratch);
}

}  // namespace master
