// Helpers of the application commands that the shell uses too.
#pragma once

#include <string_view>

#include "modes/gui/app.h"

namespace kelva_lib::modes::gui {

// A path open_browser may append to the site's base URL: empty, or starting with one
// "/" (not "//", which would name another host) and holding no control characters.
bool is_site_path(std::string_view path);

// Starts the GUI's card sync as a detached task (every call one more task).
void spawn_gui_sync(AppHandle& app, pellum::db::PellumPool pool);

}  // namespace kelva_lib::modes::gui
