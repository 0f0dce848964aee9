#include "pellum/models/ui_results.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "pellum/dict/entry_view_json.h"
#include "vantrel/records/common.h"

namespace pellum::models {
namespace {

using base::json::field;

constexpr base::json::Record kCardView{"CardView",
                                       {
                                           field<&CardView::id>("id"),
                                           field<&CardView::entry_id>("entry_id"),
                                           field<&CardView::lang>("lang"),
                                           field<&CardView::headword>("headword"),
                                           field<&CardView::frequency_rank>("frequency_rank"),
                                           field<&CardView::inflections>("inflections"),
                                           field<&CardView::senses>("senses"),
                                           field<&CardView::pronunciations>("pronunciations"),
                                           field<&CardView::spellings>("spellings"),
                                           field<&CardView::target_lang>("target_lang"),
                                           field<&CardView::status>("status"),
                                           field<&CardView::next_review_at>("next_review_at"),
                                           field<&CardView::inserted_at>("inserted_at"),
                                           field<&CardView::updated_at>("updated_at"),
                                           field<&CardView::synced_at>("synced_at"),
                                           field<&CardView::notes>("notes"),
                                           field<&CardView::accepted_answers>("accepted_answers"),
                                           field<&CardView::original_url>("original_url"),
                                           field<&CardView::original_page_title>("original_page_title"),
                                           field<&CardView::original_sentence>("original_sentence"),
                                           field<&CardView::stability>("stability"),
                                           field<&CardView::difficulty>("difficulty"),
                                           field<&CardView::last_reviewed_at>("last_reviewed_at"),
                                       }};

// The cards of an answer, as the list of their records. The cards of one entry share
// its lists (one storage, see SharedList), so the text of an entry's lists, keys
// included, is written once and copied for each other card that shares all four.
constexpr std::size_t card_field_at(std::string_view key) {
  std::size_t i = 0;
  while (kCardView.fields[i].info.key != key) ++i;
  return i;
}

struct CardViewsCodec {
  // The entry's lists: consecutive fields of the record, never its first.
  static constexpr std::size_t kFirstList = card_field_at("inflections");
  static constexpr std::size_t kLastList = card_field_at("spellings");
  static_assert(kFirstList > 0 && kLastList == kFirstList + 3);
  // The first field is always written, so a comma always stands before the lists.
  static_assert(kCardView.fields[0].omitted == nullptr);

  struct Lists {
    const void* inflections;
    const void* senses;
    const void* pronunciations;
    const void* spellings;
    bool operator==(const Lists&) const = default;
  };
  static Lists lists_of(const CardView& c) {
    return {&c.inflections.get(), &c.senses.get(), &c.pronunciations.get(), &c.spellings.get()};
  }
  struct ListsHash {
    std::size_t operator()(const Lists& l) const { return std::hash<const void*>{}(l.senses); }
  };
  struct Written {
    std::size_t at = 0;  // in the output: the comma before the first list's key
    std::size_t size = 0;
  };

  static void write_fields(base::json::Writer& w, const CardView& c, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
      const auto& f = kCardView.fields[i];
      if (f.omitted && f.omitted(c)) continue;
      w.key(f.info.key);
      f.write(w, c);
    }
  }

