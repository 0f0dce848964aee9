// The API's card records: `Card` (one card as the API returns it), the page of the card
// modification feed, the request body `CardParams`, and the enumeration `CardStatus`
// shared by the API, the `cards` table, the UI arguments and the UI results.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_record.h"
#include "base/json_value.h"
#include "base/time.h"
#include "base/uuid.h"
#include "vantrel/records/dictionary_entry.h"
#include "vantrel/records/feed_page.h"

namespace vantrel::records {

enum class CardStatus { learning, later, known };
inline constexpr std::string_view kCardStatusNames[] = {"learning", "later", "known"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<CardStatus>) { return kCardStatusNames; }

// The language of a card request body; the same names as `Lang`.
enum class CardParamsCardTargetLang { eng, jpn };
inline constexpr std::string_view kCardTargetLangNames[] = {"eng", "jpn"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<CardParamsCardTargetLang>) {
  return kCardTargetLangNames;
}

struct Card {
  std::vector<std::string> accepted_answers;
  std::optional<base::Timestamp> deleted_at;
  std::optional<double> difficulty;
  std::optional<DictionaryEntry> entry;
  base::Uuid entry_id;
  base::Uuid id;
  base::Timestamp inserted_at;
  std::optional<base::Timestamp> last_reviewed_at;
  std::optional<base::Timestamp> next_review_at;
  std::optional<std::string> notes;
  std::optional<std::string> original_page_title;
  std::optional<std::string> original_sentence;
  std::optional<std::string> original_url;
  base::Timestamp server_updated_at;
  std::optional<double> stability;
  CardStatus status = CardStatus::learning;
  Lang target_lang = Lang::eng;
  base::Timestamp updated_at;
};

struct CardsFeed {
  using Entry = Card;
  static constexpr std::string_view kPage = "CardsPage";
  static constexpr std::string_view kMetadata = "CardsPageMetadata";
};
using CardsPageMetadata = FeedPageMetadata<CardsFeed>;
using CardsPage = FeedPage<CardsFeed>;

// Written, never read. Empty optionals and an empty `accepted_answers` are left out.
struct CardParamsCard {
  std::vector<std::string> accepted_answers;
  std::optional<double> difficulty;
  base::Uuid entry_id;
  base::Uuid id;
  std::optional<base::Timestamp> inserted_at;
  std::optional<base::Timestamp> last_reviewed_at;
  std::optional<base::Timestamp> next_review_at;
  std::optional<std::string> notes;
  std::optional<std::string> original_page_title;
  std::optional<std::string> original_sentence;
  std::optional<std::string> original_url;
  std::optional<double> stability;
  std::optional<CardStatus> status;
  CardParamsCardTargetLang target_lang = CardParamsCardTargetLang::eng;
  std::optional<base::Timestamp> updated_at;
};

const base::json::Record<Card, 18>& json_record(std::type_identity<Card>);
const base::json::Record<CardParamsCard, 15>& json_record(std::type_identity<CardParamsCard>);
// Reads a card over `out` with the table's compiled reader (base/json_record.h).
base::Result<void> json_read_into(base::json::Reader& r, Card& out);

// Whole response bodies (bytes; only whitespace may follow the record).
base::Result<Card> parse_card(std::string_view body);

// The card as a JSON object value (non-finite floats become null), and the request
// body {"card":{...}} written as bytes with the keys in ascending order.
base::json::Value write_card_params_card(const CardParamsCard& card);
std::string write_card_params(const CardParamsCard& card);

// "eng" or "jpn" exactly; anything else fails with "invalid value".
base::Result<CardParamsCardTargetLang> api_enum_from_str(std::string_view text);

}  // namespace vantrel::records
