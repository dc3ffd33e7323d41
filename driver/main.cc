// zelm: deletes duplicate lines across text files. The run is one straight
// line of phases; any failure ends it on the spot.

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "driver/stats_table.h"
#include "driver/storage_directory.h"
#include "master/assimilate.h"
#include "master/deassimilate.h"
#include "master/delete_duplicates.h"
#include "master/file_spec.h"
#include "master/master_format.h"
#include "master/sort_master.h"
#include "master/text_file.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "report/error_report.h"

// Help and version go to stdout; a text that did not arrive there (a full
// disk, a closed pipe) must not end the program as if it had.
[[noreturn]] static void PrintAndExit(std::string_view text) {
  if (int error = platform::WriteStandardOutput(text)) {
    platform::WriteStandardError(
        "zelm: cannot write to standard output: " + platform::ReasonText(error) + "\n");
    platform::ExitProcess(1);
  }
  platform::ExitProcess(0);
}

// The run's story; every way out of it ends the process.
static void RunZelm(int argc, char** argv) {
  // Before anything is opened: no file of the run may land on a closed
  // standard stream, and Ctrl-C, a closed pipe or the file-size limit must
  // not cut a run in half.
  platform::KeepStandardStreamsOpen();
  platform::IgnoreInterrupts();
  platform::IgnoreBrokenPipesAndFileSizeLimit();

  const driver::CommandLine line =
      driver::ReadCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
  // Before anything is created: a mistyped option is no file argument.
  if (!line.unknown_option.empty()) {
    platform::ConsoleWriteLine("Unknown option " + platform::VisibleName(line.unknown_option) +
                               ".");
    report::ShowErrorAndHalt(report::kBadParameterCount);
  }
  if (line.help) PrintAndExit(driver::HelpText());
  if (line.version) PrintAndExit(driver::VersionText());
  const int parameter_count = static_cast<int>(line.parameters.size());
  if (parameter_count < 1 || parameter_count > 2) {
    report::ShowErrorAndHalt(report::kBadParameterCount);
  }
  const std::string storage_directory(master::kStorageDirectory);
  const master::StorageDirectory storage = driver::PrepareStorageDirectoryOrHalt(
      storage_directory, line.yes ? driver::ExistingStorage::kUse : driver::ExistingStorage::kAsk);
  const master::FileSpec spec =
      master::SplitFileSpec(line.parameters[0], platform::CurrentDirectory());
  const master::CaseMode mode = driver::CaseModeFromParameters(
      parameter_count, parameter_count == 2 ? line.parameters[1] : std::string_view());

  // For good: every file of the run is made in the directory that was
  // locked, whatever its name leads to meanwhile, and named without a
  // directory. The inputs' directory is absolute.
  if (storage.missing == 0) master::ChangeDirectoryOrHalt(storage.lock, storage_directory);

  // Whatever was to be asked has been: from here a complete run shows
  // nothing, and only what ends it early breaks the silence.
  if (line.quiet) platform::ConsoleKeepQuiet();
  platform::ConsoleClear();
  platform::ConsoleWriteLine("Start!");
  platform::ConsoleWriteLine("Constructing master file.");
  const text::LineRule rule = line.lf ? text::LineRule::kLinux : text::LineRule::kDos;
  master::InputIndex inputs;
  master::AssimilateFiles(
      spec.spec_directory, spec.name_pattern, storage, rule, inputs,
      line.by_name ? master::InputOrder::kByName : master::InputOrder::kDirectory);

  // Assimilation numbered every line as it wrote it, and de-assimilation
  // takes the numbers off as it splits: two rewrites of the master fewer.
  platform::ConsoleWriteLine("Adding line numbers.");
  platform::ConsoleWriteLine("Shelling out to sort.");
  master::SortMaster(zelmsort::SortOrder::kByText, rule, storage);
  platform::ConsoleWriteLine(mode == master::CaseMode::kInsensitive
                                 ? "Deleting duplicates now, and ignoring case."
                                 : "Deleting duplicates now, and not ignoring case.");
  master::DeleteDuplicates(
      mode, rule, inputs,
      line.keep_empty ? master::EmptyLines::kKept : master::EmptyLines::kDuplicates);
  platform::ConsoleWriteLine("Shelling out to sort.");
  master::SortMaster(zelmsort::SortOrder::kByNumber, rule, storage);
  platform::ConsoleWriteLine("Removing line numbers.");
  master::ResultLines results;
  master::DeAssimilateMaster(rule, inputs, line.stats ? &results : nullptr);
  platform::ConsoleWriteLine("Destroying master file.");
  master::EraseFileOrHalt(master::kMasterName);
  platform::ConsoleWriteLine("Finish!");
  // Standard output, not the console: --quiet does not silence it.
  if (line.stats) driver::WriteStatsTableOrHalt(inputs, results);
  platform::ExitProcess(0);
}

int main(int argc, char** argv) {
  // An allocation that fails where no operation answers for it lands here,
  // its memory given back on the way: that too ends with a report.
  try {
    RunZelm(argc, argv);
  } catch (const std::bad_alloc&) {
    report::HaltOnOutOfMemory();
  }
  return 0;
}
