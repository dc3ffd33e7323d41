#include "driver/storage_directory.h"

#include <cerrno>

#include "platform/console.h"
#include "platform/file.h"
#include "report/error_report.h"
#include "text/line.h"

namespace driver {

// A name that is no directory of its own is never written into or through:
// the run says what it is and ends before it has made anything.
[[noreturn]] static void RefuseStorageDirectoryAndHalt(const std::string& name) {
  platform::FileStatus status;
  const bool link = platform::StatusOfName(name, status) == 0 && status.is_link;
  platform::ConsoleWriteLine("Storage directory " + name +
                             (link ? " is a symbolic link." : " is not a directory."));
  report::ShowErrorAndHalt(report::kStorageDirectoryRefused);
}

// Opens the directory itself and locks it; a run that holds it already
// makes this one end before it changes anything. One that is not there (it
// could not be made) stays unopened: the master cannot be made in it later.
static master::StorageDirectory LockStorageDirectoryOrHalt(const std::string& name) {
  master::StorageDirectory storage;
  if (int error = platform::OpenDirectoryItself(name, storage.lock)) {
    if (error == ENOENT) {
      storage.missing = error;
      return storage;
    }
    if (error == ENOTDIR || error == ELOOP) RefuseStorageDirectoryAndHalt(name);
    report::HaltOnIoFailure(report::IoOperation::kOpen, name, error);
  }
  if (platform::LockExclusively(storage.lock) != 0) {
    platform::ConsoleWriteLine("Storage directory " + name + " is in use by another run.");
    report::ShowErrorAndHalt(report::kStorageDirectoryRefused);
  }
  return storage;
}

master::StorageDirectory PrepareStorageDirectoryOrHalt(const std::string& name,
                                                       ExistingStorage existing) {
  const int error = platform::MakeDirectory(name, 0777);
  master::StorageDirectory storage = LockStorageDirectoryOrHalt(name);
  if (error == 0) return storage;
  // The prompt speaks of an entry of that name; when there is none, the
  // user learns the real cause first.
  if (error != EEXIST) {
    platform::ConsoleWriteLine("Cannot create " + platform::VisibleName(name) + ": " +
                               platform::ReasonText(error) + ".");
  }
  if (existing == ExistingStorage::kUse) return storage;

  platform::ConsoleWriteLine("Storage directory " + name + " already exists!");
  platform::ConsoleWrite("Press \"y\" to use, any other key to abort: ");
  int key = platform::ConsoleReadKey();
  if (key == platform::kNoKey || text::FoldByte(static_cast<unsigned char>(key)) != 'Y') {
    report::ShowErrorAndHalt(report::kStorageDirectoryRefused);
  }
  platform::ConsoleWriteLine(std::string(1, static_cast<char>(key)));
  return storage;
}

}  // namespace driver
