// The dictionary, card and feedback commands, and the lookup's hooks into the usage
// events and the onboarding milestones.
#pragma once

#include "modes/gui/dispatch.h"
#include "pellum/dict/lookup.h"

namespace kelva_lib::modes::gui {

// Usage events on the spool and the first-lookup milestone, for the pool's database.
pellum::dict::LookupHooks lookup_hooks(const pellum::db::PellumPool& pool);

void register_dictionary_commands(CommandTable& table);
void register_card_commands(CommandTable& table);

}  // namespace kelva_lib::modes::gui
