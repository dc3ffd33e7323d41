#include "master/assimilate.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string_view>
#include <vector>

#include "master/file_spec.h"
#include "master/find_inputs.h"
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

// The next entry: as the directory lists them, or, by name, those that
// match the pattern, the whole directory read first and put in byte order.
// False when there is none left, with error set if the directory could not
// be read.
static bool NextEntryInOrder(InputEntries& entries, const std::string& name_pattern,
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
bool NextInputOrHalt(InputEntries& entries, const std::string& spec_directory,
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
bool IsStorageDirectory(const std::string& directory) {
  platform::FileStatus status, storage;
  return platform::StatusOf(directory, status) == 0 && platform::StatusOf(".", storage) == 0 &&
         status.id == storage.id;
}

// The files now in the storage directory, the current one (not links: the
// run replaces a link without touching what it points to). An input that
// is one of them would be overwritten or read while it is rewritten. A
// failure to look ends the run, since a clash could go unseen.
std::vector<platform::FileId> StorageFilesOrHalt() {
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

bool IsStorageFile(const std::vector<platform::FileId>& files, platform::FileId id) {
  return std::find(files.begin(), files.end(), id) != files.end();
}

// Opens the inputs' directory. A directory that is not there, or not to be
// read, holds no files; a failure of the system itself is reported as such.
void OpenInputDirectoryOrHalt(const std::string& spec_directory, InputOrder order,
                              InputEntries& entries) {
  entries.order = order;
  if (int error = platform::OpenDirectory(spec_directory, entries.directory)) {
    if (error != ENOENT && error != ENOTDIR && error != EACCES && error != ELOOP &&
        error != ENAMETOOLONG) {
      report::HaltOnIoFailure(report::IoOperation::kOpen, spec_directory, error);
    }
    ShowErrorAndHalt(report::kNoFilesFound);
  }
}

// The master while it is made, and the files an input may not be.
struct MasterInMaking {
  TextFile file;
  bool made = false;
  std::vector<platform::FileId> storage_files;
};

// A link to the master must be seen as the master, not passed over as a
// dangling link: a master that does not exist yet is made before the
// search. One that exists (left over, or a link) is only replaced once
// there is an input, so that a run that finds nothing changes nothing.
// Until the inputs are known it is readable by its owner alone.
static void CreateMasterEarlyOrHalt(MasterInMaking& master, const StorageDirectory& storage,
                                    text::LineRule rule) {
  if (storage.missing != 0) return;
  master.made = TryCreateNewForWriting(master.file, kMasterName, kPrivateMode, rule) == 0;
  master.storage_files = StorageFilesOrHalt();
}

// There is an input: the master is made now if it was not before, and is
// one of the files no input may be.
static void CreateMasterOrHalt(MasterInMaking& master, const StorageDirectory& storage,
                               text::LineRule rule) {
  if (storage.missing != 0) {
    report::HaltOnIoFailure(report::IoOperation::kCreate,
                            std::string(kStorageDirectory) + "/" + std::string(kMasterName),
                            storage.missing);
  }
  if (!master.made) CreateForWritingOrHalt(master.file, kMasterName, kPrivateMode, rule);
  master.storage_files.push_back(IdentityOfOrHalt(master.file));
}

// What assimilation carries from one input to the next.
struct Assimilation {
  NumberedWriter writer;
  std::size_t listed_width = 0;   // the numbers' width when the storage files were last listed
  std::uint64_t assimilated = 0;  // bytes of the inputs so far
  unsigned common_mode = kReadWriteBits;
  Progress progress;
};

// Ends the run with error 5 if the input name, open with status, is a
// working file or a file of the storage directory.
static void HaltOnClashWithStorage(Assimilation& run, MasterInMaking& master,
                                   const std::string& name, const platform::FileStatus& status) {
  // Once the master goes on in a file of its widening, an input that is
  // that file would be read while it grows.
  if (run.writer.form.width != run.listed_width) {
    master.storage_files.push_back(IdentityOfOrHalt(*run.writer.out));
    run.listed_width = run.writer.form.width;
  }
  // A result file of that name would land on a working file.
  if (IsWorkingFileName(name) || IsStorageFile(master.storage_files, status.id)) {
    ShowErrorAndHalt(report::kInputsClashWithStorage);
  }
}

// Takes the open input name in: its marker line, then its lines, each
// numbered.
static void TakeInInputOrHalt(Assimilation& run, InputIndex& inputs, const std::string& name,
                              TextFile& input, const platform::FileStatus& status) {
  NumberedWriter& writer = run.writer;
  WriteNumberedOrHalt(writer, inputs, kMarkerPrefix, name);
  inputs.marker_numbers.push_back(writer.number);
  inputs.modes.push_back(status.permissions & kReadWriteBits);
  run.common_mode &= status.permissions;
  platform::ConsoleWriteLine("Assimilating: " + platform::VisibleName(input.name));
  WatchReading(run.progress, input);
  while (!AtEndOrHalt(input)) WriteNumberedLineOrHalt(writer, inputs, ReadLineOrHalt(input));
  EndProgress(run.progress);
  run.assimilated += input.reader.bytes_read;
  if (IsWorthWritingBehind(run.assimilated, writer.number - writer.first_number + 1)) {
    WriteNumberedBehind(writer);
  }
  // By the DOS rule such a file is one long line, which is seldom meant.
  const text::LineReader& reader = input.reader;
  if (reader.rule == text::LineRule::kDos && reader.text_has_lf && !reader.text_has_cr) {
    platform::ConsoleWriteLine(
        "The file has no CR line ends and is one line; --lf reads LF line ends.");
  }
  CloseOrHalt(input);
}

void AssimilateFiles(const std::string& spec_directory, const std::string& name_pattern,
                     const StorageDirectory& storage, text::LineRule rule, InputIndex& inputs,
                     InputOrder order) {
  inputs = InputIndex{};
  InputEntries entries;
  OpenInputDirectoryOrHalt(spec_directory, order, entries);
  // The storage directory's own files would be read while they are rewritten.
  if (storage.missing == 0 && IsStorageDirectory(spec_directory)) {
    ShowErrorAndHalt(report::kInputsClashWithStorage);
  }
  MasterInMaking master;
  CreateMasterEarlyOrHalt(master, storage, rule);
  std::string name;
  TextFile input;
  platform::FileStatus status;
  if (!NextInputOrHalt(entries, spec_directory, name_pattern, rule, name, input, status)) {
    if (master.made) {
      CloseOrHalt(master.file);
      EraseFileOrHalt(kMasterName);
    }
    ShowErrorAndHalt(report::kNoFilesFound);
  }
  CreateMasterOrHalt(master, storage, rule);

  Assimilation run;
  StartNumbering(run.writer, master.file, kMasterName, kScratchName);
  run.listed_width = run.writer.form.width;
  do {
    HaltOnClashWithStorage(run, master, name, status);
    TakeInInputOrHalt(run, inputs, name, input, status);
  } while (NextInputOrHalt(entries, spec_directory, name_pattern, rule, name, input, status));
  inputs.working_mode = WorkingMode(run.common_mode);
  inputs.master_lines = run.writer.number - run.writer.first_number + 1;
  FinishNumberingOrHalt(run.writer, inputs.working_mode & ~platform::CreationMask());
}

}  // namespace master
