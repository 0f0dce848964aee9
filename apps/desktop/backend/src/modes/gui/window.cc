#include "modes/gui/window.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/log.h"
#include "entry.h"
#include "logger.h"
#include "modes/gui/app.h"
#include "modes/gui/app_commands.h"
#include "modes/gui/assets.h"
#include "modes/gui/commands.h"
#include "modes/gui/deep_link.h"
#include "modes/gui/first_paint.h"
#include "modes/gui/focus.h"
#include "modes/gui/services.h"
#include "modes/gui/setup.h"
#include "modes/gui/single_instance.h"
#include "pellum/flash/replicator.h"
#include "pellum/platform/platform.h"
#include "private_dir.h"

namespace kelva_lib::modes::gui {
namespace {

constexpr const char* kScheme = "kelva-app";
constexpr const char* kHandlerName = "kelva";

// ---- The main loop as an executor: jobs from any thread run on the main thread.

// While setup runs, the main loop turns only to serve the page's files (setup waits
// for the databases that way): jobs and the page's messages that arrive meanwhile are
// held, in their order, and run once setup has succeeded, as if they had come after it.
bool g_set_up = false;
std::vector<base::Job> g_held_until_set_up;

void when_set_up(base::Job job) {
  if (g_set_up) {
    job();
  } else {
    g_held_until_set_up.push_back(std::move(job));
  }
}

void setup_done() {
  g_set_up = true;
  for (auto& job : std::exchange(g_held_until_set_up, {})) job();
}

// The process's first thread, which initialises this and runs run_gui.
const std::thread::id g_window_thread = std::this_thread::get_id();

gboolean run_job(gpointer data) {
  (*static_cast<base::Job*>(data))();
  return G_SOURCE_REMOVE;
}
void free_job(gpointer data) { delete static_cast<base::Job*>(data); }

void on_main_thread(base::Job job) {
  run_on_window_thread([job = std::move(job)]() mutable { when_set_up(std::move(job)); });
}

// ---- The window.

struct Window {
  AppHandle* app = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool automation_view_given = false;
  // Jobs waiting for the first load of the page to finish (or fail); then none.
  std::vector<base::Job> after_load{};
  bool loaded = false;
};

// The one window; touched on the main thread only.
Window* g_window = nullptr;

// Delivers events to the page while the window lives.
class WindowEvents final : public EventSink {
 public:
  base::Result<void> emit(std::string_view event, std::string payload_json) override {
    on_main_thread([event = std::string(event), payload = std::move(payload_json)] {
      if (!g_window || !g_window->view) return;
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "name", g_variant_new_string(event.c_str()));
      g_variant_builder_add(&b, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      static constexpr char kBody[] = "if (window.__kelva) window.__kelva.emit(name, JSON.parse(payload));";
      webkit_web_view_call_async_javascript_function(g_window->view, kBody, -1, g_variant_builder_end(&b), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    });
    return {};
  }
  void focus_window() override {
    on_main_thread([] {
      if (g_window && g_window->window) gtk_window_present(GTK_WINDOW(g_window->window));
    });
  }
};

// Answers one script message; may be answered from any thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // `json` is the JSON text of the value (ok) or of the error. The page gets the JSON
  // text of {ok, value | error} as one string and parses it itself: a string crosses to
  // the web process as it is, where a value built here first would be read back
  // property by property to be copied over, milliseconds for a page of entries.
  void answer(bool ok, std::string_view json) { send(reply_text(ok, json)); }

