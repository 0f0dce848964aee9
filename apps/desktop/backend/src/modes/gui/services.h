// The GUI's services as this build provides them: the real opener, sync, account and
// updater work wired into GuiServices.
#pragma once

#include "base/error.h"
#include "modes/gui/app.h"

namespace kelva_lib::modes::gui {

GuiServices default_services();

// The error the real opener answers when GIO finds no handler for an address
// (G_IO_ERROR_NOT_SUPPORTED), in the form the commands answer with.
base::Error refused_by_gio();

}  // namespace kelva_lib::modes::gui
