// How assimilation finds its inputs and tells them from the storage
// directory's own files, for a program that reads the inputs its own way
// (zelm-mpi's rank 0). Each ends the run when a look fails.
#pragma once

#include <string>
#include <vector>

#include "master/assimilate.h"
#include "master/text_file.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "text/line_rule.h"

namespace master {

// The entries of the inputs' directory in the order the inputs are taken.
struct InputEntries {
  platform::Directory directory;
  InputOrder order = InputOrder::kDirectory;
  bool listed = false;             // by name: the directory has been read
  std::vector<std::string> names;  // by name: those left to take, the next one last
  std::string taken;
};

// Opens the inputs' directory. A directory that is not there, or not to be
// read, holds no files (error 3); a failure of the system itself is
// reported as such.
void OpenInputDirectoryOrHalt(const std::string& spec_directory, InputOrder order,
                              InputEntries& entries);

// Finds and opens the next input in the directory; false when there is
// none. What was looked at by name may have been swapped since: only what
// the open descriptor says counts (status), and one that is no regular file
// by now is passed over like any other non-input.
bool NextInputOrHalt(InputEntries& entries, const std::string& spec_directory,
                     const std::string& name_pattern, text::LineRule rule, std::string& name,
                     TextFile& input, platform::FileStatus& status);

// Whether the directory is the current one, the storage directory.
bool IsStorageDirectory(const std::string& directory);

// The regular files now in the storage directory, the current one: an input
// that is one of them would be overwritten or read while it is rewritten.
std::vector<platform::FileId> StorageFilesOrHalt();

bool IsStorageFile(const std::vector<platform::FileId>& files, platform::FileId id);

}  // namespace master
