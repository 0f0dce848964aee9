// The first paint of a page element, reported to the UI process: a user script that
// waits until `selector` matches, then for two animation frames (the first frame that
// shows the element has then been drawn), and posts to the script message handler
// `handler` the selector followed by the page's own times in milliseconds since its
// navigation began: "{selector} page {paint} (document {response end}, loaded {load
// event end})". Used by the test build's start-up timing and by its benchmark's floor
// window, so both measure the same moment.
#pragma once

#include <string>
#include <string_view>

#include "base/json_writer.h"

namespace kelva_lib::modes::gui {

inline std::string first_paint_script(std::string_view selector, std::string_view handler) {
  std::string sel;
  base::json::append_string(sel, selector);
  std::string name;
  base::json::append_string(name, handler);
  return "(() => {\n"
         "  const selector = " + sel + ";\n"
         "  const ms = (t) => Math.round(t ?? 0);\n"
         "  const report = () => requestAnimationFrame(() => requestAnimationFrame(() => {\n"
         "    const n = performance.getEntriesByType('navigation')[0];\n"
         "    window.webkit.messageHandlers[" + name + "].postMessage(\n"
         "      `${selector} page ${ms(performance.now())} (document ${ms(n?.responseEnd)}, loaded ${ms(n?.loadEventEnd)})`);\n"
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

}  // namespace kelva_lib::modes::gui
