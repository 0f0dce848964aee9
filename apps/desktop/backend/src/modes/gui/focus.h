// What the GUI does when its main window gains focus, as far as review sessions go:
// the open session is exchanged with the server for today's local date, and the
// GUI's card sync is started when the server says one is due.
#pragma once

#include <functional>

#include "base/time.h"
#include "pellum/db/pool.h"
#include "pellum/srs/session.h"

namespace kelva_lib::modes::gui {

// Starts the GUI's card-sync task detached (the shell's run_gui_sync).
using StartGuiSync = std::function<void()>;

// Runs the exchange for the local calendar date of `now` and starts the card sync when
// it is due. The view is not used; an error is logged as a warning
// "catch up on focus: {:?}" (target kelva_lib::modes::gui). Meant to run as a detached
// task; returns nothing and shows nothing.
void catch_up_on_focus(const pellum::db::PellumPool& pool, pellum::srs::session::SessionSync& sync,
                       const StartGuiSync& run_gui_sync, base::Timestamp now = base::Timestamp::now_system());

}  // namespace kelva_lib::modes::gui
