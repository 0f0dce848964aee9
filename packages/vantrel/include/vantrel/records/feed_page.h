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
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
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

  FeedPage() = default;
  FeedPage(const FeedPage&) = default;
  FeedPage(FeedPage&&) noexcept = default;
  FeedPage& operator=(const FeedPage&) = default;
  FeedPage& operator=(FeedPage&&) noexcept = default;
  // The entries go from the last. The allocator's thread cache keeps the first blocks
  // freed of each size, which are then the page's most recent and highest ones, and the
  // rest of the page coalesces below them. Freed from the first, a page could merge
  // whole into the top of the heap, which glibc returns to the system once it is large,
  // and the next page read faulted all its memory in again (milliseconds a page).
  ~FeedPage() {
    while (!entries.empty()) entries.pop_back();
  }
};

template <typename Feed>
inline constexpr base::json::Record kFeedPageMetadataRecord{
    Feed::kMetadata,
    {
        base::json::field<&FeedPageMetadata<Feed>::after>("after"),
        base::json::field<&FeedPageMetadata<Feed>::before>("before"),
        base::json::field<&FeedPageMetadata<Feed>::limit>("limit"),
    }};

// The entries are most of the page, its block sized from the first entry's length.
template <typename Feed>
using FeedEntriesCodec =
    base::json::ListCodecOf<std::vector<typename Feed::Entry>, base::json::Codec<typename Feed::Entry>,
                            base::json::ListBlock::kFromFirst>;

template <typename Feed>
inline constexpr base::json::Record kFeedPageRecord{
    Feed::kPage,
    {
        base::json::field<&FeedPage<Feed>::entries, FeedEntriesCodec<Feed>>("entries"),
        base::json::field<&FeedPage<Feed>::metadata>("metadata"),
    }};

// An entry of a page read on its own: the page still fails on text that is not JSON,
// but an entry that is JSON and not the record (an unknown enumeration value, an id
// that is not a UUID, a missing field) keeps its error here, and the page's other
// entries stay usable.
template <typename T>
struct FeedEntry {
  base::Result<T> record;
};

// The feed's page with entries read one by one (FeedEntry).
template <typename Feed>
struct LenientFeed {
  using Entry = FeedEntry<typename Feed::Entry>;
  static constexpr std::string_view kPage = Feed::kPage;
  static constexpr std::string_view kMetadata = Feed::kMetadata;
};
template <typename Feed>
using LenientPage = FeedPage<LenientFeed<Feed>>;

template <typename Feed>
constexpr const auto& json_record(std::type_identity<FeedPageMetadata<Feed>>) {
  return kFeedPageMetadataRecord<Feed>;
}
template <typename Feed>
constexpr const auto& json_record(std::type_identity<FeedPage<Feed>>) {
  return kFeedPageRecord<Feed>;
}

// A whole response body (only whitespace may follow the page).
template <typename Feed>
base::Result<LenientPage<Feed>> parse_lenient_page(std::string_view body) {
  return base::json::parse<LenientPage<Feed>>(body);
}
// The same over a page read before (a feed read page after page): its storage is reused.
template <typename Feed>
base::Result<void> parse_lenient_page_into(std::string_view body, LenientPage<Feed>& page) {
  return base::json::parse_into(body, page);
}

}  // namespace vantrel::records

namespace base::json {

// An entry is read as its own text would be, alone: parse<T>(text), the error positions
// counted from the entry's first byte, with the whole nesting budget. A page whose entry
// is not JSON fails where skipping the entry fails. In one pass where the entry reads
// (reading checks at least what skipping does, and a record that reads inside the page
// reads alone too); only an entry that fails is skipped and read again alone, for its
// own error.
template <typename T>
struct Codec<vantrel::records::FeedEntry<T>> {
  static Result<vantrel::records::FeedEntry<T>> read(Reader& r) {
    vantrel::records::FeedEntry<T> entry;
    TRY(read_into(r, entry));
    return entry;
  }
  static Result<void> read_into(Reader& r, vantrel::records::FeedEntry<T>& out) {
    r.peek();
    const Reader::Mark start = r.mark();
    if (!out.record) out.record.emplace();
    if (base::json::read_into<Codec<T>>(r, *out.record)) return {};
    r.rewind(start);
    TRY(r.skip_value());
    const std::string_view text = r.input().substr(start.pos, r.offset() - start.pos);
    out.record = parse<T>(text, r.checks_utf8() ? Reader::Input::kBytes : Reader::Input::kText);
    return {};
  }
  static Result<vantrel::records::FeedEntry<T>> from_value(const Value& v) {
    return vantrel::records::FeedEntry<T>{read_value<T>(v)};
  }
  static void write(Writer& w, const vantrel::records::FeedEntry<T>& e) {
    if (e.record) {
      Codec<T>::write(w, *e.record);
    } else {
      w.null();
    }
  }
};

}  // namespace base::json
