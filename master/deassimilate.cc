#include "master/deassimilate.h"

#include <cstdint>
#include <string>
#include <vector>

#include "master/progress.h"
#include "master/text_file.h"
#include "platform/console.h"
#include "report/error_report.h"

namespace master {

// The result file of the input_index-th input, named by its marker line.
static void StartResultFileOrHalt(TextFile& result, std::string_view marker_line,
                                  text::LineRule rule, const InputIndex& inputs,
                                  std::size_t input_index, text::WriteBehind& behind,
                                  ResultLines* results) {
  const std::string_view name = MarkerName(marker_line);
  CreateForWritingOrHalt(result, name, inputs.modes[input_index], rule);
  WriteBehindFor(result, behind);
  platform::ConsoleWriteLine("De-Assimilating: " + platform::VisibleName(name));
  if (results != nullptr) {
    results->names += name;
    results->names += '\0';
  }
}

// Whether a numbered line is the run's marker numbered number. The master
// is in number order by now: the markers come in the order of the index.
static bool IsNumbered(std::string_view line, std::size_t width, std::uint64_t number) {
  std::uint64_t line_number = 0;
  return zelmsort::NumberOf(line, width, line_number) && line_number == number;
}

// Inline up to the byte that tells whether the line may be a marker: this
// runs once a line.
static inline bool IsMarkerNumbered(std::string_view line, std::size_t width,
                                    std::uint64_t number) {
  return MayBeMarker(line, width) && IsNumbered(line, width, number);
}

void DeAssimilateMaster(text::LineRule rule, const InputIndex& inputs, ResultLines* results) {
  const std::size_t width = inputs.number_width;
  const std::vector<std::uint64_t>& markers = inputs.marker_numbers;
  TextFile master;
  OpenForReadingOrHalt(master, kMasterName, rule);
  Progress progress;
  WatchReading(progress, master);
  std::string_view line = ReadLineOrHalt(master);
  // The run's first marker must come first; anything else is no master of
  // this run.
  if (inputs.modes.empty() || markers.size() != inputs.modes.size() ||
      !IsMarkerNumbered(line, width, markers.front()) ||
      !IsMarkerLine(zelmsort::KeyOf(line, width))) {
    report::ShowErrorAndHalt(report::kUndefinedError);
  }
  TextFile result;
  // A large master of long lines has its result files written, and
  // closed, on threads apart, one file after the other on each, while the
  // next are filled.
  text::WriteBehind behind;
  if (IsWorthWritingBehind(master, inputs.master_lines)) text::StartWriteBehind(behind, 3);
  if (results != nullptr) *results = ResultLines{};
  std::size_t input_index = 0;
  std::uint64_t written = 0;  // lines of the result file in hand
  StartResultFileOrHalt(result, zelmsort::KeyOf(line, width), rule, inputs, input_index, behind,
                        results);
  while (!AtEndOrHalt(master)) {
    line = ReadLineOrHalt(master);
    // Only the run's own markers start a result file: a line that merely
    // looks like one is an ordinary line of its file.
    if (input_index + 1 < markers.size() &&
        IsMarkerNumbered(line, width, markers[input_index + 1])) {
      CloseOrHalt(result);
      if (results != nullptr) results->kept.push_back(written);
      written = 0;
      StartResultFileOrHalt(result, zelmsort::KeyOf(line, width), rule, inputs, ++input_index,
                            behind, results);
    } else {
      WriteLineOrHalt(result, zelmsort::KeyOf(line, width));
      ++written;
    }
  }
  EndProgress(progress);
  CloseOrHalt(result);
  FinishWriteBehindOrHalt(behind);
  CloseOrHalt(master);
  if (results != nullptr) {
    results->kept.push_back(written);
    // A marker of the run that never came (something else changed the
    // master) leaves lines counted for the wrong input: no count is told.
    if (results->kept.size() != markers.size()) report::ShowErrorAndHalt(report::kUndefinedError);
  }
}

}  // namespace master
