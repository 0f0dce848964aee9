#include "modes/gui/services.h"

#include <gio/gio.h>

#include "base/json_reader.h"

namespace kelva_lib::modes::gui {
namespace {

// The system's default handler for the URL's scheme, started without waiting for it.
base::Result<void> open_with_default_handler(std::string_view url) {
  GError* error = nullptr;
  const std::string u(url);
  if (g_app_info_launch_default_for_uri(u.c_str(), nullptr, &error)) return {};
  std::string message = error ? error->message : "unknown error";
  const int code = error ? error->code : 0;
  const std::string domain = error ? g_quark_to_string(error->domain) : "";
  if (error) g_error_free(error);
  auto quoted = [](const std::string& t) { return base::json::describe_string(t).substr(7); };
  return base::fail(base::ErrorKind::Io,
                    "LaunchDefault(\n    Error {{\n        domain: {},\n        code: {},\n        message: {},\n    }},\n)",
                    quoted(domain), code, quoted(message));
}

}  // namespace

GuiServices default_services() {
  GuiServices s;
  s.open_url = open_with_default_handler;
  return s;
}

}  // namespace kelva_lib::modes::gui
