/*
 * A detached thread polls the agent's stamp in the settings and, when it changed, emits db_changed
 * and then refreshes the search structures. Each pass goes through watch_agent_stamp_once, which
 * asks AgentStampWatch whether the value differs from the last good read. The watch lives on that
 * thread's stack, so it needs no lock.
 */
#include "modes/gui/db_watcher.h"

#include <chrono>
#include <system_error>

#include "base/json_reader.h"
#include "base/log.h"
#include "base/thread.h"
#include "entry.h"
#include "pellum/db/operations.h"
#include "pellum/dict/search_builds.h"

namespace kelva_lib::modes::gui {
namespace {

constexpr std::string_view kSetupTarget = "kelva_lib::modes::gui::setup";
constexpr auto kWatchPeriod = std::chrono::seconds(2);

std::string debug_optional_text(const std::optional<std::string>& v) {
  // Cuts the first seven characters of the description so that the quoted value is left: b gives
  // Some("b").
  return v ? fmt::format("Some({})", base::json::describe_string(*v).substr(7)) : "None";
}

}  // namespace

bool AgentStampWatch::observe(const std::optional<std::string>& value) {
  // The outer optional is empty only before the first read; a remembered absence is a filled outer
  // with an empty inner, so nullopt followed by "t1" is a change.
  if (!remembered_) {
    remembered_ = value;
    return false;
  }
  if (*remembered_ == value) return false;
  remembered_ = value;
  return true;
}

bool watch_agent_stamp_once(AppHandle& app, const pellum::db::PellumPool& pool, AgentStampWatch& watch) {
  auto value = pellum::db::get_setting(pool, pellum::db::kAgentSyncedAtKey);
  if (!value) {
    base::log::warn(kSetupTarget, "db watcher: {}", value.error());
    return false;
  }
  if (!watch.observe(*value)) return false;
  base::log::debug(kSetupTarget, "db_changed (agent synced at {})", debug_optional_text(*value));
  (void)app.emit("db_changed", "null");
  return true;
}

void start_db_watcher(AppHandle& app, pellum::db::PellumPool pool) {
  try {
    // The thread is never joined and holds app by reference, so app must outlive it.
    base::Thread("db-watcher", [&app, pool = std::move(pool)] {
      AgentStampWatch watch;
      base::Clock& clock = base::app_clock();
      while (true) {
        // A pass of another process may have fed or installed the dictionary.
        if (watch_agent_stamp_once(app, pool, watch)) pellum::dict::refresh_search_structures(pool);
        clock.sleep_for(kWatchPeriod);
      }
    }).detach();
  } catch (const std::system_error&) {
    panic("failed to spawn thread");
  }
}

}  // namespace kelva_lib::modes::gui
