/*
 * Finds the body for a command call by its exact name, runs it and turns the outcome into the
 * call's answer. The catalogue position is the key that ties the parts together: route() yields
 * it, and the table keeps one body slot for each position. A call then runs on the calling thread
 * or moves into a runtime task, and both ways go through run_body, which handles results, errors
 * and exceptions. Binding has to be finished before calls arrive, since tasks keep pointers into
 * the table and no lock guards it.
 */
#include "modes/gui/dispatch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

#include "base/json_writer.h"
#include "entry.h"

namespace kelva_lib::modes::gui {
namespace {

// Carries no data; its presence on an error is the message. unlogged() attaches it and run_body
// looks for it.
struct Unlogged {};

// Entries may stand in any order, as lookup uses its own sorted index, but names must be unique
// and within the length limits below. RouteIndex keeps positions and the total in uint8_t, so
// there is room for 255 entries.
constexpr std::array kCatalogue = {
    CatalogueEntry{"log", Runs::Task},
    CatalogueEntry{"open_devtools", Runs::Inline},
    CatalogueEntry{"open_browser", Runs::Inline},
    CatalogueEntry{"get_update_status", Runs::Inline},
    CatalogueEntry{"install_update", Runs::Task},
    CatalogueEntry{"sync_flashcards", Runs::Task},
    CatalogueEntry{"get_install_id", Runs::Task},
    CatalogueEntry{"start_browser_login", Runs::Inline},
    // This system's own command: the pending login's page, for the user to open by hand
    // when no browser could be opened.
    CatalogueEntry{"get_browser_login_url", Runs::Inline},
    CatalogueEntry{"submit_login_code", Runs::Task},
    CatalogueEntry{"get_account", Runs::Task},
    CatalogueEntry{"logout", Runs::Task},
    CatalogueEntry{"fetch_and_update_account", Runs::Task},
    CatalogueEntry{"update_account", Runs::Task},
    CatalogueEntry{"get_settings", Runs::Task},
    CatalogueEntry{"set_setting", Runs::Task},
    CatalogueEntry{"get_onboarding", Runs::Task},
    CatalogueEntry{"dismiss_onboarding", Runs::Task},
    CatalogueEntry{"acknowledge_onboarding_complete", Runs::Task},
    CatalogueEntry{"list_dictionaries", Runs::Task},
    CatalogueEntry{"get_dictionary", Runs::Task},
    CatalogueEntry{"enable_dictionary", Runs::Task},
    CatalogueEntry{"disable_dictionary", Runs::Task},
    CatalogueEntry{"get_dictionary_sync_status", Runs::Task},
    CatalogueEntry{"sync_dictionaries", Runs::Task},
    CatalogueEntry{"paginate_entries", Runs::Task},
    CatalogueEntry{"create_card", Runs::Task},
    CatalogueEntry{"show_card", Runs::Task},
    CatalogueEntry{"update_card", Runs::Task},
    CatalogueEntry{"set_card_sentence", Runs::Task},
    CatalogueEntry{"count_cards", Runs::Task},
    CatalogueEntry{"paginate_cards", Runs::Task},
    CatalogueEntry{"set_card_status", Runs::Task},
    CatalogueEntry{"set_cards_status", Runs::Task},
    CatalogueEntry{"delete_card", Runs::Task},
    CatalogueEntry{"delete_cards", Runs::Task},
    CatalogueEntry{"delete_card_by_entry_id", Runs::Task},
    CatalogueEntry{"start_review_session", Runs::Task},
    CatalogueEntry{"update_review_session", Runs::Task},
    CatalogueEntry{"get_local_review_session", Runs::Task},
    CatalogueEntry{"heartbeat_review_session", Runs::Task},
    CatalogueEntry{"get_review_session", Runs::Task},
    CatalogueEntry{"list_cards_for_review", Runs::Task},
    CatalogueEntry{"grade_card", Runs::Task},
    CatalogueEntry{"get_review_stats", Runs::Task},
    CatalogueEntry{"get_review_calendar", Runs::Task},
    CatalogueEntry{"create_feedback_report", Runs::Task},
};

// The lengths of `log` and `acknowledge_onboarding_complete`, the shortest and longest names. A
// new name outside them needs these changed, or route() refuses it and bind() panics.
constexpr size_t kMinName = 3;
constexpr size_t kMaxName = 31;

// Catalogue indices ordered by (length, bytes), so route() looks only at names of the
// called length.
struct RouteIndex {
  std::array<uint8_t, kCatalogue.size()> order{};
  // Places 0 to 32, so that first[n + 1] can still be read for the longest name, n = 31.
  std::array<uint8_t, kMaxName + 2> first{};  // first[n]..first[n+1]: names of length n

