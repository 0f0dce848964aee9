// A map kept as a sorted SmallVector of (key, value) pairs: for the small maps of
// records (a language code to its translation), whose one or two members then live
// inside the record instead of in a heap node each. Ordered by the key's operator<, as
// std::map orders with std::less, and iterated in that order; lookups take any type
// the key compares with (a std::string key is found by a std::string_view).
//
// Insertion shifts the members after the new one, so the map suits a few members; a
// reader that fills a map in bulk appends to unsorted_items() and calls
// restore_order() once.
#pragma once

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>

#include "base/small_vector.h"

namespace base {

template <typename K, typename V, size_t N = 1>
class FlatMap {
 public:
  using key_type = K;
  using mapped_type = V;
  using value_type = std::pair<K, V>;
  using Items = SmallVector<value_type, N>;
  using iterator = typename Items::iterator;
  using const_iterator = typename Items::const_iterator;

  FlatMap() = default;
  // Of members with equal keys the first is kept, as std::map keeps it.
  FlatMap(std::initializer_list<value_type> items) {
    for (const auto& item : items) try_emplace(item.first, item.second);
  }

  size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  void clear() noexcept { items_.clear(); }
  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }

  template <typename Q>
  iterator find(const Q& key) {
    auto it = lower_bound(key);
    return it != end() && !(key < it->first) ? it : end();
  }
  template <typename Q>
  const_iterator find(const Q& key) const {
    return const_cast<FlatMap*>(this)->find(key);
  }
  template <typename Q>
  bool contains(const Q& key) const {
    return find(key) != end();
  }
  template <typename Q>
  size_t count(const Q& key) const {
    return contains(key) ? 1 : 0;
  }
  template <typename Q>
  V& at(const Q& key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("FlatMap::at");
    return it->second;
  }
  template <typename Q>
  const V& at(const Q& key) const {
    return const_cast<FlatMap*>(this)->at(key);
  }

  // The member under `key`, made with V's arguments when the key is new.
  template <typename... Args>
  std::pair<iterator, bool> try_emplace(const K& key, Args&&... args) {
    auto it = lower_bound(key);
    if (it != end() && !(key < it->first)) return {it, false};
    it = items_.emplace(it, std::piecewise_construct, std::forward_as_tuple(key),
                        std::forward_as_tuple(std::forward<Args>(args)...));
    return {it, true};
  }
  std::pair<iterator, bool> emplace(const K& key, V value) { return try_emplace(key, std::move(value)); }
  std::pair<iterator, bool> insert(const value_type& item) { return try_emplace(item.first, item.second); }
  V& operator[](const K& key) { return try_emplace(key).first->second; }

  template <typename Q>
  size_t erase(const Q& key) {
    auto it = find(key);
    if (it == end()) return 0;
    items_.erase(it);
    return 1;
  }
  iterator erase(const_iterator pos) { return items_.erase(pos); }

  // Bulk filling: the members in any order, equal keys allowed; the map may not be
  // used otherwise until restore_order() has run.
  Items& unsorted_items() noexcept { return items_; }
  // Sorts the members by key (stably) and, of the members with equal keys, keeps the
  // last: the map a member-by-member assignment in that order would have built.
  void restore_order() {
    const auto less = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    bool ordered = true;
    for (size_t i = 1; i < items_.size() && ordered; ++i) ordered = items_[i - 1].first < items_[i].first;
    if (ordered) return;
    std::stable_sort(items_.begin(), items_.end(), less);
    size_t out = 0;
    for (size_t i = 0; i < items_.size(); ++i) {
      if (i + 1 < items_.size() && !(items_[i].first < items_[i + 1].first)) continue;  // a later one wins
      if (out != i) items_[out] = std::move(items_[i]);
      ++out;
    }
    items_.erase(items_.begin() + out, items_.end());
  }

  friend bool operator==(const FlatMap& a, const FlatMap& b) { return a.items_ == b.items_; }

 private:
  template <typename Q>
  iterator lower_bound(const Q& key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& item, const Q& k) { return item.first < k; });
  }

  Items items_;
};

}  // namespace base
