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
  const std::vector<std::size_t>& markers = inputs.marker_positions;
  if (markers.empty() || markers.front() != 0 || markers.size() != inputs.modes.size() ||
      !IsMarkerLine(line)) {
    report::ShowErrorAndHalt(report::kUndefinedError);
  }
  text::TextFile result;
  StartResultFile(result, line, inputs, 0);
  std::size_t next_marker = 1;
  for (std::size_t position = 1; !text::AtEnd(master); ++position) {
    line = text::ReadLine(master);
    // Only the run's own markers start a result file: a line that merely
    // looks like one is an ordinary line of its file.
    if (next_marker < markers.size() && markers[next_marker] == position) {
      text::Close(result);
      StartResultFile(result, line, inputs, next_marker++);
    } else {
      text::WriteLine(result, line);
    }
  }
  text::Close(result);
  text::Close(master);
}

}  // namespace master
