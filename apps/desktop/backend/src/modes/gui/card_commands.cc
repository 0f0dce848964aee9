// The card commands of the dictionary screen and the word book: create, show and edit
// one card, list and count the user's cards, change statuses and delete. Argument
// reading, log lines and answers; the work is pellum's.
#include "modes/gui/card_commands.h"

#include <string>
#include <vector>

#include "base/uuid.h"
#include "modes/gui/commands.h"
#include "pellum/flash/replicator.h"
#include "pellum/models/card.h"
#include "pellum/models/ui_args.h"
#include "pellum/onboarding/onboarding.h"
#include "pellum/track/track.h"
#include "vantrel/records/card.h"

namespace kelva_lib::modes::gui {

namespace dict = pellum::dict;
namespace models = pellum::models;

// Each hook keeps its own copy of the pool or of the event translator, so the returned hooks stay
// usable after this call and after the caller's reference is gone. The `spool_event` hook takes no
// pool: it writes on the connection it is handed.
dict::LookupHooks lookup_hooks(const pellum::db::PellumPool& pool) {
  namespace track = pellum::track;
  using pellum::onboarding::OnboardingMilestone;
  // These three readers never fail: a value of another type reads as the empty string, 0 or false.
  // A count must arrive as `uint64_t`; any other alternative reads as 0.
  auto as_text = [](const dict::UsageValue& v) {
    return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::string();
  };
  auto as_count = [](const dict::UsageValue& v) {
    return std::holds_alternative<std::uint64_t>(v) ? static_cast<int64_t>(std::get<std::uint64_t>(v)) : int64_t{0};
  };
  auto as_bool = [](const dict::UsageValue& v) { return std::holds_alternative<bool>(v) && std::get<bool>(v); };
  // The lookup's events by name, into the usage events the spool takes.
  auto typed = [=](const dict::UsageEvent& e) -> std::optional<track::TrackEvent> {
    // The first property with the key wins. A missing key gives the empty string, which `as_count`
    // reads as 0 and `as_bool` as false, so an event that lacks a property is still recorded, with
    // defaults.
    auto prop = [&](std::string_view key) -> dict::UsageValue {
      for (const auto& [k, v] : e.props)
        if (k == key) return v;
      return std::string();
    };
    if (e.name == "dictionary.search")
      return track::DictionarySearch{.lang = as_text(prop("lang")),
                                     .found = as_bool(prop("found")),
                                     .result_count = as_count(prop("result_count"))};
    // Filled by position, so the order counts: the schema version first, then the error text.
    if (e.name == "dict.decode_fail")
      return track::DictDecodeFail{as_count(prop("schema_version")), as_text(prop("error"))};
    if (e.name == "card.create")
      return track::CardCreate{.card_id = as_text(prop("card_id")),
                               .target_lang = as_text(prop("target_lang")),
                               .from_web = as_bool(prop("from_web"))};
    // Both hooks below skip an event that comes back empty, without a log line. A new event name
    // in the lookup needs its own branch here before it is recorded.
    return std::nullopt;
  };
  dict::LookupHooks hooks;
  hooks.track = [pool, typed](const dict::UsageEvent& e) {
    if (auto t = typed(e)) track::track(pool, *t);
  };
  // Uses the caller's connection, so the row belongs to whatever transaction is open on it and is
  // rolled back with it.
  hooks.spool_event = [typed](sqlite::Connection& conn, const dict::UsageEvent& e) {
    if (auto t = typed(e)) track::spool_event(conn, *t);
  };
  // This check and the latch below must name the same milestone, or the check would not see what
  // the latch wrote.
  hooks.first_lookup_set = [pool] {
    return pellum::onboarding::read_onboarding_flag(pool, OnboardingMilestone::FirstLookup);
  };
  hooks.latch_first_lookup = [pool] {
    pellum::onboarding::latch_onboarding_milestone(pool, OnboardingMilestone::FirstLookup);
  };
  return hooks;
}

namespace {

using models::CardStatus;

// Each handler that changes cards builds one of these per call and passes it by reference, so it
// lives until the handler returns.
models::DetachedCardPushes card_pushes(Invocation& inv, const pellum::db::PellumPool& pool) {
  return models::DetachedCardPushes(inv.app().runtime(), pool, pellum::flash::replicator::card_sync_pushes());
}

// Keeps the order and any duplicates; an empty list stays empty.
std::vector<std::string> id_texts(const std::vector<base::Uuid>& ids) {
  std::vector<std::string> out;
  out.reserve(ids.size());
  for (const auto& id : ids) out.push_back(id.to_string());
  return out;
}

// Each `TRY` returns at once on an error, so a missing argument ends the command before the
// request line is logged. `entryId` is read as plain text, not as a `Uuid` like the card ids; an
// id that names no entry is answered by the model with "Record not found".
base::Result<Answer> create_card(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto entry_id = TRY(inv.arg<std::string>("entryId"));
  auto target_lang = TRY(inv.arg<std::string>("targetLang"));
  inv.request("{} {}", entry_id, target_lang);
  // A card whose language the API does not know could never be sent. The text itself
  // stays out of the error: it may be anything, of any length.
  if (!vantrel::records::api_enum_from_str(target_lang)) {
    return base::fail(models::invalid_args(
        "create_card", "targetLang",
        base::Error(base::ErrorKind::InvalidArgument, "not a known language code, expected `eng` or `jpn`")));
  }
  const dict::LookupHooks hooks = lookup_hooks(pool);
  // Saving has a milestone of its own, `FirstSave`, beside the lookup's `FirstLookup`. The tracker
  // is the lookup's, so `card.create` goes through the same translation as the search events.
  models::CardCreateHooks create{.latch_first_save =
                                     [pool] {
                                       pellum::onboarding::latch_onboarding_milestone(
                                           pool, pellum::onboarding::OnboardingMilestone::FirstSave);
                                     },
                                 .track = hooks.track};
  auto pushes = card_pushes(inv, pool);
  // Reached only with a known language, so a refused one leaves neither a card nor a push behind.
  auto view = TRY(models::create_card(pool, entry_id, target_lang, pushes, create, hooks));
  inv.response("{}", view.id);
  return answer(view);
}

base::Result<Answer> show_card(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  // Reading the id as a `Uuid` refuses malformed text here as an argument error; the model then
  // gets it back as text.
  auto id = TRY(inv.arg<base::Uuid>("cardId"));
  inv.request("{}", id.to_string());
  auto view = TRY(models::card_for_command(pool, id.to_string(), lookup_hooks(pool)));
  inv.response("{}", view.id);
  return answer(view);
}

base::Result<Answer> update_card(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto input = TRY(inv.arg<models::CardInput>("cardInput"));
  // Only the id is logged. The notes are the user's own text and stay out of the log, which is
  // also why the response line is a bare "ok".
  inv.request("{}", input.id.to_string());
  auto pushes = card_pushes(inv, pool);
  auto view = TRY(models::update_card_notes(pool, input, pushes, lookup_hooks(pool)));
  inv.response("ok");
  return answer(view);
}

base::Result<Answer> set_card_sentence(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto id = TRY(inv.arg<base::Uuid>("cardId"));
  // The sentence may be left out; the model then gets an empty optional. The text is passed on as
  // received, so trimming is left to the model: "  A pear.\n" comes back as "A pear.".
  auto sentence = TRY(inv.optional_arg<std::string>("sentence"));
  inv.request("{}", id.to_string());
  auto pushes = card_pushes(inv, pool);
  auto view = TRY(models::set_card_sentence(pool, id.to_string(), std::move(sentence), pushes, lookup_hooks(pool)));
  inv.response("ok");
  return answer(view);
}

base::Result<Answer> count_cards(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  auto counts = TRY(models::count_cards(pool));
  inv.response("{}", models::debug(counts));
  return answer(counts);
}

base::Result<Answer> paginate_cards(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  // All four arguments may be left out, so "{}" is a valid request.
  auto q = TRY(inv.optional_arg<std::string>("q"));
  auto status = TRY(inv.optional_arg<CardStatus>("status"));
  auto after = TRY(inv.optional_arg<models::CardCursor>("after"));
  auto per_page = TRY(inv.optional_arg<int32_t>("perPage"));
  // Names the status and the cursor but not the search text, for example "Some(Learning) after:
  // None".
  inv.request("{} after: {}", models::debug_optional(status), models::debug(after));
  std::optional<std::string_view> filter;
  // `filter` only points into `q`, so `q` must stay alive and unchanged until the query returns.
  // The test is for presence: an empty search text is passed on as an empty filter, not as no
  // filter.
  if (q) filter = *q;
  auto page = TRY(models::paginate_cards_query(pool, filter, status, after, per_page, lookup_hooks(pool)));
  inv.response("{} result(s)", page.entries.size());
  return answer(page);
}

base::Result<Answer> set_card_status(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto id = TRY(inv.arg<base::Uuid>("cardId"));
  // The reader takes the lower-case names `learning`, `later` and `known`, while the log line
  // below prints the debug name, such as "Known".
  auto status = TRY(inv.arg<CardStatus>("status"));
  inv.request("{} {}", id.to_string(), vantrel::records::debug_name(status));
  auto pushes = card_pushes(inv, pool);
  auto view = TRY(models::set_status_for_cards(pool, id.to_string(), status, pushes, lookup_hooks(pool)));
  inv.response("ok");
  return answer(view);
}

base::Result<Answer> set_cards_status(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto ids = TRY(inv.arg<std::vector<base::Uuid>>("cardIds"));
  auto status = TRY(inv.arg<CardStatus>("status"));
  // Logs how many ids came in; the response line counts the views that came out. An empty list is
  // fine and answers "[]".
  inv.request("{} {}", ids.size(), vantrel::records::debug_name(status));
  auto pushes = card_pushes(inv, pool);
  auto views = TRY(models::set_status_for_card_list(pool, id_texts(ids), status, pushes, lookup_hooks(pool)));
  inv.response("{} card(s)", views.size());
  return answer(views);
}

base::Result<Answer> delete_card(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto id = TRY(inv.arg<base::Uuid>("cardId"));
  inv.request("{}", id.to_string());
  auto pushes = card_pushes(inv, pool);
  // There is no card left to show, so `TRY` serves only to pass on an error and success is
  // answered with null.
  TRY(models::delete_local_card(pool, id.to_string(), pushes));
  inv.response("ok");
  return answer_null();
}

base::Result<Answer> delete_cards(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto ids = TRY(inv.arg<std::vector<base::Uuid>>("cardIds"));
  inv.request("{}", ids.size());
  auto pushes = card_pushes(inv, pool);
  TRY(models::delete_local_cards(pool, id_texts(ids), pushes));
  inv.response("ok");
  return answer_null();
}

// Deletes by dictionary entry, for a caller that has no card id at hand. An entry without a card
// is no error: the answer is null all the same.
base::Result<Answer> delete_card_by_entry_id(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto entry_id = TRY(inv.arg<std::string>("entryId"));
  inv.request("{}", entry_id);
  auto pushes = card_pushes(inv, pool);
  TRY(models::delete_cards_of_entry(pool, entry_id, pushes));
  inv.response("ok");
  return answer_null();
}

}  // namespace

// The string is the name the dispatcher looks up, and it also appears in the log, as in
// "request:create_card". A handler can be renamed freely; changing the string changes the command
// for its callers.
void register_card_commands(CommandTable& t) {
  t.bind("create_card", create_card);
  t.bind("show_card", show_card);
  t.bind("update_card", update_card);
  t.bind("set_card_sentence", set_card_sentence);
  t.bind("count_cards", count_cards);
  t.bind("paginate_cards", paginate_cards);
  t.bind("set_card_status", set_card_status);
  t.bind("set_cards_status", set_cards_status);
  t.bind("delete_card", delete_card);
  t.bind("delete_cards", delete_cards);
  t.bind("delete_card_by_entry_id", delete_card_by_entry_id);
}

}  // namespace kelva_lib::modes::gui
