/*
 * Gathers the commands of the GUI's groups into one table, which `commands()` builds on its first
 * call and then shares by const reference.
 */
#include "modes/gui/commands.h"

#include "modes/gui/card_commands.h"

namespace kelva_lib::modes::gui {
namespace {

CommandTable build() {
  CommandTable t;
  register_app_commands(t);
  register_review_commands(t);
  register_dictionary_commands(t);
  register_card_commands(t);
  register_settings_commands(t);
  register_account_commands(t);
  register_login_commands(t);
  return t;
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable table = build();
  return table;
}

}  // namespace kelva_lib::modes::gui
