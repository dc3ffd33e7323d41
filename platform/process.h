// The process itself: exit, standard streams, environment and child programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"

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

// Whether fd is open on a pipe (or a FIFO): what a parent hands over to be
// told things on.
bool IsOpenOnAPipe(int fd);

// How many processors this process may run on (its CPU affinity), at least
// one.
unsigned UsableProcessors();

// How many descriptors this process may have open at once (its soft
// limit); a very large number where there is none.
std::uint64_t OpenFilesLimit();

// The directory holding the running executable, or empty if unknown.
std::string ExecutableDirectory();

// The first executable file called name in first_directory, then in the
// absolute directories of PATH; empty if there is none.
std::string FindProgram(std::string_view name, const std::string& first_directory);

struct ProgramOutcome {
  bool started = false;
  int exit_status = -1;  // when it exited
  int end_signal = 0;    // when a signal ended it
};

// A child program this process has started and waits for.
struct ChildProgram {
  int pid = -1;
  Fd reports;          // the read end of the child's report pipe, if it was given one
  bool ended = false;  // reaped: outcome holds how it ended
  ProgramOutcome outcome;
};

// A descriptor of this process that a child program gets, under the number as.
struct HandedDescriptor {
  int fd = -1;
  int as = -1;  // above 2: the standard streams are the child's own
};

// Starts path with args (args[0] is the program's name), stdin and stdout
// on /dev/null, stderr inherited, every signal at its default. The program
// starts with its three standard streams, the handed descriptors and the
// report pipe, and no other descriptor. It is killed (SIGKILL, which a
// stopped process cannot hold back either) should this process end first;
// it gets the handed descriptors only once that holds, so that a child
// stopped or killed before then holds none of them. The child is started
// from a thread of its own, so that this one waits for nothing but the
// child's word that it is bound.
// With a report pipe, the child also gets the write end of a new pipe
// (writes to it never wait), on the number above the handed ones, that
// number in the environment variable report_variable, and child.reports is
// the read end; without one, that variable is taken out of the child's
// environment. False if the program could not be started.
bool StartProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::vector<HandedDescriptor>& handed, const char* report_variable,
                  bool report_pipe, ChildProgram& child);

// Waits at most timeout_ms for bytes of the report pipe and reads what is
// there into data; bytes_read is 0 when the time ran out. at_end is set once
// no writer is left (the child has ended). Returns 0 or an errno value.
int ReadReports(ChildProgram& child, int timeout_ms, char* data, std::size_t size,
                std::size_t& bytes_read, bool& at_end);

// Whether the child has ended, without waiting for it.
bool ProgramHasEnded(ChildProgram& child);

// Waits for the child to end and tells how it ended.
ProgramOutcome WaitForProgram(ChildProgram& child);

}  // namespace platform
