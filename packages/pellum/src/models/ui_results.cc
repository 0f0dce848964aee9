/*
 * Describes result types as JSON records, tables that bind each key to a member in output order,
 * and hands them out through the json_record overloads. Lists of cards take one of two special
 * paths: CardViewsCodec encodes full views and reuses the text of lists that cards share, while
 * CardViewsJsonCodec joins ready text of the three parts that write_card_head,
 * write_card_entry_part and write_card_tail produce. Both paths cut the card record by field
 * position, so its order matters beyond the look of the output.
 */
#include "pellum/models/ui_results.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "base/memory.h"
#include "base/parallel.h"
#include "pellum/dict/entry_view_json.h"
#include "vantrel/records/common.h"

namespace pellum::models {
namespace {

using base::json::field;

// The order also fixes the cuts below: fields 0 and 1 are the head, 2 to 8 the entry part (5 to 8
// being the shared lists) and 9 to 22 the tail. A field that can differ between cards of one entry
// must stay out of 2 to 8, because that text is reused.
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
  // There is no end check, so call this only in constant expressions: there, a key the record
  // lacks steps past the last field and stops the build. For "lang" it passes id and entry_id and
  // returns 2.
  std::size_t i = 0;
  while (kCardView.fields[i].info.key != key) ++i;
  return i;
}

void write_card_fields(base::json::Writer& w, const CardView& c, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    const auto& f = kCardView.fields[i];
    // A null `omitted` means the field is always written; otherwise it decides for each card, and
    // a field left out leaves no key either.
    if (f.omitted && f.omitted(c)) continue;
    w.key(f.info.key);
    f.write(w, c);
  }
}

// Looks for the presence of an `omitted` test, not its answer, since there is no card to ask at
// compile time.
constexpr bool always_written(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) {
    if (kCardView.fields[i].omitted != nullptr) return false;
  }
  return true;
}

// The entry's fields: consecutive fields of the record, after the card's first.
constexpr std::size_t kFirstEntryField = card_field_at("lang");
constexpr std::size_t kLastEntryField = card_field_at("spellings");
// Pins the entry part to seven fields, 2 to 8. A field added among them changes the distances and
// fails the build, instead of slipping a card's own value into shared text.
static_assert(kFirstEntryField > 0 && card_field_at("headword") == kFirstEntryField + 1 &&
              card_field_at("frequency_rank") == kFirstEntryField + 2 &&
              card_field_at("inflections") == kFirstEntryField + 3 && kLastEntryField == kFirstEntryField + 6);
// The head's first field and the entry's fields are always written, so the entry part
// always begins with a comma and the tail always follows a value.
static_assert(always_written(0, 1) && always_written(kFirstEntryField, kLastEntryField + 1));

// Encodes fields 0 to 4 and 9 to 22 for each card; only the four lists between them are reused,
// not lang, headword or frequency_rank.
struct CardViewsCodec {
  // The entry's lists: consecutive fields of the record, never its first.
  static constexpr std::size_t kFirstList = card_field_at("inflections");
  // Inclusive, and matched by the four pointers in Lists. A list added to this range needs a
  // pointer there too, or cards that differ only in that list would get the same text.
  static constexpr std::size_t kLastList = card_field_at("spellings");
  static_assert(kFirstList > 0 && kLastList == kFirstList + 3);
  // The first field is always written, so a comma always stands before the lists.
  static_assert(kCardView.fields[0].omitted == nullptr);

  // The key is where the lists are stored, not what they hold. Equal lists in separate storage are
  // simply encoded again, with the same output. The addresses hold while the cards live, and the
  // map that uses them ends with the write call.
  struct Lists {
    const void* inflections;
    const void* senses;
    const void* pronunciations;
    const void* spellings;
    bool operator==(const Lists&) const = default;
  };
  static Lists lists_of(const CardView& c) {
    return {.inflections = &c.inflections.get(),
            .senses = &c.senses.get(),
            .pronunciations = &c.pronunciations.get(),
            .spellings = &c.spellings.get()};
  }
  // One pointer is enough here: cards that share senses but differ in another list get the same
  // hash, and operator== on all four pointers keeps them apart.
  struct ListsHash {
    std::size_t operator()(const Lists& l) const { return std::hash<const void*>{}(l.senses); }
  };
  // An offset and a length, not a pointer, because the output may move its buffer as it grows.
  struct Written {
    std::size_t at = 0;  // in the output: the comma before the first list's key
    std::size_t size = 0;
  };

