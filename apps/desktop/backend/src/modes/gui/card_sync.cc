/*
 * Runs the card half of a sync and passes each event it reports through `forward_sync_event`,
 * which turns it into a UI event, a warning or nothing.
 */
#include "modes/gui/card_sync.h"

#include <type_traits>
#include <variant>

#include "base/log.h"

namespace kelva_lib::modes::gui {

namespace ps = pellum::sync;

void forward_sync_event(AppHandle& app, ps::SyncEvent event) {
  std::visit(
      [&](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // The last branch takes whatever the others do not name, so a new kind of event is logged
        // as a warning until it gets its own branch.
        if constexpr (std::is_same_v<T, ps::CardsStarted>) {
          (void)app.emit("cards_sync_started", "{}");
        } else if constexpr (std::is_same_v<T, ps::CardsCompleted>) {
          (void)app.emit("cards_sync_completed", "{}");
        } else if constexpr (!std::is_same_v<T, ps::CardsPulled>) {
          base::log::warn(kSyncEventsTarget, "dictionary progress on the cards sync channel: {}",
                          ps::debug_text(event));
        }
      },
      event);
}

void run_gui_sync(AppHandle& app, const pellum::db::PellumPool& pool, const ps::SyncPhases& phases) {
  (void)ps::sync_user_data(
      pool, app.runtime(), [&app](ps::SyncEvent e) { forward_sync_event(app, std::move(e)); }, phases);
}

}  // namespace kelva_lib::modes::gui