  // Sends a text of reply_text(); main thread only. That text is ASCII, which WebKit
  // takes from these bytes as a one-byte string as it is: jsc_value_new_string would
  // first widen the whole text to UTF-16 in a buffer twice its size to learn that, a
  // pass over fresh memory for every answer (tens to hundreds of KB for a page of
  // entries).
  void send(std::string text) {
    auto* owner = new std::string(std::move(text));
    GBytes* bytes = g_bytes_new_with_free_func(
        owner->data(), owner->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owner);
    JSCValue* v = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

// The reply's text is built, and the answer's own buffer freed, on the thread that
// answers: the window's loop only hands the finished text to WebKit.
void answer_on_main(std::shared_ptr<PendingReply> p, bool ok, std::string json) {
  std::string text = reply_text(ok, json);
  json = {};
  if (g_main_context_is_owner(g_main_context_default())) {
    p->send(std::move(text));
    return;
  }
  on_main_thread([p = std::move(p), text = std::move(text)]() mutable { p->send(std::move(text)); });
}

// ---- The native context menu: {type:"menu", x, y, items:[{id,label}]} -> id or null.

struct MenuState {
  std::shared_ptr<PendingReply> reply;
  std::string chosen;  // empty: nothing chosen
  bool has_choice = false;
};

void popup_menu(const base::json::Value& msg, std::shared_ptr<PendingReply> reply) {
  const base::json::Value* items = msg.find("items");
  const base::json::Value* x = msg.find("x");
  const base::json::Value* y = msg.find("y");
  if (!items || !items->is_array() || !x || !x->is_number() || !y || !y->is_number() || !g_window) {
    reply->answer(true, "null");
    return;
  }
  GtkWidget* menu = gtk_menu_new();
  auto* state = new MenuState{.reply = std::move(reply), .chosen = {}, .has_choice = false};
  g_object_set_data_full(G_OBJECT(menu), "kelva-menu", state, [](gpointer p) {
    auto* s = static_cast<MenuState*>(p);
    if (s->reply) s->reply->answer(true, "null");
    delete s;
  });
  for (const auto& item : items->as_array()) {
    const base::json::Value* id = item.find("id");
    const base::json::Value* label = item.find("label");
    if (!id || !id->is_string() || !label || !label->is_string()) continue;
    GtkWidget* mi = gtk_menu_item_new_with_label(label->as_string().c_str());
    g_object_set_data_full(G_OBJECT(mi), "kelva-id", g_strdup(id->as_string().c_str()), g_free);
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer owner) {
                       auto* s = static_cast<MenuState*>(g_object_get_data(G_OBJECT(owner), "kelva-menu"));
                       s->chosen = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "kelva-id"));
                       s->has_choice = true;
                     }),
                     menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), mi);
  }
  g_signal_connect(menu, "selection-done", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     auto* s = static_cast<MenuState*>(g_object_get_data(G_OBJECT(shell), "kelva-menu"));
                     if (s->reply) {
                       std::string json = "null";
                       if (s->has_choice) {
                         json.clear();
                         base::json::append_string(json, s->chosen, base::json::Charset::kAscii);
                       }
                       s->reply->answer(true, json);
                       s->reply.reset();
                     }
                     gtk_widget_destroy(GTK_WIDGET(shell));
                   }),
                   nullptr);
  gtk_widget_show_all(menu);
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(g_window->view), nullptr);
  GdkRectangle rect{static_cast<int>(x->as_number()), static_cast<int>(y->as_number()), 1, 1};
  gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(GTK_WIDGET(g_window->view)), &rect,
                         GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
}

void handle_script_message(AppHandle* app, const base::Result<base::json::Value>& msg,
                           std::shared_ptr<PendingReply> pending) {
  if (!msg || !msg->is_object()) {
    pending->answer(false, "\"unreadable message\"");
    return;
  }
  const base::json::Value* type = msg->find("type");
  const std::string kind = type && type->is_string() ? type->as_string() : "";
  if (kind == "menu") {
    popup_menu(*msg, std::move(pending));
    return;
  }
#ifdef KELVA_TEST_HOOKS
  // The bridge alone with a reply of a given size, for benchmarks: a JSON string of
  // that many bytes (at most 64 MiB), answered at once.
  if (kind == "filler") {
    const base::json::Value* bytes = msg->find("bytes");
    const double asked = bytes && bytes->is_number() ? bytes->as_number() : 0;
    std::string filler(static_cast<size_t>(std::clamp(asked, 0.0, 64.0 * 1024 * 1024)) + 2, 'x');
    filler.front() = filler.back() = '"';
    pending->answer(true, filler);
    return;
  }
#endif
  const base::json::Value* command = msg->find("command");
  if (kind != "invoke" || !command || !command->is_string()) {
    pending->answer(false, "\"unreadable message\"");
    return;
  }
  const base::json::Value* args = msg->find("args");
  Call call{.name = command->as_string(),
            .args = args ? *args : base::json::Value(base::json::Value::Object{}),
            .reply = Reply(command->as_string(), page_reply(std::move(pending), answer_on_main))};
  dispatch(*app, commands(), std::move(call));
}

