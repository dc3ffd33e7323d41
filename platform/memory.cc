#include "platform/memory.h"

#include <sys/mman.h>

#include <cerrno>

namespace platform {

MemoryBlock::~MemoryBlock() {
  if (data != nullptr) ::munmap(data, size);
}

int MapMemory(std::size_t size, MemoryBlock& block) {
  if (block.data != nullptr) ::munmap(block.data, block.size);
  block.data = nullptr;
  block.size = 0;
  void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return errno;
  // A hint only: where huge pages are off or scarce, small ones serve.
  constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  if (size >= kHugePage) ::madvise(memory, size, MADV_HUGEPAGE);
  block.data = static_cast<char*>(memory);
  block.size = size;
  return 0;
}

}  // namespace platform
