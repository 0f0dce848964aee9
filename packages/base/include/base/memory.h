// Hints about memory the process is about to fill.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace base {

// Asks the kernel to back the whole huge pages inside [data, data + bytes) with huge
// pages where it can, when the room is megabytes large: filling tens of megabytes one
// 4 KiB page fault at a time costs more than writing the data into them. For memory
// not yet touched (a fresh reserve); a hint that changes no contents.
void prefer_huge_pages(void* data, std::size_t bytes);

// Copies of byte strings in blocks that never move: a copy stays where it is while more
// are added, until this object goes.
class StableBytes {
 public:
  // The copy of the `size` bytes at `data` (any pointer for an empty copy).
  const void* keep(const void* data, std::size_t size);

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  std::vector<std::unique_ptr<unsigned char[]>> blocks_;
  std::size_t capacity_ = 0;  // of the last block (larger than kBlockSize for a large copy)
  std::size_t used_ = 0;      // of the last block
};

}  // namespace base
