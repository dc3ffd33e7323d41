#include "platform/memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdint>

namespace platform {

MemoryBlock::~MemoryBlock() {
  if (data != nullptr) ::munmap(data, size);
}

int MapMemory(std::size_t size, MemoryBlock& block) {
  if (block.data != nullptr) ::munmap(block.data, block.size);
  block.data = nullptr;
  block.size = 0;
  constexpr std::size_t kHugePage = 2 * 1024 * 1024;
  // A block of huge pages starts on one and ends on one: else its parts
  // beyond their edges would be small pages, faulted in one by one.
  const std::size_t slack = size >= kHugePage ? kHugePage : 0;
  if (slack > 0) size = (size + kHugePage - 1) / kHugePage * kHugePage;
  void* memory =
      ::mmap(nullptr, size + slack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return errno;
  char* data = static_cast<char*>(memory);
  if (slack > 0) {
    const std::size_t head =
        (kHugePage - reinterpret_cast<std::uintptr_t>(data) % kHugePage) % kHugePage;
    if (head > 0) ::munmap(data, head);
    if (slack - head > 0) ::munmap(data + head + size, slack - head);
    data += head;
    // A hint only: where huge pages are off or scarce, small ones serve.
    ::madvise(data, size, MADV_HUGEPAGE);
  }
  block.data = data;
  block.size = size;
  return 0;
}

MappedFile::~MappedFile() {
  if (data != nullptr) ::munmap(const_cast<char*>(data), size);
}

int MapFile(const Fd& fd, std::size_t size, MappedFile& mapped) {
  if (mapped.data != nullptr) ::munmap(const_cast<char*>(mapped.data), mapped.size);
  mapped.data = nullptr;
  mapped.size = 0;
  void* memory = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.value, 0);
  if (memory == MAP_FAILED) return errno;
  mapped.data = static_cast<const char*>(memory);
  mapped.size = size;
  return 0;
}

}  // namespace platform
