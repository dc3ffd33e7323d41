// Why a sort could not be finished, worded for the one line on stderr.
#pragma once

#include <string>

#include "platform/file.h"

namespace zelmsort {

struct Failure {
  std::string message;  // e.g. "cannot open zelm#fil: No such file or directory"
};

// Records "what: reason" and returns false, for `return Fail(...)`.
inline bool Fail(Failure& failure, const std::string& what, int error) {
  failure.message = what + ": " + platform::ReasonText(error);
  return false;
}

}  // namespace zelmsort
