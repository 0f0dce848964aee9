// The sync modes: the background agent (--sync-agent) and one pass (--sync-once).
// Each returns the process exit code.
#pragma once

namespace kelva_lib::modes::sync {

int sync_agent_main();
int sync_once_main();

}  // namespace kelva_lib::modes::sync
