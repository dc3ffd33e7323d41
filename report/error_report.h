// The two ways a run ends early: the program's own numbered errors, and a
// failed file or directory operation.
#pragma once

#include <string>
#include <string_view>

namespace report {

enum ErrorNumber : int {
  kBadParameterCount = 1,
  kStorageDirectoryRefused = 2,
  kNoFilesFound = 3,
  kTooManyLines = 4,
  kInputsClashWithStorage = 5,
  kSortProgramFailed = 6,
  kUndefinedError = 9,
};

// The error's text, without the report around it.
std::string_view ErrorText(int number);

// Writes the banner, the usage line and the numbered error line to the
// console and ends the process with that number.
[[noreturn]] void ShowErrorAndHalt(int number);

// The operation that failed; the value is the first group of the location
// in the "Runtime error" line.
enum class IoOperation : int {
  kNone = 0,  // memory that no operation below answers for
  kOpen = 1,
  kCreate = 2,
  kRead = 3,
  kWrite = 4,
  kClose = 5,
  kErase = 6,
  kRename = 7,
  kChangeDirectory = 8,
  kEndTest = 9,
};

// The DOS error number of a failure, which is also the exit status.
int DosErrorNumber(IoOperation operation, int error, bool directory_missing);

// "Runtime error NNN at OOOO:EEEE." with its CR LF.
std::string RuntimeErrorLine(int number, IoOperation operation, int error);

// What HaltOnIoFailure shows of a failure: its DOS error number, the
// sentence for the console and the runtime error line. Made where the
// failure happened, for a program that reports it elsewhere (zelm-mpi's
// ranks tell rank 0).
struct IoFailure {
  int number = 0;
  std::string sentence;      // "Cannot open /home/ann/a.txt: Permission denied."
  std::string runtime_line;  // RuntimeErrorLine of the failure
};
IoFailure DescribeIoFailure(IoOperation operation, const std::string& name, int error);

// Names the failure on the console, writes the runtime error line to stdout
// and ends the process with the DOS error number.
[[noreturn]] void HaltOnIoFailure(IoOperation operation, const std::string& name, int error);

// Ends the run after an allocation that failed where no operation answers
// for it: "Not enough memory." on the console, "Runtime error 008 at
// 0000:000C." on stdout, exit status 8. The operations that need memory in
// proportion to a line report their own failure instead (a failed read,
// 0003).
[[noreturn]] void HaltOnOutOfMemory();

}  // namespace report