  static void write(base::json::Writer& w, const std::vector<CardView>& cards) {
    constexpr std::size_t kSample = 16;  // as every long list makes room for itself
    std::unordered_map<Lists, Written, ListsHash> written;
    std::string& out = w.out();
    w.begin_array();
    const std::size_t since = out.size();
    for (std::size_t i = 0; i < cards.size(); ++i) {
      // At i = 16 exactly 16 cards have been written, and their bytes after `since` are the sample
      // for the rest. A list of 63 cards skips this; one of 64 does it once, with 48 cards to
      // come.
      if (i == kSample && cards.size() >= 4 * kSample) w.reserve_rest(since, i, cards.size());
      const CardView& c = cards[i];
      w.begin_object();
      write_card_fields(w, c, 0, kFirstList);
      // A new set gets an empty Written, filled in below once the size of its text is known.
      // Nothing is inserted in between, so `it` stays valid.
      auto [it, fresh] = written.try_emplace(lists_of(c));
      if (fresh) {
        // Taken before the next key is written, so the slice begins with that key's comma. If the
        // lists run from 500 to 1700, the entry becomes {500, 1200}, and a later card appends
        // those 1200 bytes unchanged.
        const std::size_t at = out.size();
        write_card_fields(w, c, kFirstList, kLastList + 1);
        it->second = {at, out.size() - at};
      } else {
        // The writer stands after a value, as it does after writing the lists.
        out.append(out, it->second.at, it->second.size);
      }
      write_card_fields(w, c, kLastList + 1, kCardView.fields.size());
      w.end_object();
    }
    w.end_array();
  }
};

// Views put together from their pieces. Each run of views is copied by one thread into
// its place in the answer, so the answer's pages are first touched (and zeroed by the
// kernel) on several threads, and nothing is copied twice.
struct CardViewsJsonCodec {
  // The unit of parallel work. Each run's start is known beforehand, so no run waits for the one
  // before it.
  static constexpr std::size_t kViewsPerRun = 1024;
  static constexpr std::size_t kViewsPerThread = 4096;
  // Room kept after the list for the rest of a small record (the queue's pace and
  // last review), so that finishing the answer does not copy it again.
  static constexpr std::size_t kRoomAfter = 256;

  // Must equal the bytes that write copies for this view, its comma aside, because the offsets are
  // sums of these sizes. A head of 40, an entry part of 900 and a tail of 300 give 1240.
  static std::size_t size_of(const CardViewsJson& x, const CardViewsJson::View& v) {
    const auto& c = x.cards[v.card];
    return c.head + x.entries[v.entry].size() + c.tail;
  }

  static void write(base::json::Writer& w, const CardViewsJson& x) {
    w.begin_array();
    const std::size_t count = x.views.size();
    // Rounds up so that a partial last run is counted: 2500 views make runs of 1024, 1024 and 452.
    // No views make 0 runs and a total of 0, which leaves an empty array.
    const std::size_t runs = (count + kViewsPerRun - 1) / kViewsPerRun;
    // Where each run begins in the list's text (the comma before a view is its own).
    std::vector<std::size_t> run_at(runs + 1, 0);
    // A run's size goes one slot past its number, which keeps run_at[0] at 0 for the sums that
    // follow. `k > 0` adds the comma for every view but the first of the whole list, so later runs
    // start with one.
    for (std::size_t k = 0; k < count; ++k) run_at[k / kViewsPerRun + 1] += size_of(x, x.views[k]) + (k > 0);
    // Turns sizes into starts: 0, 100, 120, 50 becomes 0, 100, 220, 270, where the last slot is
    // the length of the whole text.
    for (std::size_t r = 0; r < runs; ++r) run_at[r + 1] += run_at[r];
    std::string& out = w.out();
    const std::size_t from = out.size();
    const std::size_t total = run_at[runs];
    if (from + total + kRoomAfter > out.capacity()) {
      out.reserve(from + total + kRoomAfter);
      // Placed after the reserve, which may move the buffer, and before the copy touches the new
      // pages.
      base::prefer_huge_pages(out.data() + from, out.capacity() - from);
    }
    // A plain resize would first fill the new part with zeros on this thread. Here the first
    // `from` characters are kept and the rest is left unset, so the runs together must fill every
    // byte up to `size`.
    out.resize_and_overwrite(from + total, [&](char* text, std::size_t size) {
      // Runs write to separate stretches and only read `x`, so they need no lock. `text` is valid
      // only inside this callback, so all copying has to end before it returns.
      base::run_parallel(runs, base::threads_for(count, kViewsPerThread), [&](std::size_t r) {
        char* p = text + from + run_at[r];
        for (std::size_t k = r * kViewsPerRun; k < std::min(count, (r + 1) * kViewsPerRun); ++k) {
          const auto& v = x.views[k];
          const auto& c = x.cards[v.card];
          // A card's head and tail lie side by side from `at` on; the entry part is found by its
          // own index, so several views can use one text. c.run picks the source text and is not
          // the copy run r.
          const char* piece = x.runs[c.run].data() + c.at;
          const std::string& entry = x.entries[v.entry];
          // Tests the position in the whole list, as the sizes above did. Testing for the first
          // view of a run would leave the starts out of step with the text.
          if (k > 0) *p++ = ',';
          p = std::copy_n(piece, c.head, p);
          p = std::copy_n(entry.data(), entry.size(), p);
          p = std::copy_n(piece + c.head, c.tail, p);
        }
      });
      return size;
    });
    w.end_array();
  }
};

}  // namespace