// A message of more than kReadOnWindowBytes is read on the runtime and handed back
// to this thread read; a smaller one, nearly every call, is read here at once. So no
// message's parse holds the window, and the commands go on from this thread as ever.
void take_script_message(AppHandle* app, std::string json, std::shared_ptr<PendingReply> pending) {
  if (json.size() <= kReadOnWindowBytes) {
    handle_script_message(app, base::json::parse<base::json::Value>(json), std::move(pending));
    return;
  }
  app->runtime().spawn_detached([app, json = std::move(json), pending = std::move(pending)]() mutable {
    auto msg = base::json::parse<base::json::Value>(json);
    json = {};
    on_main_thread([app, msg = std::move(msg), pending = std::move(pending)]() mutable {
      handle_script_message(app, msg, std::move(pending));
    });
  });
}

// The length of a JavaScript string (UTF-16 units); nothing when it cannot be read.
std::optional<size_t> js_length(JSCValue* string) {
  JSCValue* length = jsc_value_object_get_property(string, "length");
  std::optional<size_t> out;
  if (length && jsc_value_is_number(length)) out = static_cast<size_t>(jsc_value_to_double(length));
  if (length) g_object_unref(length);
  return out;
}

// The same length of UTF-8 text.
size_t utf16_length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    units += (b & 0xC0) != 0x80;  // a character's first byte
    units += b >= 0xF0;           // beyond U+FFFF: a surrogate pair
  }
  return units;
}

// The page's bridge posts each message as its JSON text, which crosses over as one
// string, its length known before it is copied out of the engine; a value posted as it
// is (drivers and benchmarks post objects) is written to JSON text here. A message over
// kMaxMessageChars is answered with its error, neither copied out nor read.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* app = static_cast<AppHandle*>(data);
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  const auto refuse = [&pending](size_t length) {
    std::string error;
    base::json::append_string(error, oversized_message_error(length), base::json::Charset::kAscii);
    pending->answer(false, error);
  };
  const bool text_message = jsc_value_is_string(value);
  if (const auto length = text_message ? js_length(value) : std::nullopt; length && *length > kMaxMessageChars) {
    refuse(*length);
    return TRUE;
  }
  char* text = text_message ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string json = text ? text : "";
  g_free(text);
  if (!text_message && json.size() > kMaxMessageChars) {
    if (const size_t length = utf16_length(json); length > kMaxMessageChars) {
      refuse(length);
      return TRUE;
    }
  }
  when_set_up([app, json = std::move(json), pending = std::move(pending)]() mutable {
    take_script_message(app, std::move(json), std::move(pending));
  });
  return TRUE;
}

