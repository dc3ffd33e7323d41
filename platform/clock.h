// The time that only goes forward, for telling how long a phase has lasted.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since some fixed moment; unaffected by changes of the date.
std::uint64_t MonotonicMilliseconds();

}  // namespace platform
