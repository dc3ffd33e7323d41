#include "master/line_numbers.h"

#include "driver/error_report.h"
#include "master/master_format.h"
#include "master/rewrite.h"

namespace master {

void AddLineNumbers(text::TextFile& master, std::string_view master_name) {
  text::OpenForReading(master, master_name);
  text::TextFile scratch;
  text::CreateForWriting(scratch, kScratchName);
  unsigned number = kFirstNumber - 1;
  char prefix[kNumberPrefix];
  prefix[kNumberWidth] = ' ';
  do {
    std::string_view line = text::ReadLine(master);
    // Assimilation keeps the master within the numbers; this holds the
    // prefix at five digits should any master come here that is longer.
    if (++number > kLastNumber) driver::ShowErrorAndHalt(driver::kTooManyLines);
    for (unsigned i = kNumberWidth, n = number; i-- > 0; n /= 10) {
      prefix[i] = static_cast<char>('0' + n % 10);
    }
    text::WriteText(scratch, std::string_view(prefix, kNumberPrefix));
    text::WriteLine(scratch, line);
  } while (!text::AtEnd(master));
  ReplaceMasterWithScratch(master, scratch, master_name);
}

void RemoveLineNumbers(text::TextFile& master, std::string_view master_name) {
  text::OpenForReading(master, master_name);
  text::TextFile scratch;
  text::CreateForWriting(scratch, kScratchName);
  do {
    text::WriteLine(scratch, text::DeleteFront(text::ReadLine(master), kNumberPrefix));
  } while (!text::AtEnd(master));
  ReplaceMasterWithScratch(master, scratch, master_name);
}

}  // namespace master
