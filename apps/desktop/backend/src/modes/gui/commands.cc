#include "modes/gui/commands.h"

namespace kelva_lib::modes::gui {
namespace {

CommandTable build() {
  CommandTable t;
  register_app_commands(t);
  register_review_commands(t);
  return t;
}

}  // namespace

const CommandTable& commands() {
  static const CommandTable table = build();
  return table;
}

}  // namespace kelva_lib::modes::gui
