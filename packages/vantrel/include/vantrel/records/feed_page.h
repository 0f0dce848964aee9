// One page of a modification feed (cards, reviews, review sessions): `entries`, the
// changed records in order, and `metadata` with the opaque cursors `after` (the next
// page; none on the last) and `before`, and the server's page size `limit`. The three
// feeds share the fields and the reader; only the record names in error texts differ,
// and those come from the feed's tag:
//
//   struct CardsFeed {
//     using Entry = Card;
//     static constexpr std::string_view kPage = "CardsPage";
//     static constexpr std::string_view kMetadata = "CardsPageMetadata";
//   };
//   using CardsPage = FeedPage<CardsFeed>;
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/json_record.h"

namespace vantrel::records {

template <typename Feed>
struct FeedPageMetadata {
  std::optional<std::string> after;
  std::optional<std::string> before;
  int32_t limit = 0;
};

template <typename Feed>
struct FeedPage {
  std::vector<typename Feed::Entry> entries;
  FeedPageMetadata<Feed> metadata;
};

template <typename Feed>
inline constexpr base::json::Record kFeedPageMetadataRecord{
    Feed::kMetadata,
    {
        base::json::field<&FeedPageMetadata<Feed>::after>("after"),
        base::json::field<&FeedPageMetadata<Feed>::before>("before"),
        base::json::field<&FeedPageMetadata<Feed>::limit>("limit"),
    }};

template <typename Feed>
inline constexpr base::json::Record kFeedPageRecord{Feed::kPage,
                                                    {
                                                        base::json::field<&FeedPage<Feed>::entries>("entries"),
                                                        base::json::field<&FeedPage<Feed>::metadata>("metadata"),
                                                    }};

template <typename Feed>
constexpr const auto& json_record(std::type_identity<FeedPageMetadata<Feed>>) {
  return kFeedPageMetadataRecord<Feed>;
}
template <typename Feed>
constexpr const auto& json_record(std::type_identity<FeedPage<Feed>>) {
  return kFeedPageRecord<Feed>;
}

}  // namespace vantrel::records
