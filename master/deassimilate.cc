#include "master/deassimilate.h"

#include "report/error_report.h"
#include "master/master_format.h"
#include "platform/console.h"
#include "text/text_file.h"

namespace master {

// A marker line whose name may become a result file. The name comes from the
// master, where any input line can look like a marker: one that could reach
// outside the storage directory or onto a working file stays an ordinary line.
static bool StartsResultFile(std::string_view line) {
  return IsMarkerLine(line) && IsSafeResultName(MarkerName(line));
}

static void StartResultFile(text::TextFile& result, std::string_view marker_line) {
  std::string_view name = MarkerName(marker_line);
  text::CreateForWriting(result, name);
  platform::ConsoleWriteLine("De-Assimilating: " + std::string(name));
}

void DeAssimilateMaster() {
  text::TextFile master;
  text::OpenForReading(master, kMasterName);
  std::string_view line = text::ReadLine(master);
  if (!StartsResultFile(line)) report::ShowErrorAndHalt(report::kUndefinedError);
  text::TextFile result;
  StartResultFile(result, line);
  while (!text::AtEnd(master)) {
    line = text::ReadLine(master);
    if (StartsResultFile(line)) {
      text::Close(result);
      StartResultFile(result, line);
    } else {
      text::WriteLine(result, line);
    }
  }
  text::Close(result);
  text::Close(master);
}

}  // namespace master
