// The GUI's services as this build provides them: the real opener, sync, account and
// updater work wired into GuiServices.
#pragma once

#include "modes/gui/app.h"

namespace kelva_lib::modes::gui {

GuiServices default_services();

}  // namespace kelva_lib::modes::gui
