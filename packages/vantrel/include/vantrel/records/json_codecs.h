// Codecs for the dictionary records beyond base/json_record.h: a map from text keys
// (a JSON object whose repeated key keeps its last value) and a list whose elements use
// a codec other than their type's own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/json_record.h"

namespace vantrel::records {

// Map from text to V, read from a JSON object ("a map" otherwise). Keys are kept
// unchecked; a key given again replaces the earlier value.
template <typename V, typename C = base::json::Codec<V>>
struct TextMapCodec {
  static base::Result<std::map<std::string, V>> read(base::json::Reader& r) {
    std::map<std::string, V> map;
    TRY(read_into(r, map));
    return map;
  }
  // A repeated key keeps its last value. Read over a map, the values of keys it already
  // holds are read over in their nodes; the other nodes are dropped.
  static base::Result<void> read_into(base::json::Reader& r, std::map<std::string, V>& map) {
    std::map<std::string, V> old;
    old.swap(map);
    TRY(r.begin_object(base::json::kExpectMap));
    std::string_view key;
    while (TRY(r.next_key(key))) {
      std::string k(key);
      // A key is either still in `old` or already read into `map` (given again).
      auto node = old.extract(k);
      auto it = node ? map.insert(std::move(node)).position : map.try_emplace(std::move(k)).first;
      TRY(r.read_colon());
      TRY(base::json::read_into<C>(r, it->second));
    }
    return r.end_object();
  }
  static void write(base::json::Writer& w, const std::map<std::string, V>& map) {
    w.begin_object();
    for (const auto& [k, v] : map) {
      w.key(k);
      C::write(w, v);
    }
    w.end_object();
  }
};

// A list whose elements are read and written with codec C.
template <typename C>
struct ListCodec {
  template <typename T = decltype(*C::read(std::declval<base::json::Reader&>()))>
  using Item = std::remove_cvref_t<T>;

  static auto read(base::json::Reader& r) -> base::Result<std::vector<Item<>>> {
    std::vector<Item<>> items;
    TRY(read_into(r, items));
    return items;
  }
  static base::Result<void> read_into(base::json::Reader& r, std::vector<Item<>>& items) {
    return base::json::read_list_into<C>(r, items);
  }
  static void write(base::json::Writer& w, const std::vector<Item<>>& items) {
    w.begin_array();
    for (const auto& item : items) C::write(w, item);
    w.end_array();
  }
};

}  // namespace vantrel::records