  static void write(base::json::Writer& w, const std::vector<CardView>& cards) {
    constexpr std::size_t kSample = 16;  // as every long list makes room for itself
    std::unordered_map<Lists, Written, ListsHash> written;
    std::string& out = w.out();
    w.begin_array();
    const std::size_t since = out.size();
    for (std::size_t i = 0; i < cards.size(); ++i) {
      if (i == kSample && cards.size() >= 4 * kSample) w.reserve_rest(since, i, cards.size());
      const CardView& c = cards[i];
      w.begin_object();
      write_fields(w, c, 0, kFirstList);
      auto [it, fresh] = written.try_emplace(lists_of(c));
      if (fresh) {
        const std::size_t at = out.size();
        write_fields(w, c, kFirstList, kLastList + 1);
        it->second = {at, out.size() - at};
      } else {
        // The writer stands after a value, as it does after writing the lists.
        out.append(out, it->second.at, it->second.size);
      }
      write_fields(w, c, kLastList + 1, kCardView.fields.size());
      w.end_object();
    }
    w.end_array();
  }
};

constexpr base::json::Record kCardListPage{"CardListPage",
                                           {
                                               field<&CardListPage::entries, CardViewsCodec>("entries"),
                                               field<&CardListPage::next_cursor>("next_cursor"),
                                           }};

constexpr base::json::Record kCardCounts{"CardCounts",
                                         {
                                             field<&CardCounts::learning>("learning"),
                                             field<&CardCounts::later>("later"),
                                             field<&CardCounts::known>("known"),
                                         }};

constexpr base::json::Record kReviewSessionView{"ReviewSessionView",
                                                {
                                                    field<&ReviewSessionView::id>("id"),
                                                    field<&ReviewSessionView::started_at>("started_at"),
                                                    field<&ReviewSessionView::started_local_date>("started_local_date"),
                                                    field<&ReviewSessionView::utc_offset_minutes>("utc_offset_minutes"),
                                                    field<&ReviewSessionView::surface>("surface"),
                                                    field<&ReviewSessionView::budget_minutes>("budget_minutes"),
                                                    field<&ReviewSessionView::extended_minutes>("extended_minutes"),
                                                    field<&ReviewSessionView::planned_cards>("planned_cards"),
                                                    field<&ReviewSessionView::queue_ids>("queue_ids"),
                                                    field<&ReviewSessionView::holder>("holder"),
                                                    field<&ReviewSessionView::holder_seen_at>("holder_seen_at"),
                                                    field<&ReviewSessionView::active_ms>("active_ms"),
                                                    field<&ReviewSessionView::ended_at>("ended_at"),
                                                    field<&ReviewSessionView::ended_by>("ended_by"),
                                                    field<&ReviewSessionView::updated_at>("updated_at"),
                                                    field<&ReviewSessionView::answered>("answered"),
                                                    field<&ReviewSessionView::correct>("correct"),
                                                    field<&ReviewSessionView::accuracy>("accuracy"),
                                                    field<&ReviewSessionView::streak>("streak"),
                                                    field<&ReviewSessionView::best_streak>("best_streak"),
                                                    field<&ReviewSessionView::graded_card_ids>("graded_card_ids"),
                                                    field<&ReviewSessionView::last_activity_at>("last_activity_at"),
                                                    field<&ReviewSessionView::expired>("expired"),
                                                }};

constexpr base::json::Record kReviewPace{"ReviewPace",
                                         {
                                             field<&ReviewPace::flip>("flip"),
                                             field<&ReviewPace::type>("type"),
                                         }};

constexpr base::json::Record kReviewQueueView{"ReviewQueueView",
                                              {
                                                  field<&ReviewQueueView::cards, CardViewsCodec>("cards"),
                                                  field<&ReviewQueueView::pace>("pace"),
                                                  field<&ReviewQueueView::last_reviewed_at>("last_reviewed_at"),
                                              }};

constexpr base::json::Record kReviewToday{"ReviewToday",
                                          {
                                              field<&ReviewToday::cards>("cards"),
                                              field<&ReviewToday::active_ms>("active_ms"),
                                              field<&ReviewToday::accuracy>("accuracy"),
                                              field<&ReviewToday::best_streak>("best_streak"),
                                          }};

constexpr base::json::Record kReviewDayStats{"ReviewDayStats",
                                             {
                                                 field<&ReviewDayStats::day_streak>("day_streak"),
                                                 field<&ReviewDayStats::days_learned>("days_learned"),
                                                 field<&ReviewDayStats::today>("today"),
                                             }};

constexpr base::json::Record kReviewCalendarDay{"ReviewCalendarDay",
                                                {
                                                    field<&ReviewCalendarDay::date>("date"),
                                                    field<&ReviewCalendarDay::count>("count"),
                                                }};

constexpr base::json::Record kReviewCalendar{"ReviewCalendar",
                                             {
                                                 field<&ReviewCalendar::today>("today"),
                                                 field<&ReviewCalendar::days>("days"),
                                             }};

constexpr base::json::Record kOnboardingItems{"OnboardingItems",
                                              {
                                                  field<&OnboardingItems::first_lookup>("first_lookup"),
                                                  field<&OnboardingItems::first_save>("first_save"),
                                                  field<&OnboardingItems::first_review>("first_review"),
                                                  field<&OnboardingItems::sign_in>("sign_in"),
                                              }};

constexpr base::json::Record kOnboardingView{"OnboardingView",
                                             {
                                                 field<&OnboardingView::view>("view"),
                                                 field<&OnboardingView::items>("items"),
                                             }};

constexpr base::json::Record kStoredSetting{"StoredSetting",
                                            {
                                                field<&StoredSetting::kind>("kind"),
                                                field<&StoredSetting::value>("value"),
                                                field<&StoredSetting::updated_at>("updated_at"),
                                            }};

constexpr base::json::Record kDictionarySyncStatus{"DictionarySyncStatus",
                                                   {
                                                       field<&DictionarySyncStatus::provisioned>("provisioned"),
                                                       field<&DictionarySyncStatus::phase>("phase"),
                                                       field<&DictionarySyncStatus::downloaded_mb>("downloaded_mb"),
                                                       field<&DictionarySyncStatus::total_mb>("total_mb"),
                                                       field<&DictionarySyncStatus::error>("error"),
                                                   }};

constexpr base::json::Record kUpdateStatus{"UpdateStatus",
                                           {
                                               field<&UpdateStatus::phase>("phase"),
                                               field<&UpdateStatus::version>("version"),
                                           }};

constexpr base::json::Record kAccountSummary{"AccountSummary",
                                             {
                                                 field<&AccountSummary::email>("email"),
                                                 field<&AccountSummary::username>("username"),
                                             }};

}  // namespace

