// What the transport reads of the test seams; fixed values in builds without them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "vantrel/api/transport.h"

namespace vantrel::api::detail {

// The real wait for a nominal duration (scaled in the test build).
Duration real_wait(Duration nominal);
std::optional<std::string> ca_file();
std::vector<std::string> connect_to(Route route);
// Redirects to plain http are followed only in the test build.
bool allow_http_redirects();
void set_prefer_ipv4_route(bool value);

}  // namespace vantrel::api::detail
