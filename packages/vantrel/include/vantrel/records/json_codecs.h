// Codecs for the dictionary records beyond base/json_record.h: a map from text keys
// (a JSON object whose repeated key keeps its last value) and a list whose elements use
// a codec other than their type's own.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/flat_map.h"
#include "base/json_record.h"
#include "base/small_vector.h"

namespace vantrel::records {

// Map from text to V (a std::map, or a base::FlatMap for maps of a few members), read
// from a JSON object ("a map" otherwise). Keys are kept unchecked; a key given again
// replaces the earlier value.
template <typename V, typename C = base::json::Codec<V>, typename Map = std::map<std::string, V>>
struct TextMapCodec {
  static base::Result<Map> read(base::json::Reader& r) {
    Map map;
    TRY(read_into(r, map));
    return map;
  }
  // A repeated key keeps its last value. Read over a std::map, the values of keys it
  // already holds are read over in their nodes; the other nodes are dropped. Read over a
  // FlatMap, the members are read in input order over the members it already holds
  // (their storage reused), then put in order, as they are on failure too.
  static base::Result<void> read_into(base::json::Reader& r, Map& map) {
    if constexpr (std::is_same_v<Map, std::map<std::string, V>>) {
      Map old;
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
    } else {
      auto& items = map.unsorted_items();
      size_t n = 0;
      auto members = [&]() -> base::Result<void> {
        TRY(r.begin_object(base::json::kExpectMap));
        std::string_view key;
        while (TRY(r.next_key(key))) {
          if (n == items.size()) {
            items.emplace_back(std::piecewise_construct, std::forward_as_tuple(key), std::forward_as_tuple());
          } else if (items[n].first != key) {
            items[n].first.assign(key);
          }
          ++n;
          TRY(r.read_colon());
          TRY(base::json::read_into<C>(r, items[n - 1].second));
        }
        return r.end_object();
      };
      auto done = members();
      while (items.size() > n) items.pop_back();
      map.restore_order();
      return done;
    }
  }
  static void write(base::json::Writer& w, const Map& map) {
    w.begin_object();
    for (const auto& [k, v] : map) {
      w.key(k);
      C::write(w, v);
    }
    w.end_object();
  }
};

}  // namespace vantrel::records
