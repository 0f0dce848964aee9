#include "base/small_vector.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/flat_map.h"

namespace base {
namespace {

using Vec = SmallVector<std::string, 2>;

// Texts long enough to live on the heap, so that a copy sharing or losing a buffer shows.
std::string text(size_t i) { return "element number " + std::to_string(i) + " of the list"; }

Vec filled(size_t n) {
  Vec v;
  for (size_t i = 0; i < n; ++i) v.push_back(text(i));
  return v;
}

std::vector<std::string> as_vector(const Vec& v) { return {v.begin(), v.end()}; }

TEST(SmallVector, CopiesMovesAndComparesInlineAndOnTheHeap) {
  for (size_t n : {0u, 1u, 2u, 3u, 9u}) {
    SCOPED_TRACE(n);
    const Vec v = filled(n);
    std::vector<std::string> want;
    for (size_t i = 0; i < n; ++i) want.push_back(text(i));
    EXPECT_EQ(as_vector(v), want);
    EXPECT_GE(v.capacity(), std::max<size_t>(n, 2));

    Vec copy = v;
    EXPECT_EQ(copy, v);
    if (n > 0) {
      copy.back() += "!";
      EXPECT_NE(copy, v);
      EXPECT_EQ(as_vector(v), want);  // the copy owns its own elements
    }

    Vec source = v;
    Vec moved = std::move(source);
    EXPECT_EQ(moved, v);
    EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): left empty, and usable
    source.push_back("again");
    EXPECT_EQ(source.size(), 1u);

    // Assignment over vectors of every other size, both ways.
    for (size_t m : {0u, 1u, 3u, 9u}) {
      Vec target = filled(m);
      target = v;
      EXPECT_EQ(target, v);
      Vec other = filled(m);
      Vec from = v;
      other = std::move(from);
      EXPECT_EQ(other, v);
    }
  }
}

TEST(SmallVector, GrowsPastItsRoomKeepingElementsAndArguments) {
  Vec v = {text(0), text(1)};
  // The argument is an element of the vector that moves to the heap while it is read.
  v.push_back(v[0]);
  v.emplace_back(v[1]);
  EXPECT_EQ(as_vector(v), (std::vector<std::string>{text(0), text(1), text(0), text(1)}));

  v.insert(v.begin() + 1, "in");
  v.erase(v.begin() + 3);
  EXPECT_EQ(as_vector(v), (std::vector<std::string>{text(0), "in", text(1), text(1)}));
  v.resize(1);
  v.pop_back();
  EXPECT_TRUE(v.empty());
  v.assign(v.begin(), v.end());
  EXPECT_TRUE(v.empty());
}

TEST(FlatMap, OrdersLikeStdMapAndKeepsTheLastOfABulkFill) {
  FlatMap<std::string, int, 1> m;
  std::map<std::string, int> want;
  for (const char* k : {"jpn", "eng", "", "zz", "eng", "\xC3\xA9"}) {
    m[k] += 1;
    want[k] += 1;
  }
  using Pairs = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(Pairs(m.begin(), m.end()), Pairs(want.begin(), want.end()));
  EXPECT_FALSE(m.try_emplace("jpn", 7).second);
  EXPECT_EQ(m.at(std::string_view("jpn")), 1);
  EXPECT_EQ(m.erase("zz"), 1u);
  EXPECT_FALSE(m.contains("zz"));

  // Bulk fill out of order with repeats: sorted, the last value of each key kept.
  FlatMap<std::string, int, 1> bulk;
  auto& items = bulk.unsorted_items();
  for (auto [k, v] : Pairs{{"b", 1}, {"a", 2}, {"b", 3}, {"c", 4}, {"a", 5}}) items.emplace_back(k, v);
  bulk.restore_order();
  EXPECT_EQ(bulk, (FlatMap<std::string, int, 1>{{"a", 5}, {"b", 3}, {"c", 4}}));
}

}  // namespace
}  // namespace base
