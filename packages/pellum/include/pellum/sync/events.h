// The progress events of a sync pass and the sink its caller hands in. The pass calls
// the sink on its own task, once per event, and never looks at what the sink did: the
// sync-once mode logs the events, the agent drops them, the GUI turns them into UI
// events and its dictionary-sync status.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace pellum::sync {

// Checkpoint: the feed replay of one language; Snapshot: an artifact provisioning.
enum class SyncType { Checkpoint, Snapshot };

// The card half of a pass begins / cards were pushed and pulled and the card cursor
// stored / the card half finished its card and settings phases.
struct CardsStarted {};
struct CardsPulled {};
struct CardsCompleted {};
// `lang` is a language code for checkpoint events and "all" for a provisioning.
struct DictStarted {
  std::string lang;
  SyncType sync_type = SyncType::Checkpoint;
};
// Download progress in MiB: whole MiB received (rounded down) of the total (rounded up).
struct DictProgress {
  std::string lang;
  SyncType sync_type = SyncType::Snapshot;
  int64_t count = 0;
  int64_t total_count = 0;
};
struct DictInstalling {
  std::string lang;
};
struct DictCompleted {
  std::string lang;
  SyncType sync_type = SyncType::Checkpoint;
};
// Another process holds the provisioning lease.
struct DictDeferred {
  std::string lang;
};
// `error` is the failure's whole chain, outermost first, joined by ": ".
struct DictFailed {
  std::string lang;
  SyncType sync_type = SyncType::Checkpoint;
  std::string error;
};

using SyncEvent = std::variant<CardsStarted, CardsPulled, CardsCompleted, DictStarted, DictProgress, DictInstalling,
                               DictCompleted, DictDeferred, DictFailed>;

// Takes each event by value; must return promptly, must not fail, and may be called
// from any thread of the runtime. An empty sink drops every event.
using SyncEventSink = std::function<void(SyncEvent)>;


// Provisioning's events name every language at once.
inline constexpr const char kAllLanguages[] = "all";

}  // namespace pellum::sync
