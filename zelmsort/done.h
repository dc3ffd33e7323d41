// The one way out of zelmsort, as Plan 9's sort has done(): however the
// program ends, its named temporary files go first (unnamed ones go with
// the process), and a failure says in one line on stderr what could not be
// done. Code that meets a failure calls Fail right there instead of
// handing it up.
#pragma once

#include <string>
#include <string_view>

#include "zelmsort/sort_program.h"

namespace zelmsort {

// Removes the named temporary files, writes line (unless it is empty) and a
// line end to stderr, and ends the program with status. It allocates
// nothing.
[[noreturn]] void Done(int status, std::string_view line);

// Ends the program with "zelmsort: what: reason" for the errno value error,
// e.g. "zelmsort: cannot open zelm#fil: No such file or directory".
[[noreturn]] void Fail(const std::string& what, int error);
// The same with a reason of the program's own.
[[noreturn]] void FailBecause(const std::string& what, std::string_view reason);

// From here on an allocation that fails ends the program as
// Fail("cannot sort " + path, ENOMEM) would, without allocating anything.
void FailOnOutOfMemory(const std::string& path);

// From here on a mapped input that shrinks under the sort ends the program
// as Fail("cannot read " + path, EIO) would: its pages past the new end
// cannot be read. Nothing is allocated when it happens.
void FailOnShrunkInput(const std::string& path);

// For a program that sorts in its own process and must tell another of a
// failure (a rank of zelm-mpi tells rank 0): from here on Done hands a
// failure's line to take instead of stderr, once the named temporary files
// are gone; take may end the process itself, else Done ends it as before.
void HandFailuresTo(void (*take)(int status, std::string_view line));

}  // namespace zelmsort
