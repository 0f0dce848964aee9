// The records the native side writes as command answers and event payloads for the UI.
// Keys come in the order of each record's table, compactly; an empty optional is
// written as null and no key is ever left out; non-finite floats are written as null;
// text that is not UTF-8 is written with U+FFFD in place of the bad bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_record.h"
#include "base/setting_value.h"
#include "base/time.h"
#include "pellum/dict/entry_view.h"
#include "pellum/models/ui_args.h"

namespace pellum::models {

// A list that copies share: the cards of one entry carry one copy of the entry's
// lists, so a queue of many cards per entry costs a reference per list, not a deep
// copy. Read like a vector; a change (push_back) copies the list first.
template <typename T>
class SharedList {
 public:
  SharedList() = default;
  SharedList(std::vector<T> items) : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}
  // A list kept by another owner (one of several lists in one allocation, say).
  explicit SharedList(std::shared_ptr<const std::vector<T>> items) : items_(std::move(items)) {}
  const std::vector<T>& get() const { return items_ ? *items_ : none(); }
  auto begin() const { return get().begin(); }
  auto end() const { return get().end(); }
  std::size_t size() const { return get().size(); }
  bool empty() const { return get().empty(); }
  const T& operator[](std::size_t i) const { return get()[i]; }
  void push_back(T item) {
    std::vector<T> copy = get();
    copy.push_back(std::move(item));
    items_ = std::make_shared<const std::vector<T>>(std::move(copy));
  }
  friend bool operator==(const SharedList& a, const SharedList& b) { return a.get() == b.get(); }

 private:
  static const std::vector<T>& none() {
    static const std::vector<T> empty;
    return empty;
  }
  std::shared_ptr<const std::vector<T>> items_;
};

struct CardView {
  std::string id;
  std::string entry_id;
  std::string lang;
  std::string headword;
  std::optional<int32_t> frequency_rank;
  SharedList<dict::InflectionView> inflections;
  SharedList<dict::SenseView> senses;
  SharedList<dict::PronunciationView> pronunciations;
  SharedList<dict::SpellingView> spellings;
  std::string target_lang;
  CardStatus status = CardStatus::learning;
  std::optional<base::Timestamp> next_review_at;
  base::Timestamp inserted_at;
  base::Timestamp updated_at;
  std::optional<base::Timestamp> synced_at;
  std::optional<std::string> notes;
  std::vector<std::string> accepted_answers;
  std::optional<std::string> original_url;
  std::optional<std::string> original_page_title;
  std::optional<std::string> original_sentence;
  std::optional<double> stability;
  std::optional<double> difficulty;
  std::optional<base::Timestamp> last_reviewed_at;
};

struct CardListPage {
  std::vector<CardView> entries;
  std::optional<CardCursor> next_cursor;
};

struct CardCounts {
  int64_t learning = 0;
  int64_t later = 0;
  int64_t known = 0;
};

struct ReviewSessionView {
  std::string id;
  base::Timestamp started_at;
  base::Date started_local_date;
  int32_t utc_offset_minutes = 0;
  ReviewSessionSurface surface = ReviewSessionSurface::desktop;
  std::optional<int32_t> budget_minutes;
  int32_t extended_minutes = 0;
  int32_t planned_cards = 0;
  std::vector<std::string> queue_ids;
  std::optional<std::string> holder;
  std::optional<base::Timestamp> holder_seen_at;
  int64_t active_ms = 0;
  std::optional<base::Timestamp> ended_at;
  std::optional<ReviewSessionEndedBy> ended_by;
  base::Timestamp updated_at;
  int32_t answered = 0;
  int32_t correct = 0;
  std::optional<double> accuracy;
  int32_t streak = 0;
  int32_t best_streak = 0;
  std::vector<std::string> graded_card_ids;
  base::Timestamp last_activity_at;
  bool expired = false;
};

struct ReviewPace {
  double flip = 0;
  double type = 0;
};

struct ReviewQueueView {
  std::vector<CardView> cards;
  ReviewPace pace;
  std::optional<base::Timestamp> last_reviewed_at;
};

// A card view's JSON object in three pieces, in the order the CardView record writes
// them: "{" and the card's fields before its entry's (head); the entry's fields with
// the comma before them (entry part, the same for every card of the entry); the card's
// other fields and "}" (tail, written by the writer that wrote the head).
void write_card_head(base::json::Writer& w, const CardView& v);
void write_card_entry_part(std::string& out, const CardView& v, base::json::Charset charset);
void write_card_tail(base::json::Writer& w, const CardView& v);

// Card views as their JSON pieces, never built as views (made by
// CardViewsJsonBuilder), written as ASCII, as they make only a command's answer:
// written as a list, they are the same bytes as the list of the views written with the
// CardView record as ASCII. A long list is put together on several
// threads, straight into the answer's buffer.
struct CardViewsJson {
  // Where a card's pieces are: `head` bytes at `at` in runs[run], its tail right after.
  struct Card {
    std::size_t run = 0;
    std::size_t at = 0;
    std::size_t head = 0;
    std::size_t tail = 0;
  };
  struct View {
    uint32_t card = 0;   // in cards
    uint32_t entry = 0;  // in entries
  };
  std::vector<std::string> runs;     // the cards' heads and tails, a run of cards each
  std::vector<Card> cards;           // in the order the cards were read
  std::vector<std::string> entries;  // the entry parts
  std::vector<View> views;           // in view order
  std::size_t size() const { return views.size(); }
};

