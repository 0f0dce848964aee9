// The application's command table: every screen's command file binds its bodies here.
#pragma once

#include "modes/gui/dispatch.h"

namespace kelva_lib::modes::gui {

// The table of every command the application has, bound once at start-up.
const CommandTable& commands();

// One function per command file; register_commands calls each of them.
void register_app_commands(CommandTable& table);
void register_review_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_account_commands(CommandTable& table);
void register_login_commands(CommandTable& table);

}  // namespace kelva_lib::modes::gui
