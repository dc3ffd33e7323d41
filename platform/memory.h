// Large blocks of memory straight from the operating system.
#pragma once

#include <cstddef>

namespace platform {

// Memory mapped for a large block, on huge pages where the system has them
// (fewer page faults and TLB misses for one big array); unmapped when it
// goes out of scope. Its pages are touched only when used.
struct MemoryBlock {
  char* data = nullptr;
  std::size_t size = 0;

  MemoryBlock() = default;
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock();
};
// Maps size bytes (at least one) into block, replacing what it held.
// Returns 0 or an errno value (ENOMEM).
int MapMemory(std::size_t size, MemoryBlock& block);

}  // namespace platform
