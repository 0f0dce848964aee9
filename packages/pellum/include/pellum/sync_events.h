// The sync progress events sit beside the folders, not in sync/, because the card and
// dictionary workers below the sync pass emit them.
// The progress events of a sync pass and the sink that receives them.
//
// The card half, the dictionary half, provisioning and the artifact download hand
// their progress to a sink chosen by whoever runs them: --sync-once logs each event,
// the agent drops them, the GUI turns them into UI events and its dictionary status.
// A sink is called on the pass's own thread, must return promptly and must not fail;
// the pass never looks at what it did.
//
//   pellum::sync::SyncEventSink sink = [](pellum::sync::SyncEvent e) { ... };
//   sink(pellum::sync::DictStarted{"eng", pellum::sync::SyncType::Checkpoint});
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

namespace pellum::sync {

// The `lang` of every event of a provisioning.
inline constexpr const char kAllLanguages[] = "all";

// Checkpoint: one language brought up to date from the modification feed (`lang` is
// its code). Snapshot: an artifact provisioning, replacing the whole dictionary
// (`lang` is "all").
enum class SyncType { Checkpoint, Snapshot };

struct CardsStarted {};
// Cards were pushed and pulled and the card cursor was stored.
struct CardsPulled {};
// The card and settings phases are over, whatever their outcome.
struct CardsCompleted {};
struct DictStarted {
  std::string lang;
  SyncType sync_type = SyncType::Checkpoint;
};
// Download progress in MiB (1,048,576 bytes): whole MiB received, the size rounded up.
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
// Provisioning gave way to another process holding the provisioning lease.
struct DictDeferred {
  std::string lang;
};
// The artifact's stream stands still (`stalled`: it sent nothing for 5 s, or dropped
// and is being resumed) or moves again. This system's own event, so the GUI can say
// "Reconnecting…" while a download waits; only on a change.
struct DictStalled {
  std::string lang;
  bool stalled = true;
};
// `error` is the failure's chain text (base::Error::chain()).
struct DictFailed {
  std::string lang;
  SyncType sync_type = SyncType::Checkpoint;
  std::string error;
};

using SyncEvent = std::variant<CardsStarted, CardsPulled, CardsCompleted, DictStarted, DictProgress, DictInstalling,
                               DictCompleted, DictDeferred, DictStalled, DictFailed>;

// Takes each event by value; owns it from then on.
using SyncEventSink = std::function<void(SyncEvent)>;

// A sink that drops every event without looking at it.
SyncEventSink discard_sync_events();

// The event's debug text: the variant name, then its fields in declaration order as
// "{ name: value, … }" — DictProgress { lang: "all", sync_type: Snapshot, count: 0,
// total_count: 1 }. Texts are quoted with ", \, tab, CR, LF and NUL escaped as \", \\,
// \t, \r, \n and \0, and other control, format and unassigned characters as \u{hex};
// so one event always gives one line.
std::string debug_text(const SyncEvent& event);
// A text as debug_text quotes it, quotes included.
std::string debug_quoted(std::string_view text);

}  // namespace pellum::sync
