#include "modes/sync.h"

#include "base/log.h"
#include "logger.h"

namespace kelva_lib::modes::sync {
namespace {

constexpr std::string_view kTarget = "kelva_lib::modes::sync";

}  // namespace

// Both modes start the logger first (a failure is ignored: the mode runs without a
// log); their sync passes are not built yet.
int sync_agent_main() {
  (void)logger::init_logger("sync-agent");
  base::log::error(kTarget, "mode {} is not built yet", "sync-agent");
  return 1;
}

int sync_once_main() {
  (void)logger::init_logger("sync-once");
  base::log::error(kTarget, "mode {} is not built yet", "sync-once");
  return 1;
}

}  // namespace kelva_lib::modes::sync
