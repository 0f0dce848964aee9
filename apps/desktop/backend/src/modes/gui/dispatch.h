// The native end of the UI's command channel: every command call from the web view
// goes through handle_invoke, which routes it by exact name to the command's body.
//
// A command is one entry of the fixed catalogue (name, inline or task) with a body
// bound to it. Each screen's command file binds its bodies in one function, called
// from register_commands (commands.cc):
//
//   void register_card_commands(CommandTable& t) {
//     t.bind("show_card", show_card);
//   }
//
//   base::Result<Answer> show_card(Invocation& inv) {
//     auto pool = TRY(inv.db_pool());                    // inputs first: managed state,
//     auto id = TRY(inv.arg<base::Uuid>("cardId"));      // then data, in declared order
//     inv.request("{}", id.to_string());                 // "request:show_card <id>"
//     auto view = TRY(load_card_view(pool, id));         // failure: "error:show_card …"
//     inv.response("{}", view.id);                       // "response:show_card <id>"
//     return answer(view);
//   }
//
// The body's failure answer is the error's outermost message. A failure of the
// inputs (bad or missing argument, state not managed) is answered without any log
// line; every other failure also writes "error:{command} {text}" at error level,
// unless it is marked unlogged(). Inline bodies run on the thread that delivered the
// call (the window's loop) and must not block; task bodies run on the runtime's
// worker pool, one task per call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/error.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "pellum/models/ui_args.h"
#include "pellum/models/ui_results.h"

namespace kelva_lib::modes::gui {

inline constexpr std::string_view kGuiTarget = "kelva_lib::modes::gui";

class AppHandle;

// A command's success answer: the JSON text of its result, written as ASCII
// (base::json::Charset::kAscii), as the window hands it to the page.
using Answer = std::string;

// The JSON text of a command result (a record, a list, an optional, a text, …).
template <typename T>
Answer answer(const T& value) {
  return pellum::models::answer_json(value, base::json::Charset::kAscii);
}
// The answer of a command without a result.
inline Answer answer_null() { return "null"; }

// The one answer of a call. ok() takes JSON text; fail() takes the error text, sent
// as a JSON string written as ASCII. A Reply dropped without an answer (a body that threw) answers
// the failure "command {} ended without an answer", so no UI promise waits forever.
class Reply {
 public:
  // Receives (ok, JSON text). Called at most once, on whichever thread answers; a
  // window's reply hops to its own loop itself.
  using Fn = std::move_only_function<void(bool ok, std::string json)>;

  Reply() = default;
  Reply(std::string command, Fn fn) : command_(std::move(command)), fn_(std::move(fn)) {}
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&& o) noexcept;
  ~Reply();

  void ok(std::string json);
  void fail(std::string_view text);
  bool answered() const { return !fn_; }

 private:
  std::string command_;
  Fn fn_;
};

// One command call as the window delivers it.
struct Call {
  std::string name;
  // The argument object; nullopt when the call carried a raw bytes payload.
  std::optional<base::json::Value> args;
  Reply reply;
};

// Marks an error as one whose failure answer writes no "error:" line.
base::Error unlogged(base::Error e);

// The "request:" and "response:" lines of one command, at debug level under the GUI
// target. Invocation writes them for its body; work a body hands its call to may write
// them itself under the command's name.
class CommandLines {
 public:
  explicit CommandLines(std::string_view command) : command_(command) {}

  std::string_view command() const { return command_; }

  // Whether request and response lines would be written; build costly summaries only then.
  static bool logs_debug() { return base::log::enabled(base::log::Level::Debug, kGuiTarget); }
  // "request:{command}", or "request:{command} {summary}" at debug level.
  void request() const;
  template <typename... A>
  void request(fmt::format_string<A...> f, A&&... a) const {
    if (logs_debug()) line("request:", fmt::format(f, std::forward<A>(a)...));
  }
  // "response:{command}" at debug level.
  void response() const;
  // "response:{command} {summary}" at debug level.
  template <typename... A>
  void response(fmt::format_string<A...> f, A&&... a) const {
    if (logs_debug()) line("response:", fmt::format(f, std::forward<A>(a)...));
  }

 protected:
  std::string_view command_;

 private:
  void line(std::string_view kind, std::string_view summary) const;
};

// What a body sees of its call: its managed state, its arguments, its log lines.
class Invocation : public CommandLines {
 public:
  Invocation(AppHandle& app, std::string_view command, const base::json::Value* args)
      : CommandLines(command), app_(app), args_(args) {}

  // `appHandle` and `window`: always available.
  AppHandle& app() const { return app_; }

  // `dbPool`: the shared pool, or "state not managed for field `dbPool` …".
  base::Result<pellum::db::PellumPool> db_pool() const;
  // Any managed state by type, under its key (`pending`).
  template <typename T>
  base::Result<std::shared_ptr<T>> state(std::string_view key) const;

  // A required data argument read as T; absent: "command {} missing required key {}";
  // JSON null is a wrong type, not a missing key.
  template <typename T>
  base::Result<T> arg(std::string_view key) const {
    return input(pellum::models::take_arg<T>(command_, key, args_));
  }
  // An optional data argument: absent and null give none.
  template <typename T>
  base::Result<std::optional<T>> optional_arg(std::string_view key) const {
    return input(pellum::models::take_optional_arg<T>(command_, key, args_));
  }
  // The raw value under `key` (`log`'s `data`), null included; absent fails.
  base::Result<base::json::Value> value_arg(std::string_view key) const;

 private:
  template <typename T>
  static base::Result<T> input(base::Result<T> r) {
    if (!r) return base::fail(unlogged(std::move(r).error()));
    return r;
  }
  base::Error not_managed(std::string_view key) const;

  AppHandle& app_;
  const base::json::Value* args_;
};

using Body = std::function<base::Result<Answer>(Invocation&)>;

enum class Runs { Inline, Task };

// The catalogue of command names and how each runs.
struct CatalogueEntry {
  std::string_view name;
  Runs runs;
};
std::span<const CatalogueEntry> command_catalogue();

// The bodies bound to catalogue names.
class CommandTable {
 public:
  CommandTable();
  // Binds `body` to a catalogue command. A name outside the catalogue, or bound twice,
  // is a programming error (panics), so a typo cannot leave a command unreachable.
  void bind(std::string_view name, Body body);
  // The catalogue index of `name`, routed byte for byte (no trimming, no case folding);
  // nullopt when the name is not in the catalogue.
  static std::optional<size_t> route(std::string_view name);
  const Body* body(size_t index) const;

 private:
  std::vector<Body> bodies_;
};

// Routes one call. True: the call has been taken (answered before return for inline
// commands, later from a task for task commands). False: the name is no bound command
// and the call is untouched.
bool handle_invoke(AppHandle& app, const CommandTable& table, Call& call);

// handle_invoke, answering an unhandled call with "Command {} not found".
void dispatch(AppHandle& app, const CommandTable& table, Call call);

}  // namespace kelva_lib::modes::gui

#include "modes/gui/app.h"

namespace kelva_lib::modes::gui {

template <typename T>
base::Result<std::shared_ptr<T>> Invocation::state(std::string_view key) const {
  auto s = app_.state().get<T>();
  if (!s) return base::fail(not_managed(key));
  return s;
}

}  // namespace kelva_lib::modes::gui
