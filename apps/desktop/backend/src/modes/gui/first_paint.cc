/*
 * Injects a JavaScript probe into the pages of a WebKit content manager and prints the one text it
 * posts back. Data runs one way: the page gathers its times, formats them and posts them to the
 * handler named by kHandler, and the signal callback writes them out. Nothing is kept on the C++
 * side, so the selector lives on only inside the script text.
 */
#include "modes/gui/first_paint.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "base/json_writer.h"

namespace kelva_lib::modes::gui {
namespace {

// Names the handler in both the script and its registration; the signal detail in
// report_first_paint spells it out again, so change them together.
constexpr char kHandler[] = "kelvaPainted";

// Looks for the element once, then after each DOM change, so one that is already there is not
// missed. `ms` rounds to a tenth: 12.34 gives round(123.4) / 10 = 12.3. `done` turns the 0 of an
// event that has not ended into undefined, which `ms` prints as -1.
std::string script(std::string_view selector) {
  std::string sel;
  // The JSON form is also a JavaScript string literal, so quotes in a selector such as
  // a[href="/x"] do not end it early.
  base::json::append_string(sel, selector);
  return "(() => {\n"
         "  const selector = " +
         sel +
         ";\n"
         "  const ms = (t) => (t === undefined || t === null ? -1 : Math.round(t * 10) / 10);\n"
         "  let seen;\n"
         "  const fcp = () => performance.getEntriesByName('first-contentful-paint')[0]?.startTime;\n"
         "  const send = (framed) => {\n"
         "    const n = performance.getEntriesByType('navigation')[0];\n"
         "    const done = (t) => (t > 0 ? t : undefined);\n"
         "    window.webkit.messageHandlers." +
         std::string(kHandler) +
         ".postMessage(\n"
         "      `${selector} origin ${performance.timeOrigin.toFixed(1)} fcp ${ms(fcp())} seen ${ms(seen)} framed "
         "${ms(framed)} document ${ms(n?.responseEnd)} ready ${ms(done(n?.domContentLoadedEventEnd))} loaded "
         "${ms(done(n?.loadEventEnd))}`);\n"
         "  };\n"
         "  // The engine queues its paint entry after the frame is drawn: wait for it.\n"
         "  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {\n"
         "    const framed = performance.now();\n"
         "    if (fcp() !== undefined || !PerformanceObserver.supportedEntryTypes?.includes('paint')) {\n"
         "      send(framed);\n"
         "      return;\n"
         "    }\n"
         "    const o = new PerformanceObserver(() => {\n"
         "      if (fcp() === undefined) return;\n"
         "      o.disconnect();\n"
         "      send(framed);\n"
         "    });\n"
         "    o.observe({ type: 'paint', buffered: true });\n"
         "  }));\n"
         "  const found = () => {\n"
         "    if (document.querySelector(selector) === null) return false;\n"
         "    seen = performance.now();\n"
         "    return true;\n"
         "  };\n"
         "  if (found()) { report(); return; }\n"
         "  const observer = new MutationObserver(() => {\n"
         "    if (!found()) return;\n"
         "    observer.disconnect();\n"
         "    report();\n"
         "  });\n"
         "  observer.observe(document, { childList: true, subtree: true, attributes: true });\n"
         "})();";
}

}  // namespace

// Call it before the page loads, since the script runs only at a document's start, and once per
// content manager: a second call adds another script and another callback.
void report_first_paint(WebKitUserContentManager* content, std::string_view selector) {
  const std::string source = script(selector);
  // Only the top frame runs the script, so an iframe with a matching element reports nothing. The
  // two null lists leave the page addresses unrestricted.
  WebKitUserScript* s = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, s);
  // The manager holds its own reference by now, so this drops only the local one.
  webkit_user_script_unref(s);
  webkit_user_content_manager_register_script_message_handler(content, kHandler);
  g_signal_connect(content, "script-message-received::kelvaPainted",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
                     // The returned string belongs to the caller, hence the g_free below.
                     char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                     std::printf("painted %s\n", text ? text : "");
                     // Output to a pipe is buffered in blocks; without the flush a waiting reader
                     // would not get the line yet.
                     std::fflush(stdout);
                     g_free(text);
                   }),
                   nullptr);
}

}  // namespace kelva_lib::modes::gui
