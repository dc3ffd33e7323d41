// The temporary files of a sort: the runs and the result before it replaces
// the input. Each is known to a registry from its creation until it is
// removed or renamed, so that it can be removed on any way out, a signal
// included.
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

namespace zelmsort {

// How many may exist at once, and how long a name may be. The merge keeps
// far fewer alive; both limits bound the registry's fixed storage.
inline constexpr std::size_t kMaxTempFiles = 256;
inline constexpr std::size_t kMaxTempPath = 4096;

// Removes the file when it goes out of scope, unless it was renamed.
struct TempFile {
  int slot = -1;  // in the registry; -1 when there is no file
  std::string path;
  platform::Fd fd;  // open for writing after creation

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();
};

// Creates a new file from name_template (ending in XXXXXX) and registers
// it. Returns 0 or an errno value.
int CreateTempFile(const std::string& name_template, TempFile& file);

// Closes, removes and forgets the file; nothing happens without one.
void RemoveTempFile(TempFile& file);

// Renames the file (already closed) to target and forgets it.
// Returns 0 or an errno value; on failure the file stays registered.
int RenameTempFile(TempFile& file, const std::string& target);

// How many temporary files exist now.
std::size_t LiveTempFiles();

// Has SIGINT, SIGTERM and SIGHUP remove every temporary file before they
// end the process.
void RemoveTempFilesOnEndingSignals();

}  // namespace zelmsort
