// The progress events of a sync pass and the sink the caller of a pass chooses: the
// sync-once mode logs them, the agent drops them, the GUI turns them into UI events and
// its dictionary-sync status. Sinks are called on the task that runs the pass, must
// return promptly and must not fail.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>

namespace pellum::sync {

// Checkpoint: the feed replay of one language; Snapshot: an artifact provisioning.
enum class SyncType { Checkpoint, Snapshot };

struct CardsStarted {};
struct CardsPulled {};
struct CardsCompleted {};
struct DictStarted {
  std::string lang;
  SyncType sync_type;
};
// Artifact download progress in MiB: whole MiB received, and the size rounded up.
struct DictProgress {
  std::string lang;
  SyncType sync_type;
  int64_t count;
  int64_t total_count;
};
struct DictInstalling {
  std::string lang;
};
struct DictCompleted {
  std::string lang;
  SyncType sync_type;
};
struct DictDeferred {
  std::string lang;
};
// `error` is the failure's chain text (outermost first, joined by ": ").
struct DictFailed {
  std::string lang;
  SyncType sync_type;
  std::string error;
};

using SyncEvent = std::variant<CardsStarted, CardsPulled, CardsCompleted, DictStarted, DictProgress, DictInstalling,
                               DictCompleted, DictDeferred, DictFailed>;

// An empty sink drops every event; the code that emits checks first, so no event is
// even built for it.
using SyncEventSink = std::function<void(SyncEvent)>;

// Provisioning's events name every language at once.
inline constexpr const char kAllLanguages[] = "all";

}  // namespace pellum::sync
