/*
 * Reads cards from JSON and writes the parameters that describe a card to the API, both by field
 * tables. Reading goes through kCard, which puts bounds on the free texts, whether a whole body is
 * parsed or a card is read in the middle of a larger document. Writing goes through
 * kCardParamsCard, either to a value tree or to text wrapped in a "card" member.
 */
#include "vantrel/records/card.h"

#include "vantrel/records/common.h"

namespace vantrel::records {
namespace {

using base::json::field;
using base::json::kArrayDefault;
using base::json::kOmitEmpty;
using base::json::kOmitNone;

// The longest texts a card from the API may bring: the notes as the cards table allows
// them, and generous bounds for the origin texts (four times what this app keeps of
// them when it saves a card) and for each accepted answer.
constexpr size_t kNotesLimit = 500;
// By the factor of four given above, the app keeps 2048 of these when it saves a card, and
// likewise 500 of a page title and 1000 of a sentence.
constexpr size_t kUrlLimit = 8192;
constexpr size_t kPageTitleLimit = 2000;
constexpr size_t kSentenceLimit = 4000;
// Applies to each answer by itself; the number of answers in the list is not bounded by it.
constexpr size_t kAnswerLimit = 500;
template <size_t N>
using OptionalText = BoundedTextCodec<std::optional<std::string>, N>;
using Answers = base::json::ListCodecOf<std::vector<std::string>, BoundedTextCodec<std::string, kAnswerLimit>>;

constexpr base::json::Record kCard{
    "Card",
    {
        field<&Card::accepted_answers, Answers>("accepted_answers"),
        field<&Card::deleted_at>("deleted_at"),
        field<&Card::difficulty>("difficulty"),
        field<&Card::entry>("entry", kArrayDefault),
        field<&Card::entry_id>("entry_id"),
        field<&Card::id>("id"),
        field<&Card::inserted_at>("inserted_at"),
        field<&Card::last_reviewed_at>("last_reviewed_at"),
        field<&Card::next_review_at>("next_review_at"),
        field<&Card::notes, OptionalText<kNotesLimit>>("notes"),
        field<&Card::original_page_title, OptionalText<kPageTitleLimit>>("original_page_title"),
        field<&Card::original_sentence, OptionalText<kSentenceLimit>>("original_sentence"),
        field<&Card::original_url, OptionalText<kUrlLimit>>("original_url"),
        field<&Card::server_updated_at>("server_updated_at"),
        field<&Card::stability>("stability"),
        field<&Card::status>("status"),
        field<&Card::target_lang>("target_lang"),
        field<&Card::updated_at>("updated_at"),
    }};

// Has 15 of kCard's 18 keys: deleted_at, entry and server_updated_at are not sent. The text bounds
// of kCard do not apply here. The rows for entry_id, id and target_lang have no omit flag, so
// these keys are written for every card.
constexpr base::json::Record kCardParamsCard{
    "CardParamsCard",
    {
        field<&CardParamsCard::accepted_answers>("accepted_answers", kOmitEmpty),
        field<&CardParamsCard::difficulty>("difficulty", kOmitNone),
        field<&CardParamsCard::entry_id>("entry_id"),
        field<&CardParamsCard::id>("id"),
        field<&CardParamsCard::inserted_at>("inserted_at", kOmitNone),
        field<&CardParamsCard::last_reviewed_at>("last_reviewed_at", kOmitNone),
        field<&CardParamsCard::next_review_at>("next_review_at", kOmitNone),
        field<&CardParamsCard::notes>("notes", kOmitNone),
        field<&CardParamsCard::original_page_title>("original_page_title", kOmitNone),
        field<&CardParamsCard::original_sentence>("original_sentence", kOmitNone),
        field<&CardParamsCard::original_url>("original_url", kOmitNone),
        field<&CardParamsCard::stability>("stability", kOmitNone),
        field<&CardParamsCard::status>("status", kOmitNone),
        field<&CardParamsCard::target_lang>("target_lang"),
        field<&CardParamsCard::updated_at>("updated_at", kOmitNone),
    }};

}  // namespace

const base::json::Record<Card, 18>& json_record(std::type_identity<Card>) { return kCard; }
const base::json::Record<CardParamsCard, 15>& json_record(std::type_identity<CardParamsCard>) {
  return kCardParamsCard;
}

// Fills a card the caller already has, and nothing here restores its earlier contents after a
// failed read.
base::Result<void> json_read_into(base::json::Reader& r, Card& out) { return base::json::read_record<kCard>(r, out); }

base::Result<Card> parse_card(std::string_view body) { return base::json::parse<Card>(body); }

base::json::Value write_card_params_card(const CardParamsCard& card) {
  // The object's members are the same as the written record's; reading the compact
  // text back gives the value tree (floats keep their shortest text's value).
  auto v = base::json::parse_value(base::json::to_json(card), base::json::Reader::Input::kText);
  // A failed parse gives an empty object, not an error, so a caller cannot tell the two apart by
  // type.
  return v ? std::move(*v) : base::json::Value(base::json::Value::Object{});
}

std::string write_card_params(const CardParamsCard& card) {
  // The card is already JSON text, so it is joined in without escaping: a card written as {...}
  // gives {"card":{...}}.
  std::string out = "{\"card\":";
  out += base::json::to_json(card);
  out.push_back('}');
  return out;
}

base::Result<CardParamsCardTargetLang> api_enum_from_str(std::string_view text) {
  return enum_from_str<CardParamsCardTargetLang>(text);
}

}  // namespace vantrel::records
