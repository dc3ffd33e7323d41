#include "master/deassimilate.h"

#include <string>

#include "platform/console.h"
#include "report/error_report.h"
#include "text/text_file.h"

namespace master {

// The result file of the input_index-th input, named by its marker line.
static void StartResultFile(text::TextFile& result, std::string_view marker_line,
                            const InputIndex& inputs, std::size_t input_index) {
  const std::string_view name = MarkerName(marker_line);
  text::CreateForWriting(result, name, inputs.modes[input_index]);
  platform::ConsoleWriteLine("De-Assimilating: " + platform::VisibleName(name));
}

void DeAssimilateMaster(const InputIndex& inputs) {
  text::TextFile master;
  text::OpenForReading(master, kMasterName);
  std::string_view line = text::ReadLine(master);
  // The run's first marker must come first; anything else is no master of
  // this run.
  if (inputs.modes.empty() || !IsRunMarker(inputs, line) || !IsMarkerLine(text::KeyOf(line))) {
    report::ShowErrorAndHalt(report::kUndefinedError);
  }
  text::TextFile result;
  std::size_t input_index = 0;
  StartResultFile(result, text::KeyOf(line), inputs, input_index);
  while (!text::AtEnd(master)) {
    line = text::ReadLine(master);
    // Only the run's own markers start a result file: a line that merely
    // looks like one is an ordinary line of its file.
    if (IsRunMarker(inputs, line) && input_index + 1 < inputs.modes.size()) {
      text::Close(result);
      StartResultFile(result, text::KeyOf(line), inputs, ++input_index);
    } else {
      text::WriteLine(result, text::KeyOf(line));
    }
  }
  text::Close(result);
  text::Close(master);
}

}  // namespace master
