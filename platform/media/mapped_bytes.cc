#include "platform/media/mapped_bytes.h"

#include <sys/mman.h>

namespace ravo::media {

std::shared_ptr<std::uint8_t> mapBytes(std::size_t size) {
  if (size == 0) return nullptr;
  void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  // Pages of the base size only: a huge page would make rows resident that nobody wrote.
  ::madvise(pages, size, MADV_NOHUGEPAGE);
  return std::shared_ptr<std::uint8_t>(static_cast<std::uint8_t*>(pages),
                                       [size](std::uint8_t* bytes) { ::munmap(bytes, size); });
}

}  // namespace ravo::media
