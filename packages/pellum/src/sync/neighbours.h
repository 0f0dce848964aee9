// Account services the sync code calls: usage-event recording, the upload context and
// the local sign-out. Kept here, small, until the account package provides them.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "pellum/db/pool.h"

namespace base {
class Executor;
}

namespace pellum::sync::neighbours {

// Appends one usage event to the spool (props written with sorted members); a failure
// is logged as "track {}: {}" under pellum::track and the event dropped.
void track(const db::PellumPool& pool, std::string_view name, const base::json::Value::Object& props);

// {install_id, os, schema_version, version?}: never fails.
base::json::Value::Object event_context(const db::PellumPool& pool);

// Deletes the stored account after starting the revocation of its session on
// `executor` (outcome discarded); nothing stored: success.
base::Result<void> clear_local_session(const db::PellumPool& pool, base::Executor& executor);

}  // namespace pellum::sync::neighbours
