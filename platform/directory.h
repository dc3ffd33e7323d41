// Reading the entries of a directory, in the order the directory returns them.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace platform {

struct Directory {
  void* handle = nullptr;  // DIR*

  Directory() = default;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
  ~Directory();
};

int OpenDirectory(const std::string& path, Directory& directory);
// The entries of the directory open on fd, which stays open on its own.
int OpenDirectory(const Fd& fd, Directory& directory);

// Removes the directory, which must be empty.
int RemoveDirectory(const std::string& path);

// The next entry's name, "." and ".." left out. False at the end of the
// directory, and when it cannot be read further: then error is its errno.
bool NextEntry(Directory& directory, std::string_view& name, int& error);

}  // namespace platform
