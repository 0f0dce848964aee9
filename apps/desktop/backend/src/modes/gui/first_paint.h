// The first paint of a page element, reported on standard output: a user script
// waits until `selector` matches, then for two animation frames and for the engine's
// first contentful paint, and the UI process prints the line
//   "painted {selector} origin {O} fcp {F} seen {S} framed {R} document {D} ready {C}
//    loaded {L}"
// O is the page's time origin (its navigation's start) in milliseconds since the Unix
// epoch; the rest are the page's own times in milliseconds since then: F the engine's
// first contentful paint, S when the element was first in the document, R the second
// animation frame after that, D the document's response end, C DOMContentLoaded's end,
// L the load event's end (-1: not yet). Used by the test build's start-up timing and
// by its benchmark's floor window, so both measure the same moment.
#pragma once

#include <string_view>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace kelva_lib::modes::gui {

// Adds the script and its message handler to the views of `content`.
void report_first_paint(WebKitUserContentManager* content, std::string_view selector);

}  // namespace kelva_lib::modes::gui