// ---- Serving the embedded UI.

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The page has begun: it asks for the databases once its script has run.
  if (!g_set_up) expedite_database_open();
  const std::string prefix = std::string(kAppOrigin) + "/";
  if (!g_str_has_prefix(uri, prefix.c_str())) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an app address");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const Asset* asset = resolve_asset(webkit_uri_scheme_request_get_path(request));
  auto body = base::Result<std::string>(std::unexpected(base::Error(base::ErrorKind::NotFound, "no UI")));
  if (asset) {
    auto ready = take_prepared(*asset);
    body = ready ? std::move(*ready) : decompress(*asset);
  }
  if (!body) {
    GError* e = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s", body.error().message().c_str());
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto* owner = new std::string(std::move(*body));
  const gsize size = owner->size();
  GBytes* owned =
      g_bytes_new_with_free_func(owner->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owner);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(owned);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  const std::string mime(asset->mime_type);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  // These headers replace the response's; without its Content-Type a stylesheet served
  // with nosniff has no type and is dropped.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(owned);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
  if (!new_window && type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  switch (navigation_outcome(uri ? uri : "", new_window, clicked)) {
    case NavigationOutcome::Show: return FALSE;
    case NavigationOutcome::OpenInBrowser:
      if (auto opened = static_cast<AppHandle*>(data)->open_url(uri); !opened) {
        base::log::warn("kelva_lib::modes::gui", "open link in the browser: {}", opened.error().chain());
      }
      break;
    case NavigationOutcome::Refuse: break;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_window_focus(AppHandle& app) {
  if (const auto& check = app.services().check_for_update_if_due) check(app);
  auto pool = app.state().get<pellum::db::PellumPool>();
  if (!pool) panic("state() called before manage() for PellumPool");
  app.runtime().spawn_detached([&app, pool = *pool] {
    pellum::flash::replicator::CardSyncSessions sessions;
    catch_up_on_focus(pool, sessions, [&app, pool] { spawn_gui_sync(app, pool); });
  });
}

#ifdef KELVA_TEST_HOOKS
bool automation_requested(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--automation") return true;
  }
  return false;
}

// With KELVA_TEST_PAINT_MARK set to a CSS selector, the first paint of a matching
// element is printed on standard output (start-up timing).
void watch_first_paint(WebKitUserContentManager* content) {
  const char* mark = std::getenv("KELVA_TEST_PAINT_MARK");
  if (mark && *mark) report_first_paint(content, mark);
}

// The driver's session attaches to the main view.
WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
  if (!g_window) return nullptr;
  return g_window->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "kelva");
  webkit_application_info_set_version(info, 0, 2, 9);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}
#endif

void build_window(AppHandle& app, const WindowConfig& config, const std::filesystem::path& data_dir, bool automation) {
  const std::string data = (data_dir / "webview" / "data").native();
  const std::string cache = (data_dir / "webview" / "cache").native();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#ifdef KELVA_TEST_HOOKS
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandlerName, nullptr);
#ifdef KELVA_TEST_HOOKS
  if (automation) {
    // Under a test driver, every event the page receives is also kept in
    // window.__kelvaEvents for the driver to read.
    static constexpr char kRecorder[] = R"((() => {
  const events = [];
  let inner;
  Object.defineProperty(window, '__kelvaEvents', { value: events });
  Object.defineProperty(window, '__kelva', {
    get() { return inner; },
    set(hub) {
      inner = Object.freeze({ emit(name, payload) { events.push({ name, payload }); return hub.emit(name, payload); } });
    },
  });
})();)";
    WebKitUserScript* script = webkit_user_script_new(kRecorder, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  watch_first_paint(content);
#endif
  g_signal_connect(content, "script-message-with-reply-received::kelva", G_CALLBACK(on_script_message), &app);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &app);
  // The UI offers its own menu through the bridge; WebKit's default one stays closed.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // The driver ends a session by closing the view.
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) {
                     if (g_window && g_window->window) gtk_widget_destroy(g_window->window);
                   }),
                   nullptr);

  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED || !g_window || g_window->loaded) return;
                     g_window->loaded = true;
                     for (auto& job : std::exchange(g_window->after_load, {})) job();
                   }),
                   nullptr);

  // The page starts loading before the window around it is made: the load starts the
  // web process, the start's longest wait, and nothing of the load needs the window.
  g_window = new Window{.app = &app, .window = nullptr, .view = view, .automation_view_given = false};
  const std::string start = std::string(kAppOrigin) + "/";
  webkit_web_view_load_uri(view, start.c_str());

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
  gtk_window_set_resizable(GTK_WINDOW(window), config.resizable);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     if (g_window) {
                       g_window->window = nullptr;
                       g_window->view = nullptr;
                     }
                     gtk_main_quit();
                   }),
                   nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer handle) -> gboolean {
                     on_window_focus(*static_cast<AppHandle*>(handle));
                     return FALSE;
                   }),
                   &app);
  g_window->window = window;
}

}  // namespace

