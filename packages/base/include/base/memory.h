// Hints about memory the process is about to fill.
#pragma once

#include <cstddef>

namespace base {

// Asks the kernel to back the whole huge pages inside [data, data + bytes) with huge
// pages where it can, when the room is megabytes large: filling tens of megabytes one
// 4 KiB page fault at a time costs more than writing the data into them. For memory
// not yet touched (a fresh reserve); a hint that changes no contents.
void prefer_huge_pages(void* data, std::size_t bytes);

}  // namespace base
