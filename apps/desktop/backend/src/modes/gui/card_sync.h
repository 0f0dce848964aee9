// The GUI's card sync: the card half of a sync pass (the card phase, the settings sync,
// the event upload) bracketed by the UI events "cards_sync_started" and
// "cards_sync_completed" (payload "{}"). Started detached by sync_flashcards, by the
// review session's sync-due check and by the logins (spawn_gui_sync); nothing keeps two
// from running side by side. It writes no log line of its own.
#pragma once

#include "modes/gui/app.h"
#include "pellum/db/pool.h"
#include "pellum/sync/pass.h"
#include "pellum/sync_events.h"

namespace kelva_lib::modes::gui {

inline constexpr std::string_view kSyncEventsTarget = "kelva_lib::modes::gui::sync_events";

// The card half's sink: CardsStarted and CardsCompleted become their UI events,
// CardsPulled is dropped, and a dictionary event is the warning "dictionary progress on
// the cards sync channel: {:?}". An event that cannot be emitted is dropped silently.
void forward_sync_event(AppHandle& app, pellum::sync::SyncEvent event);

// Runs the card half to its end on the calling thread; never fails.
void run_gui_sync(AppHandle& app, const pellum::db::PellumPool& pool, const pellum::sync::SyncPhases& phases);

}  // namespace kelva_lib::modes::gui
