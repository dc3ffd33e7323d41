// The process itself: exit, standard streams, environment and child programs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

[[noreturn]] void ExitProcess(int status);

// Opens /dev/null on each of stdin, stdout and stderr that is closed.
void KeepStandardStreamsOpen();

// Returns 0 or the errno value of a write that failed (ENOSPC for one that
// stored fewer bytes than asked).
int WriteStandardOutput(std::string_view text);
void WriteStandardError(std::string_view text);

// The value of an environment variable, or null if it is not set.
const char* EnvironmentValue(const char* name);

// The directory holding the running executable, or empty if unknown.
std::string ExecutableDirectory();

// The first executable file called name in first_directory, then in the
// absolute directories of PATH; empty if there is none.
std::string FindProgram(std::string_view name, const std::string& first_directory);

struct ProgramOutcome {
  bool started = false;
  int exit_status = -1;    // when it exited
  int end_signal = 0;      // when a signal ended it
};

// Runs path with args (args[0] is the program's name), stdin and stdout on
// /dev/null, stderr inherited, every signal at its default, and waits for
// it. The program is ended by SIGTERM should this process end first.
ProgramOutcome RunProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace platform
