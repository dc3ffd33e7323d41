// Large blocks of memory straight from the operating system, and files
// mapped into memory.
#pragma once

#include <cstddef>

#include "platform/file.h"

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
// Maps size bytes (at least one) into block, replacing what it held; a
// block of huge pages is rounded up to whole ones, and block.size says so.
// Returns 0 or an errno value (ENOMEM).
int MapMemory(std::size_t size, MemoryBlock& block);

// The first bytes of a file mapped for reading: its pages are the system's
// cached pages of the file, so nothing is copied and no fresh memory is
// cleared for them. Unmapped when it goes out of scope. The file must not
// shrink below them while they are read.
struct MappedFile {
  const char* data = nullptr;
  std::size_t size = 0;

  MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();
};
// Maps the first size bytes (at least one) of the file open on fd.
// Returns 0 or an errno value (ENODEV where the file system cannot).
int MapFile(const Fd& fd, std::size_t size, MappedFile& mapped);

}  // namespace platform
