// The GUI mode: one GTK window hosting a WebKit view of the embedded web UI.
//
// The UI is served from the custom scheme kelva-app at the one origin
// kelva-app://localhost (registered as secure, so the page is a secure context), with
// a persistent website-data store under the data directory (local storage survives a
// restart). The page reaches the native side only through the script-message handler
// "kelva" (each message answered with {ok, value} or {ok, error}); events reach it by
// calling window.__kelva.emit with the event name and the payload as arguments. The
// view cannot navigate off the app origin or open windows; a link to a web page opens
// in the system's browser (navigation_outcome). Every GTK and WebKit call
// runs on the main thread; answers and events from other threads hop onto it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/runtime.h"

namespace kelva_lib::modes::gui {

inline constexpr std::string_view kAppOrigin = "kelva-app://localhost";

// What the view does with a navigation it is asked for. Only the app origin is shown,
// and only in place. A link the user clicked, in place or as a new window, whose
// address is http or https opens in the system's browser through the platform's
// opener; every other navigation and window (scripts, redirects, other schemes) is
// refused.
enum class NavigationOutcome { Show, OpenInBrowser, Refuse };
NavigationOutcome navigation_outcome(std::string_view uri, bool new_window, bool link_clicked);

// The window of the embedded application configuration (`app` / `windows` / 0).
struct WindowConfig {
  std::string title = "kelva";
  int width = 736;
  int height = 624;
  int min_width = 700;
  int min_height = 500;
  bool resizable = true;
};
WindowConfig window_config(std::string_view app_config_json);

// The most one message of the page may carry, in characters (UTF-16 units, the
// length of its JSON text in the page): a call, its arguments and all. The largest calls
// the UI makes carry card ids, 39 characters each: the review session's queue (every
// due card) and set_cards_status or delete_cards over a selection. This holds more
// than 400,000, eight times the 50,000 due cards of the review benchmark. A longer
// message is answered with oversized_message_error, unread.
inline constexpr size_t kMaxMessageChars = size_t{16} << 20;
// "a call of {length} characters is more than the 16777216 one call may carry".
std::string oversized_message_error(size_t length);
// Messages up to this size are read on the window's thread (well under a millisecond),
// larger ones on the runtime, so that none holds the window while it is read.
inline constexpr size_t kReadOnWindowBytes = size_t{64} << 10;

// The text the page receives for a command's answer: the JSON text of {ok: true, value}
// or {ok: false, error}, where `json` is the JSON text of the value or of the error,
// written as ASCII (base::json::Charset::kAscii, as answer() and Reply write it): every
// character beyond ASCII is a \u escape, so WebKit keeps the text as one byte a
// character, where one character of Japanese would make the whole answer two bytes a
// character in every copy across to the page. The page parses the same value either way.
std::string reply_text(bool ok, std::string_view json);

// The function a page call's Reply holds. `pending` answers the page, and WebKit's
// objects in it may be released on the window's thread only; `answer(pending, ok,
// json)` takes it across to that thread with the answer. The function hands its
// reference on and keeps none, so the worker that answered, which drops the Reply
// after the window's thread may have sent the answer, never drops the last one.
template <typename Pending, typename Answer>
auto page_reply(std::shared_ptr<Pending> pending, Answer answer) {
  return [pending = std::move(pending), answer = std::move(answer)](bool ok, std::string json) mutable {
    answer(std::move(pending), ok, std::move(json));
  };
}

// Whether `dri_dir` (the system's /dev/dri) holds a GPU render node ("renderD" and its
// number) that this process may open for reading and writing. Without one, GL runs
// on Mesa's software rasteriser, and WebKit paints the page on the CPU.
bool has_gpu_render_node(const std::filesystem::path& dri_dir);

// Runs `job` on the window's thread (the process's first, which turns GLib's default
// main context): at once when called there, otherwise at that context's next turn. A
// job from another thread never runs on that thread, also while the window's thread
// turns no loop (during setup, before the main loop).
void run_on_window_thread(base::Job job);

// The GUI mode. Returns only when the window cannot be built (the error) or when a
// later start handed its arguments to the running instance (success). Otherwise the
// event loop ends the process with exit code 0 when the window closes; a failing
// setup stops it with a panic carrying the error.
base::Result<void> run_gui();

}  // namespace kelva_lib::modes::gui
