// zelm: deletes duplicate lines across text files. The run is one straight
// line of phases; any failure ends it on the spot.

#include <string>

#include "driver/error_report.h"
#include "driver/file_spec.h"
#include "driver/storage_directory.h"
#include "master/assimilate.h"
#include "master/deassimilate.h"
#include "master/delete_duplicates.h"
#include "master/line_numbers.h"
#include "master/master_format.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "sorter/shell_out_to_sort.h"
#include "text/text_file.h"

int main(int argc, char** argv) {
  // Before anything is written: Ctrl-C must not cut a run in half.
  platform::IgnoreInterrupts();

  const int parameter_count = argc - 1;
  if (parameter_count < 1 || parameter_count > 2) {
    driver::ShowErrorAndHalt(driver::kBadParameterCount);
  }
  const std::string storage_directory(master::kStorageDirectory);
  driver::PrepareStorageDirectory(storage_directory);
  const driver::FileSpec spec = driver::SplitFileSpec(argv[1], platform::CurrentDirectory());
  const master::CaseMode mode =
      master::CaseModeFromParameters(parameter_count, parameter_count == 2 ? argv[2] : "");

  platform::ConsoleClear();
  platform::ConsoleWriteLine("Start!");
  platform::ConsoleWriteLine("Constructing master file.");
  text::TextFile master;
  master::AssimilateFiles(spec.spec_directory, spec.name_pattern, master);

  // For good: from here on every working file is named without a directory.
  if (int error = platform::ChangeDirectory(storage_directory)) {
    driver::HaltOnIoFailure(driver::IoOperation::kChangeDirectory, storage_directory, error);
  }
  platform::ConsoleWriteLine("Adding line numbers.");
  master::AddLineNumbers(master, master::kMasterName);
  platform::ConsoleWriteLine("Shelling out to sort.");
  sorter::ShellOutToSort(sorter::SortOrder::kByText);
  master::DeleteDuplicates(master, master::kMasterName, mode);
  platform::ConsoleWriteLine("Shelling out to sort.");
  sorter::ShellOutToSort(sorter::SortOrder::kByNumber);
  platform::ConsoleWriteLine("Removing line numbers.");
  master::RemoveLineNumbers(master, master::kMasterName);
  master::DeAssimilateMaster(master);
  platform::ConsoleWriteLine("Destroying master file.");
  text::EraseFile(master);
  platform::ConsoleWriteLine("Finish!");
  platform::ExitProcess(0);
}
