/*
 * Turns typed events into a dotted name and a JSON object of properties, keeps them as rows in a
 * local spool table, and reads those rows back in batches for upload. An event passes from track
 * through spool_event, which builds name and properties, to insert_spooled_event, which stamps the
 * time and writes the row. Failures on that path end in a logged warning, so callers get no result
 * to check. Reading is separate: load_spool_batch returns database errors but steps over rows it
 * can't decode, and event_context collects facts about the installation.
 */
#include "pellum/track/track.h"

#include <cmath>
#include <type_traits>

#include "base/json_reader.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/utf8.h"
#include "pellum/db/operations.h"
#include "pellum/db/query.h"
#include "pellum/db/run.h"
#include "pellum/db/statements.h"
#include "vantrel/records/install.h"

namespace pellum::track {

namespace st = db::statements;
using base::Result;
using Object = base::json::Value::Object;

// The enum's numeric value is the index, so the strings must stand in the order of the
// enumerators, which must run from zero without gaps. The same holds for the other word overloads
// below.
std::string_view word(SyncSubsystem v) {
  static constexpr std::string_view k[] = {"cards", "dictionaries", "settings"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(FailKind v) {
  static constexpr std::string_view k[] = {"transport", "http", "decode", "apply"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(Fallback v) {
  static constexpr std::string_view k[] = {"ipv4", "api", "resume", "restart"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(ProvisionReason v) {
  static constexpr std::string_view k[] = {"fresh", "schema_bump", "reprovision"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(ProvisionOutcome v) {
  static constexpr std::string_view k[] = {"ok", "fail", "deferred"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(FeedRefusalCode v) {
  static constexpr std::string_view k[] = {"artifact_pending", "schema_unsupported"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(DismissMode v) {
  static constexpr std::string_view k[] = {"forever", "until_tomorrow"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(UpdatePhase v) {
  static constexpr std::string_view k[] = {"check", "download", "install"};
  return k[static_cast<size_t>(v)];
}
std::string_view word(UpdateHow v) {
  static constexpr std::string_view k[] = {"restart", "quit"};
  return k[static_cast<size_t>(v)];
}

namespace {

// Indexed by the variant's index, so the order must follow the alternatives of TrackEvent:
// SyncFail is alternative 7 and picks "sync.fail".
constexpr std::string_view kNames[] = {
    "word.lookup",          "dictionary.search", "card.create",       "review.grade",    "onboarding.dismiss",
    "onboarding.complete",  "app.update",        "sync.fail",         "sync.signed_out", "sync.recover",
    "dict.provision_start", "dict.provision",    "dict.feed_refused", "dict.catch_up",   "dict.decode_fail",
    "update.offer",         "update.ready",      "update.install",    "update.fail"};
// Compares only the counts. Two names swapped in the table would still compile and give both
// events the wrong name.
static_assert(std::size(kNames) == std::variant_size_v<TrackEvent>);

// Builds the sorted property map; a text that is not UTF-8 fails the whole object.
class Props {
 public:
  // Keeps the first bad key for the error message and goes on, so chained calls need no check
  // between them. Only the pointer is kept, so the key must outlive the builder, as a string
  // literal does.
  Props& text(const char* key, const std::string& v) {
    if (!base::utf8::is_valid(v) && !bad_) bad_ = key;
    map_.insert_or_assign(key, base::json::Value(v));
    return *this;
  }
  // An absent value is written as null instead of being left out, so the kind has the same keys
  // whether or not the value is known.
  Props& opt_text(const char* key, const std::optional<std::string>& v) {
    if (!v) return put(key, nullptr);
    return text(key, *v);
  }
  Props& put(const char* key, base::json::Value v) {
    map_.insert_or_assign(key, std::move(v));
    return *this;
  }
  Props& words(const char* key, std::string_view w) { return put(key, base::json::Value(w)); }
  Result<Object> done() && {
    if (bad_) return base::fail(base::ErrorKind::InvalidArgument, "property {} is not valid UTF-8", bad_);
    return std::move(map_);
  }

 private:
  Object map_;
  const char* bad_ = nullptr;
};

base::json::Value opt_int(const std::optional<int64_t>& v) {
  if (!v) return nullptr;
  return base::json::Value(*v);
}

}  // namespace

std::string_view event_name(const TrackEvent& event) { return kNames[event.index()]; }

Result<Object> track_event_props(const TrackEvent& event) {
  return std::visit(
      [](const auto& e) -> Result<Object> {
        using E = std::decay_t<decltype(e)>;
        Props p;
        if constexpr (std::is_same_v<E, WordLookup> || std::is_same_v<E, DictionarySearch>) {
          p.text("lang", e.lang).put("found", e.found).put("result_count", e.result_count);
        } else if constexpr (std::is_same_v<E, CardCreate>) {
          p.text("card_id", e.card_id).text("target_lang", e.target_lang).put("from_web", e.from_web);
        } else if constexpr (std::is_same_v<E, ReviewGrade>) {
          p.text("card_id", e.card_id).put("correct", e.correct);
          // Value(double) turns a non-finite number into null.
          p.put("stability", e.stability ? base::json::Value(*e.stability) : base::json::Value(nullptr));
        } else if constexpr (std::is_same_v<E, OnboardingDismiss>) {
          p.words("mode", word(e.mode));
        } else if constexpr (std::is_same_v<E, OnboardingComplete>) {
        } else if constexpr (std::is_same_v<E, AppUpdate> || std::is_same_v<E, UpdateOffer>) {
          p.text("from", e.from).text("to", e.to);
        } else if constexpr (std::is_same_v<E, SyncFail>) {
          p.words("subsystem", word(e.subsystem)).text("error", e.error).put("transient", e.transient);
          p.words("kind", word(e.kind)).put("status", opt_int(e.status)).opt_text("code", e.code);
        } else if constexpr (std::is_same_v<E, SyncSignedOut>) {
          p.words("subsystem", word(e.subsystem));
        } else if constexpr (std::is_same_v<E, SyncRecover>) {
          p.words("subsystem", word(e.subsystem)).words("fallback", word(e.fallback));
        } else if constexpr (std::is_same_v<E, DictProvisionStart>) {
          p.words("reason", word(e.reason)).put("schema_version", e.schema_version);
        } else if constexpr (std::is_same_v<E, DictProvision>) {
          p.words("outcome", word(e.outcome)).words("reason", word(e.reason));
          p.put("schema_version", e.schema_version).put("seconds", e.seconds);
        } else if constexpr (std::is_same_v<E, DictFeedRefused>) {
          p.text("lang", e.lang).words("code", word(e.code));
        } else if constexpr (std::is_same_v<E, DictCatchUp>) {
          p.text("lang", e.lang).put("rows", e.rows).put("pages", e.pages).put("seconds", e.seconds);
        } else if constexpr (std::is_same_v<E, DictDecodeFail>) {
          p.put("schema_version", e.schema_version).text("error", e.error);
        } else if constexpr (std::is_same_v<E, UpdateReady>) {
          p.text("to", e.to);
        } else if constexpr (std::is_same_v<E, UpdateInstall>) {
          p.text("to", e.to).words("how", word(e.how));
        } else if constexpr (std::is_same_v<E, UpdateFail>) {
          p.words("phase", word(e.phase)).opt_text("to", e.to).text("error", e.error);
        } else {
          // The condition is false for any type but depends on E, so it is checked only if a kind
          // falls through to this branch. A new alternative in TrackEvent thus stops the build
          // until it gets a branch above.
          static_assert(sizeof(E) == 0, "every kind writes its properties");
        }
        return std::move(p).done();
      },
      event);
}

void insert_spooled_event(sqlite::Connection& conn, std::string_view name, const Object& props,
                          const base::Clock& clock) {
  const base::Timestamp now = clock.wall_now();
  std::string text = base::json::to_json(base::json::Value(props));
  if (auto r = db::sql::execute(conn, st::insert_spooled_event(std::string(name), now, text)); !r) {
    base::log::warn(kLogTarget, "track {}: {}", name, r.error().message());
  }
}

void spool_event(sqlite::Connection& conn, const TrackEvent& event, const base::Clock& clock) {
  // Taken before the properties so that the warning can name an event whose properties fail.
  const std::string_view name = event_name(event);
  auto props = track_event_props(event);
  if (!props) {
    base::log::warn(kLogTarget, "track {}: {}", name, props.error().message());
    return;
  }
  insert_spooled_event(conn, name, *props, clock);
}

void track(const db::PellumPool& pool, const TrackEvent& event, const base::Clock& clock) {
  auto conn = pool.get();
  if (!conn) {
    base::log::warn(kLogTarget, "track {}: {}", event_name(event), conn.error().message());
    return;
  }
  spool_event(**conn, event, clock);
}

Object event_context(const db::PellumPool& pool) {
  Object ctx;
  auto id = db::get_or_create_install_id(pool);
  // A failed lookup does not fail the context: the key stays, with an empty string as its value.
  ctx.insert_or_assign("install_id", base::json::Value(id ? *id : std::string()));
  ctx.insert_or_assign(
      "os",
      base::json::Value(vantrel::records::kInstallOsNames[static_cast<size_t>(vantrel::records::this_install_os())]));
  ctx.insert_or_assign("schema_version", base::json::Value(6));
  // Checks both layers, the Result and the optional inside; a failed read and an unset version
  // both leave the key out.
  if (auto version = db::get_setting(pool, db::kClientVersionKey); version && *version) {
    ctx.insert_or_assign("version", base::json::Value(**version));
  }
  return ctx;
}

Result<SpoolBatch> load_spool_batch(sqlite::Connection& conn, int64_t max_id, int64_t limit) {
  auto stmt = TRY(db::sql::prepare(conn, st::spooled_events_through(max_id, limit)));
  SpoolBatch batch;
  // An error from step ends the load and discards the events gathered so far, unlike a bad row,
  // which is only skipped.
  while (TRY(stmt.step())) {
    // Read apart from the decode below, because the warning needs the id when decoding fails.
    const int64_t id = stmt.column_int64(0);
    // Set before the row is decoded so that unreadable rows count as well. This is the id of the
    // last row stepped over, so it is the highest only if the query returns ids in ascending
    // order.
    batch.last_id = id;
    ++batch.rows;
    // The lambda gives TRY a function of its own to return from; written straight in the loop, one
    // bad row would end the whole load.
    auto event = [&]() -> Result<SpooledEvent> {
      auto row = TRY(db::SpooledEventRow::decode(stmt));
      if (!base::utf8::is_valid(row.name)) return base::fail(base::ErrorKind::Parse, "name is not valid UTF-8");
      SpooledEvent e{.id = row.id, .name = std::move(row.name), .occurred_at = row.occurred_at, .props = std::nullopt};
      // Text that does not parse and JSON that is not an object are treated alike: [1] leaves
      // props unset and the event stays in the batch.
      if (auto props = base::json::parse_value(row.props); props && props->is_object()) {
        e.props = std::move(props->as_object());
      }
      return e;
    }();
    if (!event) {
      base::log::warn(kLogTarget, "spooled event {} unreadable: {}", id, event.error().message());
      continue;
    }
    batch.events.push_back(std::move(*event));
  }
  return batch;
}

}  // namespace pellum::track
