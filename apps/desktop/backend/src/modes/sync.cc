#include "modes/sync.h"

#include "base/log.h"
#include "base/runtime.h"
#include "logger.h"

namespace kelva_lib::modes::sync {
namespace {

constexpr std::string_view kTarget = "kelva_lib::modes::sync";

}  // namespace

// Both modes start the logger first (a failure is ignored: the mode then runs without
// a log) and build their runtime; the sync passes themselves are not built yet.
int sync_agent_main() {
  (void)logger::init_logger("sync-agent");
  auto rt = base::Runtime::open();
  if (!rt) {
    base::log::error(kTarget, "sync agent runtime: {}", rt.error());
    return 1;
  }
  base::log::error(kTarget, "mode {} is not built yet", "sync-agent");
  return 1;
}

int sync_once_main() {
  (void)logger::init_logger("sync-once");
  auto rt = base::Runtime::open();
  if (!rt) {
    base::log::error(kTarget, "sync once runtime: {}", rt.error());
    return 1;
  }
  base::log::error(kTarget, "mode {} is not built yet", "sync-once");
  return 1;
}

}  // namespace kelva_lib::modes::sync
