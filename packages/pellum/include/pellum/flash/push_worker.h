// The card push: local card changes to the server. Cards deleted on this device are
// deleted there and then removed here; every other unsynced card is sent whole and
// marked synced with the server's updated_at. Log target: pellum::flash::push_worker.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "pellum/db/pool.h"

namespace pellum::flash::push_worker {

inline constexpr const char kLogTarget[] = "pellum::flash::push_worker";

// Pushes the stored account's unsynced cards: every DELETE first (404 counts as done),
// then one PUT per other card. A card whose request or local write fails is logged and
// stays unsynced for the next run; only the failure to load the cards is returned.
base::Result<void> push_cards(const db::PellumPool& pool, std::string_view token);

// DELETE of the card row by id on a pooled connection; success also when no row had it.
base::Result<void> hard_delete_card(const db::PellumPool& pool, const std::string& id);

}  // namespace pellum::flash::push_worker
