#include "master/delete_duplicates.h"

#include <utility>

#include "master/master_format.h"
#include "platform/console.h"
#include "text/line.h"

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
  keyed.use_folded =
      mode == CaseMode::kInsensitive && !IsMarkerLine(text::DeleteFront(line, kNumberPrefix));
  if (keyed.use_folded) text::UpperCaseLine(line, keyed.folded);
}

std::string_view KeyOf(const KeyedLine& keyed) {
  return text::DeleteFront(keyed.use_folded ? keyed.folded : keyed.line, kNumberPrefix);
}

}  // namespace

CaseMode CaseModeFromParameters(int parameter_count, std::string_view second) {
  text::Line folded;
  text::UpperCaseLine(second, folded);
  return parameter_count == 2 && folded == "/I" ? CaseMode::kInsensitive : CaseMode::kSensitive;
}

void DeleteDuplicates(text::TextFile& master, std::string_view master_name, CaseMode mode) {
  platform::ConsoleWriteLine(mode == CaseMode::kInsensitive
                                 ? "Deleting duplicates now, and ignoring case."
                                 : "Deleting duplicates now, and not ignoring case.");
  text::TextFile deleted;
  text::CreateForWriting(deleted, kDeletedLinesName);
  text::OpenForReading(master, master_name);
  text::TextFile scratch;
  text::CreateForWriting(scratch, kScratchName);

  KeyedLine previous, current;
  Take(current, text::ReadLine(master), mode);
  while (!text::AtEnd(master)) {
    std::swap(previous, current);
    Take(current, text::ReadLine(master), mode);
    if (text::SameLine(KeyOf(previous), KeyOf(current))) {
      text::WriteLine(deleted, text::DeleteFront(previous.line, kNumberPrefix));
    } else {
      text::WriteLine(scratch, previous.line);
    }
  }
  text::WriteLine(scratch, current.line);  // the last line is always kept

  text::Close(master);
  text::Close(scratch);
  text::Close(deleted);
  text::EraseFile(master);
  text::RenameFile(scratch, master_name);
}

}  // namespace master
