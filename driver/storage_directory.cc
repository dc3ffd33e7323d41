#include "driver/storage_directory.h"

#include "report/error_report.h"
#include "platform/console.h"
#include "platform/file.h"
#include "text/line.h"

namespace driver {

void PrepareStorageDirectory(const std::string& name) {
  if (platform::MakeDirectory(name, 0777) == 0) return;

  platform::ConsoleWriteLine("Storage directory " + name + " already exists!");
  platform::ConsoleWrite("Press \"y\" to use, any other key to abort: ");
  int key = platform::ConsoleReadKey();
  if (key == platform::kNoKey || text::FoldByte(static_cast<unsigned char>(key)) != 'Y') {
    report::ShowErrorAndHalt(report::kStorageDirectoryRefused);
  }
  platform::ConsoleWriteLine(std::string(1, static_cast<char>(key)));
}

}  // namespace driver
