// The temporary files of a sort: its runs, and its result until the result
// replaces the input. They are unnamed files in the directory of the file
// sorted, which vanish with the process however it ends (SIGKILL included),
// and the result is named only once it is complete. Where that file system
// has no unnamed files they are named files instead, each known to a
// registry from its creation until it is removed or renamed, so that every
// way out, an ending signal included, removes it. What only SIGKILL can
// leave (a name given, not yet removed) the next sort program removes
// (leftovers.h).
#pragma once

#include <cstddef>
#include <string>

#include "platform/file.h"

namespace zelmsort {

// How many named files may exist at once, and how long a name may be. The
// merge keeps far fewer alive; both limits bound the registry's fixed
// storage.
inline constexpr std::size_t kMaxTempFiles = 256;
inline constexpr std::size_t kMaxTempPath = 4096;

// Where a sort's temporary files go.
struct TempPlace {
  std::string directory;  // "" for the current one, else ending in '/'
  bool named = false;     // set once its file system refuses unnamed files
  // Set while threads create files apart: a file named by one of them could
  // be left behind by an ending signal that another takes before the name
  // is registered, so then a refused unnamed file is a failure.
  bool unnamed_only = false;
};

// Open for reading and writing from its creation; removed when it goes out
// of scope unless it replaced a file.
struct TempFile {
  platform::Fd fd;
  int slot = -1;     // in the registry, when the file has a name
  std::string path;  // its name, when it has one

  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  ~TempFile();
};

// Creates a new temporary file in place, unnamed where the file system
// allows, else named "zelmsort#" and a number (and then registered).
// Returns 0 or an errno value.
int CreateTempFile(TempPlace& place, TempFile& file);

// Closes and removes the file; nothing happens without one.
void RemoveTempFile(TempFile& file);

// Puts the complete file in the place of target in one step and closes it.
// An unnamed file is first given a name of its own beside target. Returns 0
// or an errno value; on failure target is as it was, unless old_file is set:
// then the new file is in place and the old one could not be removed from
// the name old_file.
int ReplaceWithTempFile(const TempPlace& place, TempFile& file, const std::string& target,
                        std::string& old_file);

// The file for a message: its name, or "a temporary file in DIRECTORY".
std::string TempFileName(const TempPlace& place, const TempFile& file);

// Removes every registered file; safe inside a signal handler.
void RemoveNamedTempFiles();

}  // namespace zelmsort
