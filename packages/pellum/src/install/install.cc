/*
 * Reports this install to the server with its id, system, platform and version, adding the
 * account's token if there is one. Failures end in a warning and never reach the caller.
 */
#include "pellum/install/install.h"

#include <optional>
#include <string_view>

#include "base/log.h"
#include "base/uuid.h"
#include "pellum/db/operations.h"
#include "vantrel/api/endpoints.h"

namespace pellum::install {

void register_install(const db::PellumPool& pool, const std::string& version) {
  // The lambda gives TRY a function to return from, so all steps share one error path.
  auto sent = [&]() -> base::Result<void> {
    auto account = TRY(db::load_account(pool));
    auto id_text = TRY(db::get_or_create_install_id(pool));
    auto id = TRY(base::Uuid::parse(id_text));
    vantrel::records::InstallParamsInstall params{.id = id,
                                                  .os = vantrel::records::this_install_os(),
                                                  .platform = vantrel::records::InstallPlatform::desktop,
                                                  .version = version};
    std::optional<std::string_view> token;
    // The token is a view into `account`, which must outlive the request.
    if (account) token = account->token;
    TRY(vantrel::api::create_install(token, params));
    return {};
  }();
  if (sent) {
    base::log::debug(kLogTarget, "install registered");
  } else {
    base::log::warn(kLogTarget, "install registration: {}", sent.error().chain());
  }
}

}  // namespace pellum::install
