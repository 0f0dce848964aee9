/*
 * Hands the review session exchange to sync_review_session and lets its result alone decide
 * whether card sync starts.
 */
#include "modes/gui/focus.h"

#include "base/log.h"
#include "pellum/srs/session_exchange.h"

namespace kelva_lib::modes::gui {

void catch_up_on_focus(const pellum::db::PellumPool& pool, pellum::srs::session::SessionSync& sync,
                       const StartGuiSync& run_gui_sync, base::Timestamp now) {
  auto result = pellum::srs::session::sync_review_session(pool, sync, base::local_date(now), now);
  if (!result) {
    base::log::warn("kelva_lib::modes::gui", "catch up on focus: {}", result.error().debug());
    return;
  }
  // Calling an empty std::function throws, so a missing callback is skipped.
  if (result->sync_due && run_gui_sync) run_gui_sync();
}

}  // namespace kelva_lib::modes::gui
