#include "cluster/scratch.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <utility>

#include "platform/console.h"
#include "platform/directory.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/temporary_file.h"
#include "zelmsort/sort_program.h"

namespace cluster {

namespace {

// A scratch directory is this and six letters or digits.
constexpr std::string_view kScratchPrefix = "zelm-mpi#";
constexpr std::size_t kScratchSuffix = 6;
constexpr std::string_view kLinesName = "lines";

// What an ending signal removes, in storage its handler reads without
// allocating; set before the handler is installed.
constexpr std::size_t kMostPath = 4096;
char g_directory[kMostPath];
char g_lines[kMostPath];
volatile std::sig_atomic_t g_made = 0;
const char* g_ended_line = nullptr;
// Held while the rank lives: a directory whose lock is free is a dead rank's.
platform::Fd g_lock;

void RemoveInHandler() {
  if (g_ended_line != nullptr) platform::ConsoleWriteLineInHandler(g_ended_line);
  if (g_made) {
    platform::EraseFileInHandler(g_lines);
    platform::EraseDirectoryInHandler(g_directory);
  }
}

std::string TemporaryRoot() {
  const char* value = platform::EnvironmentValue("TMPDIR");
  std::string root = value != nullptr && *value != '\0' ? value : "/tmp";
  if (root.back() != '/') root += '/';
  return root;
}

bool IsScratchName(std::string_view name) {
  if (!name.starts_with(kScratchPrefix) || name.size() != kScratchPrefix.size() + kScratchSuffix) {
    return false;
  }
  for (char c : name.substr(kScratchPrefix.size())) {
    const bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alphanumeric) return false;
  }
  return true;
}

// Removes the scratch directory of a dead rank, whose lock is free: the
// files of the shapes a rank makes there, then the directory. What cannot
// be removed stays; it is no failure of this run.
void RemoveIfLeft(const std::string& path) {
  platform::FileStatus status;
  if (platform::StatusOfName(path, status) != 0 || !status.is_directory) return;
  platform::Fd directory;
  if (platform::OpenDirectoryItself(path, directory) != 0) return;
  if (platform::LockExclusively(directory) != 0) return;  // a live rank's
  platform::Directory entries;
  if (platform::OpenDirectory(directory, entries) != 0) return;
  std::string_view entry;
  int error = 0;
  while (platform::NextEntry(entries, entry, error)) {
    if (entry != kLinesName && !zelmsort::IsSortTemporaryName(entry)) continue;
    const std::string name(entry);
    if (platform::StatusOfEntry(directory, name, status) == 0 && status.is_regular) {
      platform::EraseEntry(directory, name);
    }
  }
  platform::RemoveDirectory(path);
}

void RemoveLeftScratch(const std::string& root) {
  platform::Directory directory;
  if (platform::OpenDirectory(root, directory) != 0) return;
  std::string_view entry;
  int error = 0;
  while (platform::NextEntry(directory, entry, error)) {
    if (IsScratchName(entry)) RemoveIfLeft(root + std::string(entry));
  }
}

// Makes the directory and takes its lock; false to try again, when another
// rank's sweep took it first (and removes it).
bool MakeLocked(const std::string& root, std::string& path, Failure& failure) {
  if (int error = platform::MakeTemporaryDirectory(root, kScratchPrefix, path)) {
    FailOperation(failure, report::IoOperation::kCreate, root + std::string(kScratchPrefix), error);
    return true;
  }
  platform::Fd directory;
  if (int error = platform::OpenDirectoryItself(path, directory)) {
    if (error == ENOENT) return false;
    FailOperation(failure, report::IoOperation::kOpen, path, error);
    return true;
  }
  platform::FileStatus named, opened;
  if (platform::LockExclusively(directory) != 0 || platform::StatusOfName(path, named) != 0 ||
      platform::StatusOf(directory, opened) != 0 || named.id != opened.id) {
    return false;
  }
  g_lock = std::move(directory);
  return true;
}

}  // namespace

void MakeScratch(Scratch& scratch, const char* ended_line, Failure& failure) {
  const std::string root = TemporaryRoot();
  RemoveLeftScratch(root);
  std::string path;
  bool made = false;
  for (int attempt = 0; attempt < 8 && !made && !failure.set; ++attempt) {
    made = MakeLocked(root, path, failure);
  }
  if (failure.set) return;
  if (!made) {
    FailOperation(failure, report::IoOperation::kCreate, path, EWOULDBLOCK);
    return;
  }
  scratch.directory = path + "/";
  scratch.lines = scratch.directory + std::string(kLinesName);
  if (scratch.lines.size() >= kMostPath) {
    FailOperation(failure, report::IoOperation::kCreate, scratch.lines, ENAMETOOLONG);
    return;
  }
  std::memcpy(g_directory, path.c_str(), path.size() + 1);
  std::memcpy(g_lines, scratch.lines.c_str(), scratch.lines.size() + 1);
  g_ended_line = ended_line;
  g_made = 1;
  platform::RunBeforeEndingSignals(RemoveInHandler);
}

void RemoveScratch() {
  if (!g_made) return;
  platform::EndingSignalsHeld held;
  platform::EraseFile(g_lines);
  platform::RemoveDirectory(g_directory);
  g_made = 0;
}

}  // namespace cluster
