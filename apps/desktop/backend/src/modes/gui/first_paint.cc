#include "modes/gui/first_paint.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "base/json_writer.h"

namespace kelva_lib::modes::gui {
namespace {

constexpr char kHandler[] = "kelvaPainted";

std::string script(std::string_view selector) {
  std::string sel;
  base::json::append_string(sel, selector);
  return "(() => {\n"
         "  const selector = " +
         sel +
         ";\n"
         "  const ms = (t) => Math.round(t ?? 0);\n"
         "  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {\n"
         "    const n = performance.getEntriesByType('navigation')[0];\n"
         "    window.webkit.messageHandlers." +
         std::string(kHandler) +
         ".postMessage(\n"
         "      `${selector} page ${ms(performance.now())} (document ${ms(n?.responseEnd)}, loaded "
         "${ms(n?.loadEventEnd)})`);\n"
         "  }));\n"
         "  const seen = () => document.querySelector(selector) !== null;\n"
         "  if (seen()) { report(); return; }\n"
         "  const observer = new MutationObserver(() => {\n"
         "    if (!seen()) return;\n"
         "    observer.disconnect();\n"
         "    report();\n"
         "  });\n"
         "  observer.observe(document, { childList: true, subtree: true, attributes: true });\n"
         "})();";
}

}  // namespace

void report_first_paint(WebKitUserContentManager* content, std::string_view selector) {
  const std::string source = script(selector);
  WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, s);
  webkit_user_script_unref(s);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);
  g_signal_connect(content, "script-message-received::kelvaPainted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::printf("painted %s\n", text ? text : "");
                     std::fflush(stdout);
                     g_free(text);
                   }),
                   nullptr);
}

}  // namespace kelva_lib::modes::gui