// The answer of list_cards_for_review: a ReviewQueueView's bytes, its cards never
// built as views.
struct ReviewQueueJson {
  CardViewsJson cards;
  ReviewPace pace;
  std::optional<base::Timestamp> last_reviewed_at;
};

struct ReviewToday {
  int32_t cards = 0;
  int64_t active_ms = 0;
  std::optional<double> accuracy;
  int32_t best_streak = 0;
};

struct ReviewDayStats {
  int32_t day_streak = 0;
  int32_t days_learned = 0;
  ReviewToday today;
};

struct ReviewCalendarDay {
  base::Date date;
  int32_t count = 0;
};

struct ReviewCalendar {
  base::Date today;
  std::vector<ReviewCalendarDay> days;
};

// {"type":"held"}, {"type":"taken_over","holder":…}, {"type":"ended"}, {"type":"offline"}.
struct HeartbeatOutcome {
  struct Held {};
  struct TakenOver {
    std::string holder;
  };
  struct Ended {};
  struct Offline {};
  std::variant<Held, TakenOver, Ended, Offline> outcome;
};

enum class OnboardingViewKind { hidden, checklist, complete };
inline constexpr std::string_view kOnboardingViewKindNames[] = {"hidden", "checklist", "complete"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<OnboardingViewKind>) {
  return kOnboardingViewKindNames;
}

struct OnboardingItems {
  bool first_lookup = false;
  bool first_save = false;
  bool first_review = false;
  bool sign_in = false;
};

struct OnboardingView {
  OnboardingViewKind view = OnboardingViewKind::hidden;
  OnboardingItems items;
};

struct StoredSetting {
  UserSettingKind kind = UserSettingKind::answer_mode;
  base::SettingValue value;
  base::Timestamp updated_at;
};

enum class DictionarySyncPhase { idle, downloading, installing, failed };
inline constexpr std::string_view kDictionarySyncPhaseNames[] = {"idle", "downloading", "installing", "failed"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<DictionarySyncPhase>) {
  return kDictionarySyncPhaseNames;
}

struct DictionarySyncStatus {
  bool provisioned = false;
  DictionarySyncPhase phase = DictionarySyncPhase::idle;
  std::optional<int32_t> downloaded_mb;
  std::optional<int32_t> total_mb;
  std::optional<std::string> error;
  // Downloading, but the stream has sent nothing for 5 s or dropped and is being
  // resumed; written last, after `error`. This system's own field: the progress sheet
  // says "Reconnecting…" while it is true.
  bool stalled = false;
};

enum class UpdatePhase { idle, downloading, ready };
inline constexpr std::string_view kUpdatePhaseNames[] = {"idle", "downloading", "ready"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<UpdatePhase>) { return kUpdatePhaseNames; }

struct UpdateStatus {
  UpdatePhase phase = UpdatePhase::idle;
  std::optional<std::string> version;
};

struct AccountSummary {
  std::string email;
  std::string username;
};

const base::json::Record<CardView, 23>& json_record(std::type_identity<CardView>);
const base::json::Record<CardListPage, 2>& json_record(std::type_identity<CardListPage>);
const base::json::Record<CardCounts, 3>& json_record(std::type_identity<CardCounts>);
const base::json::Record<ReviewSessionView, 23>& json_record(std::type_identity<ReviewSessionView>);
const base::json::Record<ReviewPace, 2>& json_record(std::type_identity<ReviewPace>);
const base::json::Record<ReviewQueueView, 3>& json_record(std::type_identity<ReviewQueueView>);
const base::json::Record<ReviewQueueJson, 3>& json_record(std::type_identity<ReviewQueueJson>);
const base::json::Record<ReviewToday, 4>& json_record(std::type_identity<ReviewToday>);
const base::json::Record<ReviewDayStats, 3>& json_record(std::type_identity<ReviewDayStats>);
const base::json::Record<ReviewCalendarDay, 2>& json_record(std::type_identity<ReviewCalendarDay>);
const base::json::Record<ReviewCalendar, 2>& json_record(std::type_identity<ReviewCalendar>);
const base::json::Record<OnboardingItems, 4>& json_record(std::type_identity<OnboardingItems>);
const base::json::Record<OnboardingView, 2>& json_record(std::type_identity<OnboardingView>);
const base::json::Record<StoredSetting, 3>& json_record(std::type_identity<StoredSetting>);
const base::json::Record<DictionarySyncStatus, 6>& json_record(std::type_identity<DictionarySyncStatus>);
const base::json::Record<UpdateStatus, 2>& json_record(std::type_identity<UpdateStatus>);
const base::json::Record<AccountSummary, 2>& json_record(std::type_identity<AccountSummary>);

// A command's answer as JSON text: the record, a list of records, or null for none.
// The buffer starts at 128 bytes.
template <typename T>
std::string answer_json(const T& value, base::json::Charset charset = base::json::Charset::kUtf8) {
  std::string out;
  out.reserve(128);
  base::json::Writer w(out, charset);
  base::json::write(w, value);
  return out;
}

// Log forms of the response lines.
std::string debug(const CardCounts& c);
std::string debug(const ReviewDayStats& s);
std::string debug(OnboardingViewKind k);

}  // namespace pellum::models

namespace base::json {
// Written as the list it holds.
template <typename T>
struct Codec<pellum::models::SharedList<T>> {
  static void write(Writer& w, const pellum::models::SharedList<T>& x) { Codec<std::vector<T>>::write(w, x.get()); }
};
}  // namespace base::json

template <>
struct base::json::Codec<pellum::models::HeartbeatOutcome> {
  static void write(Writer& w, const pellum::models::HeartbeatOutcome& o);
};
