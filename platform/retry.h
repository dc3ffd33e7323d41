// A system call that a signal interrupted before it did anything is simply
// made again: the programs handle their signals themselves and never want
// EINTR to reach a caller as a failure.
#pragma once

#include <cerrno>

namespace platform {

// Calls call() until it returns something other than -1 with errno EINTR,
// and returns its last result.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  auto result = call();
  while (result == -1 && errno == EINTR) result = call();
  return result;
}

}  // namespace platform
