#include "master/deassimilate.h"

#include <string>

#include "master/text_file.h"
#include "platform/console.h"
#include "report/error_report.h"

namespace master {

// The result file of the input_index-th input, named by its marker line.
static void StartResultFile(TextFile& result, std::string_view marker_line,
                            const InputIndex& inputs, std::size_t input_index) {
  const std::string_view name = MarkerName(marker_line);
  CreateForWritingOrHalt(result, name, inputs.modes[input_index]);
  platform::ConsoleWriteLine("De-Assimilating: " + platform::VisibleName(name));
}

void DeAssimilateMaster(const InputIndex& inputs) {
  TextFile master;
  OpenForReadingOrHalt(master, kMasterName);
  std::string_view line = ReadLineOrHalt(master);
  // The run's first marker must come first; anything else is no master of
  // this run.
  if (inputs.modes.empty() || !IsRunMarker(inputs, line) || !IsMarkerLine(zelmsort::KeyOf(line))) {
    report::ShowErrorAndHalt(report::kUndefinedError);
  }
  TextFile result;
  std::size_t input_index = 0;
  StartResultFile(result, zelmsort::KeyOf(line), inputs, input_index);
  while (!AtEndOrHalt(master)) {
    line = ReadLineOrHalt(master);
    // Only the run's own markers start a result file: a line that merely
    // looks like one is an ordinary line of its file.
    if (IsRunMarker(inputs, line) && input_index + 1 < inputs.modes.size()) {
      CloseOrHalt(result);
      StartResultFile(result, zelmsort::KeyOf(line), inputs, ++input_index);
    } else {
      WriteLineOrHalt(result, zelmsort::KeyOf(line));
    }
  }
  CloseOrHalt(result);
  CloseOrHalt(master);
}

}  // namespace master