  RouteIndex() {
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint8_t>(i);
    std::sort(order.begin(), order.end(), [](uint8_t a, uint8_t b) {
      const auto& x = kCatalogue[a].name;
      const auto& y = kCatalogue[b].name;
      return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    size_t k = 0;
    // first[n] ends up as the number of names shorter than n. No name is shorter than 3 and `log`
    // alone has 3, so first[3] is 0 and first[4] is 1, and a call of length 3 looks at one name. k
    // never has to go back because the order is by length.
    for (size_t n = 0; n <= kMaxName + 1; ++n) {
      while (k < order.size() && kCatalogue[order[k]].name.size() < n) ++k;
      first[n] = static_cast<uint8_t>(k);
    }
  }
};

const RouteIndex& route_index() {
  // Built on first use; C++ initialises a local static once even when several threads arrive
  // together.
  static const RouteIndex index;
  return index;
}

void answer_failure(Reply& reply, const base::Error& e) { reply.fail(e.message()); }

// Runs a body and answers its outcome, writing the error line the conventions ask for.
void run_body(AppHandle& app, const Body& body, std::string_view command, Call& call) {
  // Null when the call carried no argument object. Otherwise it points into `call`, which must
  // stay alive until the body returns.
  const base::json::Value* args = call.args ? &*call.args : nullptr;
  Invocation inv(app, command, args);
  base::Result<Answer> r;
  try {
    r = body(inv);
  } catch (...) {
    // Inline or task, a throwing body is answered and logged as the runtime logs a
    // task that threw; nothing escapes into the window's loop or the worker.
    const base::Error e = base::detail::task_panicked(std::current_exception());
    std::string_view what = e.message();
    // Drops the 15 characters of "task panicked: ", as the answer has its own opening: "task
    // panicked: boom" from get_account becomes "command get_account panicked: boom". The min keeps
    // a shorter message from being cut past its end, which would be undefined.
    what.remove_prefix(std::min(what.size(), std::string_view("task panicked: ").size()));
    call.reply.fail(fmt::format("command {} panicked: {}", command, what));
    return;
  }
  if (r) {
    call.reply.ok(std::move(*r));
    return;
  }
  // The mark silences the log line alone; the failure is answered either way.
  if (!r.error().find<Unlogged>()) base::log::error(kGuiTarget, "error:{} {}", command, r.error().message());
  answer_failure(call.reply, r.error());
}

}  // namespace

Reply& Reply::operator=(Reply&& o) noexcept {
  if (this != &o) {
    if (fn_) fail(fmt::format("command {} ended without an answer", command_));
    command_ = std::move(o.command_);
    fn_ = std::move(o.fn_);
    o.fn_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (fn_) fail(fmt::format("command {} ended without an answer", command_));
}

void Reply::ok(std::string json) {
  if (!fn_) return;
  // Emptied before the callback runs, so an ok() or fail() made from inside it finds the call
  // answered and does nothing.
  auto fn = std::move(fn_);
  fn_ = nullptr;
  fn(true, std::move(json));
}

void Reply::fail(std::string_view text) {
  if (!fn_) return;
  std::string json;
  base::json::append_string(json, text, base::json::Charset::kAscii);
  auto fn = std::move(fn_);
  fn_ = nullptr;
  fn(false, std::move(json));
}

base::Error unlogged(base::Error e) { return std::move(e).with_payload(Unlogged{}); }

base::Result<pellum::db::PellumPool> Invocation::db_pool() const {
  auto pool = app_.state().get<pellum::db::PellumPool>();
  if (!pool) return base::fail(not_managed("dbPool"));
  return *pool;
}

base::Result<base::json::Value> Invocation::value_arg(std::string_view key) const {
  const base::json::Value* v = TRY(input(pellum::models::required_arg(command_, key, args_)));
  // Returns a copy, so the caller's value does not depend on the call's arguments staying alive.
  return *v;
}

void CommandLines::request() const {
  if (logs_debug()) base::log::write(base::log::Level::Debug, kGuiTarget, fmt::format("request:{}", command_));
}

void CommandLines::response() const {
  if (logs_debug()) base::log::write(base::log::Level::Debug, kGuiTarget, fmt::format("response:{}", command_));
}

// Does not test the level itself; the request and response templates do so before they format the
// summary.
void CommandLines::line(std::string_view kind, std::string_view summary) const {
  // The summary quotes the call's arguments: escaped and cut like any logged value.
  base::log::write(base::log::Level::Debug, kGuiTarget,
                   fmt::format("{}{} {}", kind, command_, base::log::value(summary)));
}

base::Error Invocation::not_managed(std::string_view key) const {
  return unlogged(base::Error::make(
      base::ErrorKind::InvalidArgument,
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command_));
}

std::span<const CatalogueEntry> command_catalogue() { return kCatalogue; }

// One empty slot for each entry. An empty function marks a command as unbound, and body() then
// gives nullptr.
CommandTable::CommandTable() : bodies_(kCatalogue.size()) {}

void CommandTable::bind(std::string_view name, Body body) {
  auto index = route(name);
  if (!index) panic(fmt::format("command {} is not in the catalogue", name));
  if (bodies_[*index]) panic(fmt::format("command {} is bound twice", name));
  bodies_[*index] = std::move(body);
}

std::optional<size_t> CommandTable::route(std::string_view name) {
  const size_t n = name.size();
  // Must come before the index is read: it keeps n and n + 1 inside `first`.
  if (n < kMinName || n > kMaxName) return std::nullopt;
  const RouteIndex& ri = route_index();
  for (size_t k = ri.first[n]; k < ri.first[n + 1]; ++k) {
    const size_t i = ri.order[k];
    // Names in this range all have length n, so comparing n bytes is a full comparison.
    if (std::memcmp(kCatalogue[i].name.data(), name.data(), n) == 0) return i;
  }
  return std::nullopt;
}

const Body* CommandTable::body(size_t index) const {
  if (index >= bodies_.size() || !bodies_[index]) return nullptr;
  // Stays valid for the table's life, because the vector gets its size in the constructor and
  // bind() only assigns to slots.
  return &bodies_[index];
}

bool handle_invoke(AppHandle& app, const CommandTable& table, Call& call) {
  const auto index = CommandTable::route(call.name);
  if (!index) return false;
  const Body* body = table.body(*index);
  if (!body) return false;
  // The catalogue's own name is passed on: it views a string literal, so it remains valid in a
  // task, whereas call.name moves away with the call.
  const CatalogueEntry& entry = kCatalogue[*index];
  if (entry.runs == Runs::Inline) {
    run_body(app, *body, entry.name, call);
    return true;
  }
  // The task owns the call; the table outlives every task (it lives with the process).
  app.runtime().spawn_detached(
      [&app, body, name = entry.name, call = std::move(call)]() mutable { run_body(app, *body, name, call); });
  return true;
}

void dispatch(AppHandle& app, const CommandTable& table, Call call) {
  if (handle_invoke(app, table, call)) return;
  // The call is moved from only when handle_invoke returns true, so its name and reply can still
  // be used here.
  call.reply.fail(fmt::format("Command {} not found", call.name));
}

}  // namespace kelva_lib::modes::gui
