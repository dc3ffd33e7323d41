/*
 * Cuts the monotonic clock to whole milliseconds: 2 s and 1,999,999 ns give 2001.
 */
#include "platform/clock.h"

#include <time.h>

namespace platform {

std::uint64_t MonotonicMilliseconds() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000 +
         static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace platform