// Leaves the object open with the writer after a value. Text written next by write_card_tail on
// the same writer lands right behind it, which is the layout CardViewsJsonCodec reads.
void write_card_head(base::json::Writer& w, const CardView& v) {
  w.begin_object();
  write_card_fields(w, v, 0, kFirstEntryField);
}

// The comma is put by hand because a new Writer knows nothing of the head that will stand before
// this text. The result has no braces and is valid only between a head and a tail. Pieces are
// joined byte for byte, so `charset` must suit the answer they go into.
void write_card_entry_part(std::string& out, const CardView& v, base::json::Charset charset) {
  out.push_back(',');
  base::json::Writer w(out, charset);
  write_card_fields(w, v, kFirstEntryField, kLastEntryField + 1);
}

// Needs a writer that stands after a value inside the open object, as write_card_head leaves it.
// The comma this gives the first key later separates the tail from the entry part.
void write_card_tail(base::json::Writer& w, const CardView& v) {
  write_card_fields(w, v, kLastEntryField + 1, kCardView.fields.size());
  w.end_object();
}

namespace {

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

// Has the same name and keys as kReviewQueueJson, so a change to a key or to the order belongs in
// both. They differ in the source type and in how the cards are written.
constexpr base::json::Record kReviewQueueView{"ReviewQueueView",
                                              {
                                                  field<&ReviewQueueView::cards, CardViewsCodec>("cards"),
                                                  field<&ReviewQueueView::pace>("pace"),
                                                  field<&ReviewQueueView::last_reviewed_at>("last_reviewed_at"),
                                              }};

// The queue's record with the same keys, its cards written from their pieces.
constexpr base::json::Record kReviewQueueJson{"ReviewQueueView",
                                              {
                                                  field<&ReviewQueueJson::cards, CardViewsJsonCodec>("cards"),
                                                  field<&ReviewQueueJson::pace>("pace"),
                                                  field<&ReviewQueueJson::last_reviewed_at>("last_reviewed_at"),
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
                                                       field<&DictionarySyncStatus::stalled>("stalled"),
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

// The std::type_identity argument carries no data and only selects the overload by type. The
// number in each return type is the record's field count, so it changes when a key is added or
// removed. The references are to constants with static storage, so they stay valid.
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
const base::json::Record<ReviewQueueJson, 3>& json_record(std::type_identity<ReviewQueueJson>) {
  return kReviewQueueJson;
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
const base::json::Record<DictionarySyncStatus, 6>& json_record(std::type_identity<DictionarySyncStatus>) {
  return kDictionarySyncStatus;
}
const base::json::Record<UpdateStatus, 2>& json_record(std::type_identity<UpdateStatus>) { return kUpdateStatus; }
const base::json::Record<AccountSummary, 2>& json_record(std::type_identity<AccountSummary>) { return kAccountSummary; }

std::string debug(const CardCounts& c) {
  return fmt::format("CardCounts {{ learning: {}, later: {}, known: {} }}", c.learning, c.later, c.known);
}

// Accuracy is optional and prints as Some(...) or None, so a missing value can be told from zero.
// Doubled braces in the format come out as single ones.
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

// The "type" key tells which alternative is held, as in {"type":"held"}; only taken_over adds a
// second key, the holder.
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
    // Takes whatever alternative is not tested above, so a new one needs its own branch or it is
    // written as offline.
    w.string("offline");
  }
  w.end_object();
}