NavigationOutcome navigation_outcome(std::string_view uri, bool new_window, bool link_clicked) {
  if (!new_window && uri.starts_with(kAppOrigin) && uri.substr(kAppOrigin.size()).starts_with('/')) {
    return NavigationOutcome::Show;
  }
  const auto colon = uri.find(':');
  if (!link_clicked || colon == std::string_view::npos) return NavigationOutcome::Refuse;
  // Schemes are case-insensitive; WebKit hands them over lower-cased, but nothing here relies on it.
  std::string scheme(uri.substr(0, colon));
  for (char& c : scheme) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  const bool web = (scheme == "http" || scheme == "https") && uri.substr(colon + 1).starts_with("//");
  return web ? NavigationOutcome::OpenInBrowser : NavigationOutcome::Refuse;
}

void run_on_window_thread(base::Job job) {
  auto* data = new base::Job(std::move(job));
  if (std::this_thread::get_id() == g_window_thread) {
    g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, run_job, data, free_job);
    return;
  }
  // Not g_main_context_invoke_full: on another thread it runs the job there itself
  // whenever it can take the context, which it can while the window's thread turns no
  // loop.
  GSource* idle = g_idle_source_new();
  g_source_set_priority(idle, G_PRIORITY_DEFAULT);
  g_source_set_callback(idle, run_job, data, free_job);
  g_source_attach(idle, g_main_context_default());
  g_source_unref(idle);
}

std::string oversized_message_error(size_t length) {
  return fmt::format("a call of {} characters is more than the {} one call may carry", length, kMaxMessageChars);
}

std::string reply_text(bool ok, std::string_view json) {
  static constexpr std::string_view kOk = R"({"ok":true,"value":)";
  static constexpr std::string_view kError = R"({"ok":false,"error":)";
  std::string out;
  out.reserve(kError.size() + json.size() + 1);
  out += ok ? kOk : kError;
  out += json;
  out += '}';
  return out;
}

bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename();
    const std::string_view number = std::string_view(name).substr(std::min(name.size(), sizeof "renderD" - 1));
    if (!name.starts_with("renderD") || number.empty() ||
        !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    if (::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

WindowConfig window_config(std::string_view app_config_json) {
  using base::json::Value;
  WindowConfig c;
  const auto doc = base::json::parse<Value>(app_config_json);
  const Value* app = doc && doc->is_object() ? doc->find("app") : nullptr;
  const Value* windows = app && app->is_object() ? app->find("windows") : nullptr;
  if (!windows || !windows->is_array() || windows->as_array().empty() || !windows->as_array()[0].is_object()) return c;
  const Value& w = windows->as_array()[0];
  auto text = [&](const char* key, std::string& out) {
    if (const Value* v = w.find(key); v && v->is_string()) out = v->as_string();
  };
  // An integer only (a fraction or an exponent is not one).
  auto number = [&](const char* key, int& out) {
    const Value* v = w.find(key);
    if (v && v->kind() == Value::Kind::kUInt) out = static_cast<int>(v->as_uint());
    if (v && v->kind() == Value::Kind::kInt) out = static_cast<int>(v->as_int());
  };
  text("title", c.title);
  number("width", c.width);
  number("height", c.height);
  number("minWidth", c.min_width);
  number("minHeight", c.min_height);
  if (const Value* v = w.find("resizable"); v && v->is_bool()) c.resizable = v->as_bool();
  return c;
}

base::Result<void> run_gui() {
  const std::vector<std::string>& args = process_args();
  bool automation = false;
#ifdef KELVA_TEST_HOOKS
  automation = automation_requested(args);
#endif
  // Where no GPU can be opened, WebKit's GL is Mesa's software rasteriser, and Skia,
  // painting the page through it, first compiles a shader program for each kind of
  // drawing: close to a second of CPU before the home screen's first paint, which came
  // about a quarter of a second later for it. There Skia paints on the CPU instead (the
  // layers are still composited), unless the user set the variable. Set before any
  // thread of ours starts: setenv races getenv on another thread.
  if (!has_gpu_render_node("/dev/dri")) g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  pellum::platform::Platform& platform = pellum::platform::system_platform();
  const std::filesystem::path dir = data_dir();

  // A later start hands its arguments to the running instance and ends.
  std::shared_ptr<SingleInstance> instance;
  const auto runtime_dir = platform.runtime_dir();
  const auto socket = runtime_dir ? *runtime_dir / "com.quenbrook.kelva.sock" : dir / "com.quenbrook.kelva.sock";
  // Without a runtime directory the socket goes in the data directory: one that is a
  // link or another user's is refused before anything is made in it.
  if (socket.parent_path() == dir) {
    if (auto own = create_private_dir(dir); !own) panic(fmt::format("error while setting up the GUI: {}", own.error()));
  }
  if (auto acquired = SingleInstance::acquire(socket, args)) {
    if (!acquired->primary) return {};
    instance = std::move(acquired->primary);
  } else if (is_unsafe_instance_place(acquired.error())) {
    std::fprintf(stderr, "kelva did not start: %s\n", acquired.error().message().c_str());
    exit_process(1);
  } else if (is_hand_off_failure(acquired.error())) {
    // Another instance owns the data: this start ends rather than open it a second time.
    std::fprintf(stderr, "kelva is already running and did not take this start's arguments: %s\n",
                 acquired.error().message().c_str());
    exit_process(1);
  } else {
    std::fprintf(stderr, "single instance: %s\n", acquired.error().message().c_str());
  }

  SetupOptions options;
  options.data_dir = dir;
  options.version = app_version();
  options.init_logger = [] { (void)logger::init_logger("gui"); };
  options.databases_opened = [] { g_main_context_wakeup(g_main_context_default()); };
  // With no display to connect to, the GUI fails before it touches the data directory.
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    return base::fail(base::ErrorKind::Other, "cannot open the display");
  }
  // The databases open while the display and the runtime start.
  auto started = begin_setup(options);
  if (!started) panic(fmt::format("error while setting up the GUI: {}", started.error()));

  start_preparing_assets();
  if (!gtk_init_check(nullptr, nullptr)) return base::fail(base::ErrorKind::Other, "cannot open the display");
  auto runtime = TRY(base::Runtime::open());
  auto* app = new AppHandle(*runtime, default_services());
  if (const auto& manage = app->services().manage_startup_state) manage(*app);
  // The updater releases the socket before it restarts the process.
  if (instance) app->state().manage(instance);
  app->set_event_sink(std::make_shared<WindowEvents>());

  options.after_page_load = [](std::function<void()> job) {
    if (!g_window || g_window->loaded) {
      job();
      return;
    }
    g_window->after_load.push_back(std::move(job));
  };
  options.wait_for_databases = [](const std::function<bool()>& opened) {
    while (!opened()) g_main_context_iteration(g_main_context_default(), TRUE);
  };
  options.listen_for_deep_links = [&instance, app] {
    if (!instance) return;
    instance->listen([app](std::vector<std::string> later_args) {
      on_main_thread([app, later_args = std::move(later_args)] { on_second_instance(*app, later_args); });
    });
  };
  // The window is built, and its web process starts, while setup runs; the page's
  // files are served while setup waits for the databases, its commands and every job
  // of this thread are held until setup has succeeded, and the window is shown only
  // then.
  build_window(*app, window_config(app_config()), dir, automation);
  if (auto r = setup(*app, options, std::move(*started)); !r)
    panic(fmt::format("error while setting up the GUI: {}", r.error()));
  gtk_widget_show_all(g_window->window);
  setup_done();
  gtk_main();
  exit_process(0);
}

}  // namespace kelva_lib::modes::gui
