// The browser login's commands and the login's view of the application.
#pragma once

#include "modes/gui/app.h"
#include "modes/gui/dispatch.h"
#include "pellum/auth/login.h"

namespace kelva_lib::modes::gui {

// What the login needs of the application: its opener, events, executor, pool and
// the GUI card sync. The handle's pointees live as long as `app`.
pellum::auth::AppHandle login_app(AppHandle& app);

// start_browser_login, get_browser_login_url and submit_login_code.
void register_login_commands(CommandTable& table);

}  // namespace kelva_lib::modes::gui
