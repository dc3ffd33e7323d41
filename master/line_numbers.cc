/*
 * Two passes over the master, one putting a number prefix in front of each line, the other taking
 * it off. Each copies line by line into the scratch file, then hands both files to
 * ReplaceMasterWithScratch. Both loops read a line before they first ask for the end.
 */
#include "master/line_numbers.h"

#include "master/master_format.h"
#include "master/rewrite.h"
#include "report/error_report.h"
#include "text/sort_program.h"

namespace master {

void AddLineNumbers(const InputIndex& inputs) {
  text::TextFile master;
  text::OpenForReading(master, kMasterName);
  text::TextFile scratch;
  text::CreateForWriting(scratch, kScratchName, inputs.working_mode);
  // One below the first number, as the loop counts up before it writes: the first line gets 10001.
  unsigned number = kFirstNumber - 1;
  char prefix[text::kKeyStart];
  prefix[text::kNumberWidth] = ' ';
  do {
    std::string_view line = text::ReadLine(master);
    // Assimilation keeps the master within the numbers; this holds the
    // prefix at five digits should any master come here that is longer.
    if (++number > kLastNumber) report::ShowErrorAndHalt(report::kTooManyLines);
    for (unsigned i = text::kNumberWidth, n = number; i-- > 0; n /= 10) {
      prefix[i] = static_cast<char>('0' + n % 10);
    }
    text::WriteText(scratch, std::string_view(prefix, text::kKeyStart));
    text::WriteLine(scratch, line);
  } while (!text::AtEnd(master));
  ReplaceMasterWithScratch(master, scratch);
}

void RemoveLineNumbers(InputIndex& inputs) {
  text::TextFile master;
  text::OpenForReading(master, kMasterName);
  text::TextFile scratch;
  text::CreateForWriting(scratch, kScratchName, inputs.working_mode);
  inputs.marker_positions.clear();
  std::size_t position = 0;
  do {
    const std::string_view line = text::ReadLine(master);
    // The marker test needs the number, so it looks at the line before KeyOf drops the prefix.
    // Positions count from zero in the lines' present order.
    if (IsRunMarker(inputs, line)) inputs.marker_positions.push_back(position);
    text::WriteLine(scratch, text::KeyOf(line));
    ++position;
  } while (!text::AtEnd(master));
  ReplaceMasterWithScratch(master, scratch);
}

}  // namespace master
