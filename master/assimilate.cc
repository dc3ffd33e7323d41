#include "master/assimilate.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include "master/file_spec.h"
#include "master/master_format.h"
#include "master/numbered_writer.h"
#include "master/progress.h"
#include "master/text_file.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "report/error_report.h"

namespace master {

using report::ShowErrorAndHalt;

// Whether a directory entry may be an input: a visible regular file (links
// followed) that matches the pattern and whose name a marker line can carry.
// Devices and pipes are passed over before they are ever opened: opening one
// can have effects of its own. An entry that vanished since the directory
// listed it, or a link that leads to no file, is none; any other failure to
// look at it ends the run, rather than leave it out unnoticed.
static bool MayBeInputOrHalt(const std::string& spec_directory, const std::string& name_pattern,
                             text::LineRule rule, std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (!text::FitsInOneLine(rule, name)) return false;
  if (!MatchesNamePattern(name_pattern, name)) return false;
  const std::string path = spec_directory + std::string(name);
  platform::FileStatus status;
  if (int error = platform::StatusOf(path, status)) {
    if (error == ENOENT || error == ELOOP || error == ENOTDIR) return false;
    report::HaltOnIoFailure(report::IoOperation::kOpen, path, error);
  }
  return status.is_regular;
}

// The entries of the inputs' directory in the order the inputs are taken.
struct Entries {
  platform::Directory directory;
  InputOrder order = InputOrder::kDirectory;
  bool listed = false;             // by name: the directory has been read
  std::vector<std::string> names;  // by name: those left to take, the next one last
  std::string taken;
};

// The next entry: as the directory lists them, or, by name, those that
// match the pattern, the whole directory read first and put in byte order.
// False when there is none left, with error set if the directory could not
// be read.
static bool NextEntryInOrder(Entries& entries, const std::string& name_pattern,
                             std::string_view& entry, int& error) {
  if (entries.order == InputOrder::kDirectory) {
    return platform::NextEntry(entries.directory, entry, error);
  }
  if (!entries.listed) {
    entries.listed = true;
    while (platform::NextEntry(entries.directory, entry, error)) {
      if (MatchesNamePattern(name_pattern, entry)) entries.names.emplace_back(entry);
    }
    if (error != 0) return false;
    std::sort(entries.names.begin(), entries.names.end(), std::greater<>());
  }
  if (entries.names.empty()) return false;
  entries.taken = std::move(entries.names.back());
  entries.names.pop_back();
  entry = entries.taken;
  return true;
}

// Finds and opens the next input in the directory; false when there is
// none. What was looked at by name may have been swapped since: only what
// the open descriptor says counts, and one that is no regular file by now
// is passed over like any other non-input.
static bool NextInputOrHalt(Entries& entries, const std::string& spec_directory,
                            const std::string& name_pattern, text::LineRule rule, std::string& name,
                            TextFile& input, platform::FileStatus& status) {
  std::string_view entry;
  int error = 0;
  while (NextEntryInOrder(entries, name_pattern, entry, error)) {
    if (!MayBeInputOrHalt(spec_directory, name_pattern, rule, entry)) continue;
    OpenInputForReadingOrHalt(input, spec_directory + std::string(entry), rule, status);
    if (status.is_regular) {
      name = entry;
      return true;
    }
    CloseOrHalt(input);
  }
  if (error != 0) report::HaltOnIoFailure(report::IoOperation::kRead, spec_directory, error);
  return false;
}

// Whether the directory is the current one, the storage directory.
static bool IsStorageDirectory(const std::string& directory) {
  platform::FileStatus status, storage;
  return platform::StatusOf(directory, status) == 0 && platform::StatusOf(".", storage) == 0 &&
         status.id == storage.id;
}

// The files now in the storage directory, the current one (not links: the
// run replaces a link without touching what it points to). An input that
// is one of them would be overwritten or read while it is rewritten. A
// failure to look ends the run, since a clash could go unseen.
static std::vector<platform::FileId> StorageFilesOrHalt() {
  std::vector<platform::FileId> files;
  // Named as a failure shows it: the run is inside the storage directory by
  // now, where its own name would lead one level too deep.
  std::string storage = platform::CurrentDirectory();
  if (storage.empty()) storage = kStorageDirectory;
  platform::Directory directory;
  if (int error = platform::OpenDirectory(".", directory)) {
    report::HaltOnIoFailure(report::IoOperation::kOpen, storage, error);
  }
  std::string_view entry;
  int error = 0;
  while (platform::NextEntry(directory, entry, error)) {
    platform::FileStatus status;
    const std::string name(entry);
    if (int status_error = platform::StatusOfName(name, status)) {
      if (status_error == ENOENT) continue;
      report::HaltOnIoFailure(report::IoOperation::kOpen, name, status_error);
    }
    if (status.is_regular) files.push_back(status.id);
  }
  if (error != 0) report::HaltOnIoFailure(report::IoOperation::kRead, storage, error);
  return files;
}

static bool IsStorageFile(const std::vector<platform::FileId>& files, platform::FileId id) {
  return std::find(files.begin(), files.end(), id) != files.end();
}

void AssimilateFiles(const std::string& spec_directory, const std::string& name_pattern,
                     int storage_error, text::LineRule rule, InputIndex& inputs, InputOrder order) {
  inputs = InputIndex{};
  // A directory that is not there, or not to be read, holds no files; a
  // failure of the system itself is reported as such.
  Entries directory;
  directory.order = order;
  if (int error = platform::OpenDirectory(spec_directory, directory.directory)) {
    if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ELOOP &&
        error != ENAMETOOLONG) {
      report::HaltOnIoFailure(report::IoOperation::kOpen, spec_directory, error);
    }
    ShowErrorAndHalt(report::kNoFilesFound);
  }
  // The storage directory's own files would be read while they are rewritten.
  if (storage_error == 0 && IsStorageDirectory(spec_directory)) {
    ShowErrorAndHalt(report::kInputsClashWithStorage);
  }
  // A link to the master must be seen as the master, not passed over as a
  // dangling link: a master that does not exist yet is made before the
  // search. One that exists (left over, or a link) is only replaced once
  // there is an input, so that a run that finds nothing changes nothing.
  // Until the inputs are known it is readable by its owner alone.
  const std::string master_path(kMasterName);
  TextFile master;
  const bool made_early =
      storage_error == 0 && TryCreateNewForWriting(master, master_path, kPrivateMode, rule) == 0;
  std::vector<platform::FileId> storage_files;
  if (storage_error == 0) storage_files = StorageFilesOrHalt();
  std::string name;
  TextFile input;
  platform::FileStatus status;
  if (!NextInputOrHalt(directory, spec_directory, name_pattern, rule, name, input, status)) {
    if (made_early) {
      CloseOrHalt(master);
      EraseFileOrHalt(master_path);
    }
    ShowErrorAndHalt(report::kNoFilesFound);
  }
  if (storage_error != 0) {
    report::HaltOnIoFailure(report::IoOperation::kCreate,
                            std::string(kStorageDirectory) + "/" + master_path, storage_error);
  }
  if (!made_early) CreateForWritingOrHalt(master, master_path, kPrivateMode, rule);
  storage_files.push_back(IdentityOfOrHalt(master));

