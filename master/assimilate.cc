#include "master/assimilate.h"

#include "master/file_spec.h"
#include "master/master_format.h"
#include "platform/console.h"
#include "platform/directory.h"
#include "report/error_report.h"
#include "text/text_file.h"

namespace master {

using report::ShowErrorAndHalt;

// Whether a directory entry is an input: a visible regular file (links
// followed) that matches the pattern and whose name a marker line can carry.
static bool IsInput(const std::string& spec_directory, const std::string& name_pattern,
                    std::string_view name, platform::FileStatus& status) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find_first_of("\r\x1A") != std::string_view::npos) return false;
  if (!MatchesNamePattern(name_pattern, name)) return false;
  return platform::StatusOf(spec_directory + std::string(name), status) == 0 &&
         status.is_regular;
}

// Finds the next input in the directory; false when there is none.
static bool NextInput(platform::Directory& directory, const std::string& spec_directory,
                      const std::string& name_pattern, std::string& name,
                      platform::FileStatus& status) {
  std::string_view entry;
  while (platform::NextEntry(directory, entry)) {
    if (IsInput(spec_directory, name_pattern, entry, status)) {
      name = entry;
      return true;
    }
  }
  return false;
}

static bool SameDirectory(const std::string& a, std::string_view b) {
  platform::FileStatus status_a, status_b;
  return platform::StatusOf(a, status_a) == 0 &&
         platform::StatusOf(std::string(b), status_b) == 0 && status_a.id == status_b.id;
}

// Counts one more line of the master; numbering cannot go past 65535.
static void CountMasterLine(unsigned long& lines) {
  if (++lines > kMaxMasterLines) ShowErrorAndHalt(report::kTooManyLines);
}

void AssimilateFiles(const std::string& spec_directory, const std::string& name_pattern) {
  platform::Directory directory;
  if (platform::OpenDirectory(spec_directory, directory) != 0) {
    ShowErrorAndHalt(report::kNoFilesFound);
  }
  // The storage directory's own files would be read while they are rewritten.
  if (SameDirectory(spec_directory, kStorageDirectory)) {
    ShowErrorAndHalt(report::kInputsClashWithStorage);
  }
  // A link to the master must be seen as the master, not passed over as a
  // dangling link: a master that does not exist yet is made before the
  // search. One that exists (left over, or a link) is only emptied once there
  // is an input, so that a run that finds nothing changes nothing.
  const std::string master_path = std::string(kStorageDirectory) + "/" + std::string(kMasterName);
  text::TextFile master;
  const bool made_early = text::CreateNewForWriting(master, master_path) == 0;
  std::string name;
  platform::FileStatus status;
  if (!NextInput(directory, spec_directory, name_pattern, name, status)) {
    if (made_early) {
      text::Close(master);
      text::EraseFile(master_path);
    }
    ShowErrorAndHalt(report::kNoFilesFound);
  }
  if (!made_early) text::CreateForWriting(master, master_path);
  const platform::FileId master_id = text::IdentityOf(master);

  text::TextFile input;
  unsigned long lines = 0;
  do {
    // A result file of that name would land on a working file.
    if (IsWorkingFileName(name) || status.id == master_id) {
      ShowErrorAndHalt(report::kInputsClashWithStorage);
    }
    const std::string path = spec_directory + name;
    text::OpenForReading(input, path);
    CountMasterLine(lines);
    text::WriteText(master, kMarkerPrefix);
    text::WriteLine(master, name);
    platform::ConsoleWriteLine("Assimilating: " + path);
    while (!text::AtEnd(input)) {
      std::string_view line = text::ReadLine(input);
      CountMasterLine(lines);
      text::WriteLine(master, line);
    }
    text::Close(input);
  } while (NextInput(directory, spec_directory, name_pattern, name, status));
  text::Close(master);
}

}  // namespace master