const base::json::Record<CardView, 23>& json_record(std::type_identity<CardView>) { return kCardView; }
const base::json::Record<CardListPage, 2>& json_record(std::type_identity<CardListPage>) { return kCardListPage; }
const base::json::Record<CardCounts, 3>& json_record(std::type_identity<CardCounts>) { return kCardCounts; }
const base::json::Record<ReviewSessionView, 23>& json_record(std::type_identity<ReviewSessionView>) {
  return kReviewSessionView;
}
const base::json::Record<ReviewPace, 2>& json_record(std::type_identity<ReviewPace>) { return kReviewPace; }
const base::json::Record<ReviewQueueView, 3>& json_record(std::type_identity<ReviewQueueView>) {
  return kReviewQueueView;
}
const base::json::Record<ReviewToday, 4>& json_record(std::type_identity<ReviewToday>) { return kReviewToday; }
const base::json::Record<ReviewDayStats, 3>& json_record(std::type_identity<ReviewDayStats>) { return kReviewDayStats; }
const base::json::Record<ReviewCalendarDay, 2>& json_record(std::type_identity<ReviewCalendarDay>) {
  return kReviewCalendarDay;
}
const base::json::Record<ReviewCalendar, 2>& json_record(std::type_identity<ReviewCalendar>) { return kReviewCalendar; }
const base::json::Record<OnboardingItems, 4>& json_record(std::type_identity<OnboardingItems>) {
  return kOnboardingItems;
}
const base::json::Record<OnboardingView, 2>& json_record(std::type_identity<OnboardingView>) { return kOnboardingView; }
const base::json::Record<StoredSetting, 3>& json_record(std::type_identity<StoredSetting>) { return kStoredSetting; }
const base::json::Record<DictionarySyncStatus, 5>& json_record(std::type_identity<DictionarySyncStatus>) {
  return kDictionarySyncStatus;
}
const base::json::Record<UpdateStatus, 2>& json_record(std::type_identity<UpdateStatus>) { return kUpdateStatus; }
const base::json::Record<AccountSummary, 2>& json_record(std::type_identity<AccountSummary>) { return kAccountSummary; }

std::string debug(const CardCounts& c) {
  return fmt::format("CardCounts {{ learning: {}, later: {}, known: {} }}", c.learning, c.later, c.known);
}

std::string debug(const ReviewDayStats& s) {
  return fmt::format(
      "ReviewDayStats {{ day_streak: {}, days_learned: {}, today: ReviewToday {{ cards: {}, active_ms: {}, "
      "accuracy: {}, best_streak: {} }} }}",
      s.day_streak, s.days_learned, s.today.cards, s.today.active_ms,
      s.today.accuracy ? fmt::format("Some({})", base::json::format_f64(*s.today.accuracy)) : "None",
      s.today.best_streak);
}

std::string debug(OnboardingViewKind k) { return vantrel::records::debug_name(k); }

}  // namespace pellum::models

void base::json::Codec<pellum::models::HeartbeatOutcome>::write(Writer& w, const pellum::models::HeartbeatOutcome& o) {
  using H = pellum::models::HeartbeatOutcome;
  w.begin_object().key("type");
  if (std::holds_alternative<H::Held>(o.outcome)) {
    w.string("held");
  } else if (const auto* t = std::get_if<H::TakenOver>(&o.outcome)) {
    w.string("taken_over").key("holder").string(t->holder);
  } else if (std::holds_alternative<H::Ended>(o.outcome)) {
    w.string("ended");
  } else {
    w.string("offline");
  }
  w.end_object();
}
