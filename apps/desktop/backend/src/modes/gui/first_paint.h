// The first paint of a page element, reported on standard output: a user script
// waits until `selector` matches, then for two animation frames (the first frame that
// shows the element has then been drawn), and the UI process prints the line
// "painted {selector} page {paint} (document {response end}, loaded {load event end})"
// with the page's own times in milliseconds since its navigation began. Used by the
// test build's start-up timing and by its benchmark's floor window, so both measure
// the same moment.
#pragma once

#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace kelva_lib::modes::gui {

// Adds the script and its message handler to the views of `content`.
void report_first_paint(WebKitUserContentManager* content, std::string_view selector);

}  // namespace kelva_lib::modes::gui
