#include "report/error_report.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"

namespace report {

namespace {

struct ErrorEntry {
  int number;
  std::string_view text;
};

constexpr ErrorEntry kErrors[] = {
    {kBadParameterCount, "invalid number of command line parameters."},
    {kStorageDirectoryRefused, "unable to create or use storage directory."},
    {kNoFilesFound, "no files found to process."},
    {kTooManyLines, "too many lines to process."},
    {kInputsClashWithStorage, "input files clash with storage directory."},
    {kSortProgramFailed, "sort program failed."},
    {kUndefinedError, "undefined error."},
};

constexpr std::string_view kOperationVerbs[] = {
    "",
    "open",
    "create",
    "read",
    "write",
    "close",
    "erase",
    "rename",
    "change directory to",
    "test for the end of",
};

}  // namespace

std::string_view ErrorText(int number) {
  for (const ErrorEntry& entry : kErrors) {
    if (entry.number == number) return entry.text;
  }
  return ErrorText(kUndefinedError);
}

void ShowErrorAndHalt(int number) {
  platform::ConsoleBreakSilence();  // a report is seen, quiet or not
  platform::ConsoleWriteLine("ZELM " ZELM_VERSION ": deletes duplicate lines across text files.");
  platform::ConsoleWriteLine("Results are written to the storage directory zelm#dir.");
  platform::ConsoleWriteLine("");
  platform::ConsoleWriteLine("Usage:  ZELM file_spec [/i (=case Insensitive)]");
  platform::ConsoleWriteLine("");
  std::string line = "ERROR: (#" + std::to_string(number) + ") - ";
  line += ErrorText(number);
  platform::ConsoleWriteLine(line);
  platform::ExitProcess(number);
}

int DosErrorNumber(IoOperation operation, int error, bool directory_missing) {
  switch (error) {
    case ENOENT:
      return operation == IoOperation::kChangeDirectory || directory_missing ? 3 : 2;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return 3;
    case EMFILE:
    case ENFILE:
      return 4;
    case ENOMEM:  // not enough memory
      return 8;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case EBUSY:
    case ETXTBSY:
      return 5;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:  // the file-size limit
      return 101;
    case EROFS:
      return 150;
    default:
      return 162;
  }
}

std::string RuntimeErrorLine(int number, IoOperation operation, int error) {
  char line[64];
  std::snprintf(line, sizeof line, "Runtime error %03d at %04X:%04X.\r\n", number,
                static_cast<unsigned>(operation) & 0xFFFF, static_cast<unsigned>(error) & 0xFFFF);
  return line;
}

// The name made absolute against the current directory, if that is known.
static std::string AbsoluteName(const std::string& name, const std::string& current_directory) {
  if (!name.empty() && name.front() == '/') return name;
  if (current_directory.empty()) return name;
  return current_directory + (current_directory.back() == '/' ? "" : "/") + name;
}

// Whether the directory the name lies in is gone. A bare name lies in the
// current directory, which is gone when it can no longer be named.
static bool DirectoryMissing(const std::string& name, const std::string& current_directory) {
  std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return current_directory.empty();
  if (slash == 0) return false;
  platform::FileStatus status;
  return platform::StatusOf(name.substr(0, slash), status) != 0;
}

IoFailure DescribeIoFailure(IoOperation operation, const std::string& name, int error) {
  const std::string current_directory = platform::CurrentDirectory();
  IoFailure failure;
  failure.number = DosErrorNumber(operation, error,
                                  error == ENOENT && DirectoryMissing(name, current_directory));
  failure.sentence = "Cannot ";
  failure.sentence += kOperationVerbs[static_cast<int>(operation)];
  failure.sentence += " " + platform::VisibleName(AbsoluteName(name, current_directory)) + ": " +
                      platform::ReasonText(error) + ".";
  failure.runtime_line = RuntimeErrorLine(failure.number, operation, error);
  return failure;
}

void HaltOnIoFailure(IoOperation operation, const std::string& name, int error) {
  const IoFailure failure = DescribeIoFailure(operation, name, error);
  platform::ConsoleBreakSilence();
  platform::ConsoleWriteLine(failure.sentence);
  // The exit status tells the failure even if this line cannot be written.
  platform::WriteStandardOutput(failure.runtime_line);
  platform::ExitProcess(failure.number);
}

void HaltOnOutOfMemory() {
  const int number = DosErrorNumber(IoOperation::kNone, ENOMEM, false);
  // The memory the failed operation held is given back by now; should even
  // the console's line not be had, the exit status and stdout still tell.
  try {
    platform::ConsoleBreakSilence();
    platform::ConsoleWriteLine("Not enough memory.");
    platform::WriteStandardOutput(RuntimeErrorLine(number, IoOperation::kNone, ENOMEM));
  } catch (const std::bad_alloc&) {
  }
  platform::ExitProcess(number);
}

}  // namespace report
