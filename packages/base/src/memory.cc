/*
 * Asks Linux to back large buffers with huge pages, and copies bytes into blocks that stay where
 * they are, so pointers handed out remain valid as more is added.
 */
#include "base/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace base {

void prefer_huge_pages(void* data, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  constexpr std::size_t kWorthIt = 4 * kHugePage;
  if (bytes < kWorthIt) return;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // Only whole 2 MiB pages are advised: a block from 3 to 13 MiB gives 4 to 12 MiB.
  const std::uintptr_t begin = (at + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (at + bytes) & ~(kHugePage - 1);
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the aligned address lies inside the caller's block
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

const void* StableBytes::keep(const void* data, std::size_t size) {
  // The empty check also covers a first call with size 0, when back() would have no block.
  if (capacity_ - used_ < size || blocks_.empty()) {
    capacity_ = std::max(kBlockSize, size);
    blocks_.push_back(std::make_unique_for_overwrite<unsigned char[]>(capacity_));
    used_ = 0;
  }
  unsigned char* at = blocks_.back().get() + used_;
  if (size != 0) std::memcpy(at, data, size);
  used_ += size;
  return at;
}

}  // namespace base
