#include "base/memory.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace base {
namespace {

TEST(StableBytes, CopiesStayInPlaceWhileMoreAreAdded) {
  StableBytes bytes;
  std::vector<std::pair<std::string_view, std::string>> kept;
  // Small copies fill several blocks; a copy larger than a block gets one of its own.
  for (size_t n : {size_t{0}, size_t{1}, size_t{100}, size_t{200'000}, size_t{7}}) {
    for (int i = 0; i < 2'000; ++i) {
      std::string s(n, static_cast<char>('a' + i % 26));
      if (n >= 3) s.replace(0, 3, std::to_string(i % 1000));
      kept.emplace_back(std::string_view(static_cast<const char*>(bytes.keep(s.data(), s.size())), s.size()), s);
      if (n > 1000 && i == 3) break;
    }
  }
  for (const auto& [copy, original] : kept) ASSERT_EQ(copy, original);
}

}  // namespace
}  // namespace base
