// The dictionary commands and the feedback report: argument reading, log lines and
// answers; the search, the pairs and the request are pellum's and vantrel's.
#include "modes/gui/card_commands.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modes/gui/commands.h"
#include "modes/gui/dictionary_sync.h"
#include "pellum/db/operations.h"
#include "pellum/dict/entry_view_json.h"
#include "pellum/dict/lookup.h"
#include "pellum/dict/pairs.h"
#include "pellum/models/ui_args.h"
#include "vantrel/api/endpoints.h"

namespace kelva_lib::modes::gui {
namespace {

namespace dict = pellum::dict;

// A page number or size below zero reads as 0 (the search answers nothing for it)
// instead of wrapping into a huge unsigned value.
std::optional<uint32_t> non_negative(std::optional<int32_t> v) {
  if (!v) return std::nullopt;
  return static_cast<uint32_t>(std::max(*v, 0));
}

// The writes a search leaves for after its answer: the first-lookup milestone and the
// usage event, in the order the search made them. They are handed to the worker pool
// when this goes out of scope, once the answer is made, also when attaching the cards
// failed after the search, as they were written before that step.
class AfterAnswer {
 public:
  AfterAnswer(const dict::LookupHooks& hooks, base::Executor& workers) : hooks_(hooks), workers_(workers) {}
  AfterAnswer(const AfterAnswer&) = delete;
  AfterAnswer& operator=(const AfterAnswer&) = delete;
  // The worker pool runs every queued job before it shuts down, so no write is lost;
  // a pool that takes no more work has them made here.
  ~AfterAnswer() {
    if (!latch_ && events_.empty()) return;
    auto writes = std::make_shared<Writes>(Writes{hooks_.latch_first_lookup, hooks_.track, latch_, std::move(events_)});
    if (!workers_.post([writes] { writes->run(); })) writes->run();
  }

  // The search's hooks, with the two writes kept here instead of made at once.
  dict::LookupHooks deferring() {
    dict::LookupHooks h = hooks_;
    if (hooks_.latch_first_lookup) h.latch_first_lookup = [this] { latch_ = true; };
    if (hooks_.track) h.track = [this](const dict::UsageEvent& e) { events_.push_back(e); };
    return h;
  }

 private:
  struct Writes {
    std::function<void()> latch_first_lookup;
    std::function<void(const dict::UsageEvent&)> track;
    bool latch = false;
    std::vector<dict::UsageEvent> events;
    // Each write reports its own failure in the log, as when made at once.
    void run() const {
      if (latch) latch_first_lookup();
      for (const auto& e : events) track(e);
    }
  };

  const dict::LookupHooks& hooks_;
  base::Executor& workers_;
  bool latch_ = false;
  std::vector<dict::UsageEvent> events_;
};

base::Result<Answer> paginate_entries(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto lang = TRY(inv.arg<std::string>("lang"));
  auto q = TRY(inv.arg<std::string>("q"));
  auto page = TRY(inv.optional_arg<int32_t>("page"));
  auto per_page = TRY(inv.optional_arg<int32_t>("perPage"));
  auto refresh = TRY(inv.arg<bool>("refresh"));
  inv.request("{}", lang);
  const dict::LookupHooks hooks = lookup_hooks(pool);
  // Our rule: the first-lookup milestone and the event "dictionary.search" are written
  // right after the page is answered, not before. Each is a commit to the user
  // database, which may wait for the disk to sync, and the user waits for the page.
  // The same writes are made with the same values, and their failures are still only
  // logged.
  AfterAnswer after(hooks, inv.app().runtime());
  const dict::LookupHooks deferring = after.deferring();
  // A refetch of a search the UI already shows is not counted as a search again.
  dict::SearchPage result =
      TRY(refresh ? dict::search_entries(pool, lang, q, non_negative(page), non_negative(per_page), deferring)
                  : dict::search_and_track(pool, lang, q, non_negative(page), non_negative(per_page), deferring));
  TRY(dict::attach_cards_to_entries(pool, result.entries));
  inv.response("{} result(s)", result.entries.size());
  return answer(result);
}

base::Result<Answer> list_dictionaries(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  inv.request();
  auto pairs = TRY(dict::list_dictionary_pairs(pool));
  inv.response("{}", pairs.size());
  return answer(pairs);
}

base::Result<Answer> get_dictionary(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto alpha = TRY(inv.arg<std::string>("langAlpha"));
  auto beta = TRY(inv.arg<std::string>("langBeta"));
  inv.request("{}-{}", alpha, beta);
  auto info = TRY(dict::dictionary_for_pair(pool, alpha, beta));
  inv.response("{}-{}", alpha, beta);
  return answer(info);
}

base::Result<Answer> enable_dictionary(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto alpha = TRY(inv.arg<std::string>("langAlpha"));
  auto beta = TRY(inv.arg<std::string>("langBeta"));
  inv.request("{}, {}", alpha, beta);
  auto info = TRY(dict::enable_dictionary_pair(pool, alpha, beta));
  inv.response();
  return answer(info);
}

base::Result<Answer> disable_dictionary(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto alpha = TRY(inv.arg<std::string>("langAlpha"));
  auto beta = TRY(inv.arg<std::string>("langBeta"));
  inv.request("{}, {}", alpha, beta);
  TRY(dict::disable_dictionary_pair_pooled(pool, alpha, beta));
  inv.response();
  return answer_null();
}

base::Result<Answer> get_dictionary_sync_status(Invocation& inv) {
  return answer(read_dictionary_sync_status(inv.app()));
}

base::Result<Answer> sync_dictionaries(Invocation& inv) {
  inv.request();
  const auto& start = inv.app().services().start_dictionary_sync;
  if (start) start(inv.app());
  return answer_null();
}

base::Result<Answer> create_feedback_report(Invocation& inv) {
  auto pool = TRY(inv.db_pool());
  auto report = TRY(inv.arg<pellum::models::CreateFeedbackReportParamsFeedbackReport>("feedbackReport"));
  inv.request("{} {}", vantrel::records::debug_name(report.issue), report.entry_id.to_string());
  auto account = TRY(pellum::db::load_account(pool));
  if (!account) return base::fail(base::ErrorKind::Other, "unauthenticated");
  TRY(vantrel::api::post_feedback_report(account->token, report));
  inv.response("ok");
  return answer_null();
}

}  // namespace

void register_dictionary_commands(CommandTable& t) {
  t.bind("paginate_entries", paginate_entries);
  t.bind("list_dictionaries", list_dictionaries);
  t.bind("get_dictionary", get_dictionary);
  t.bind("enable_dictionary", enable_dictionary);
  t.bind("disable_dictionary", disable_dictionary);
  t.bind("get_dictionary_sync_status", get_dictionary_sync_status);
  t.bind("sync_dictionaries", sync_dictionaries);
  t.bind("create_feedback_report", create_feedback_report);
}

}  // namespace kelva_lib::modes::gui
