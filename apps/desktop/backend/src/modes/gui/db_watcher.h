// The database watcher: the background agent and the single pass stamp
// `agent_synced_at` after each pass; the GUI reads the stamp every 2 seconds and emits
// the UI event db_changed when it changed, so the UI refetches what they wrote.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"
#include "modes/gui/app.h"
#include "pellum/db/pool.h"

namespace kelva_lib::modes::gui {

// What the watcher remembers between reads.
class AgentStampWatch {
 public:
  // One successful read (absent counts as a value). The first read is only
  // remembered; after it, true when the value differs from the remembered one.
  bool observe(const std::optional<std::string>& value);

 private:
  std::optional<std::optional<std::string>> remembered_;
};

// One read: a failure logs "db watcher: {}" and keeps what was remembered; a change
// logs "db_changed (agent synced at {})" and emits db_changed with null. True when
// it emitted.
bool watch_agent_stamp_once(AppHandle& app, const pellum::db::PellumPool& pool, AgentStampWatch& watch);

// Starts the watcher on a plain thread that reads at once and then every 2 seconds
// of the app clock, for the life of the process; after a change it also refreshes the
// search's structures (the pass may have changed the dictionary). Panics with "failed to spawn
// thread" when the thread cannot be started.
void start_db_watcher(AppHandle& app, pellum::db::PellumPool pool);

}  // namespace kelva_lib::modes::gui