  NumberedWriter writer;
  StartNumbering(writer, master, master_path, kScratchName);
  std::size_t listed_width = writer.form.width;
  std::uint64_t assimilated = 0;  // bytes of the inputs so far
  Progress progress;
  unsigned common_mode = kReadWriteBits;
  do {
    // Once the master goes on in a file of its widening, an input that is
    // that file would be read while it grows.
    if (writer.form.width != listed_width) {
      storage_files.push_back(IdentityOfOrHalt(*writer.out));
      listed_width = writer.form.width;
    }
    // A result file of that name would land on a working file.
    if (IsWorkingFileName(name) || IsStorageFile(storage_files, status.id)) {
      ShowErrorAndHalt(report::kInputsClashWithStorage);
    }
    WriteNumberedOrHalt(writer, inputs, kMarkerPrefix, name);
    inputs.marker_numbers.push_back(writer.number);
    inputs.modes.push_back(status.permissions & kReadWriteBits);
    common_mode &= status.permissions;
    platform::ConsoleWriteLine("Assimilating: " + platform::VisibleName(input.name));
    WatchReading(progress, input);
    while (!AtEndOrHalt(input)) WriteNumberedLineOrHalt(writer, inputs, ReadLineOrHalt(input));
    EndProgress(progress);
    assimilated += input.reader.bytes_read;
    if (IsWorthWritingBehind(assimilated, writer.number - writer.first_number + 1)) {
      WriteNumberedBehind(writer);
    }
    // By the DOS rule such a file is one long line, which is seldom meant.
    if (rule == text::LineRule::kDos && input.reader.text_has_lf && !input.reader.text_has_cr) {
      platform::ConsoleWriteLine(
          "The file has no CR line ends and is one line; --lf reads LF line ends.");
    }
    CloseOrHalt(input);
  } while (NextInputOrHalt(directory, spec_directory, name_pattern, rule, name, input, status));
  inputs.working_mode = WorkingMode(common_mode);
  inputs.master_lines = writer.number - writer.first_number + 1;
  FinishNumberingOrHalt(writer, inputs.working_mode & ~platform::CreationMask());
}

}  // namespace master
