// Install registration: at every GUI start the API learns that this installation
// exists and which version it runs. Fire-and-forget: the GUI setup spawns
// register_install detached; nothing is stored from the answer and the outcome is one
// log line (target kelva_lib::modes::gui::setup): debug "install registered", or the
// warning "install registration: {chain}". A 401 only logs; it signs nobody out.
#pragma once

#include <string>

#include "pellum/db/pool.h"

namespace pellum::install {

inline constexpr const char kLogTarget[] = "kelva_lib::modes::gui::setup";

// POST /installs with the install id (created on first use), this OS, "desktop" and
// `version` (empty when the configuration has none); with the stored account's token
// when one is stored. Blocks for the request.
void register_install(const db::PellumPool& pool, const std::string& version);

}  // namespace pellum::install
