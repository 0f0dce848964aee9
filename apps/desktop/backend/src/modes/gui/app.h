// The GUI application handle: what commands, setup and the window's callbacks share.
// It owns the managed state (looked up by type), reaches the task runtime, emits UI
// events to the window and opens URLs with the system's default handler. It is
// created once per GUI process and outlives every call; all of it is thread-safe.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>

#include "base/error.h"
#include "base/mutex.h"
#include "base/runtime.h"
#include "pellum/db/pool.h"
#include "pellum/models/ui_results.h"

namespace kelva_lib::modes::gui {

// State objects owned for the life of the process and found by type. Each type is
// managed at most once and never replaced.
class ManagedState {
 public:
  // False (and `value` dropped) when a T is managed already.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    base::MutexLock lock(mu_);
    return slots_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  // nullptr until a T is managed.
  template <typename T>
  std::shared_ptr<T> get() const {
    base::MutexLock lock(mu_);
    auto it = slots_.find(std::type_index(typeid(T)));
    if (it == slots_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable base::Mutex mu_;
  std::map<std::type_index, std::shared_ptr<void>> slots_ GUARDED_BY(mu_);
};

// Where UI events go: the window, or a recorder in tests. `payload_json` is JSON text.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual base::Result<void> emit(std::string_view event, std::string payload_json) = 0;
  // Asks for the focus of the main window; no window, nothing.
  virtual void focus_window() {}
};

class AppHandle;
struct Link;

// The work of neighbouring subsystems that commands and the shell start. The shell
// fills in every member at start-up (default_services()); a test sets those its path
// uses. run_gui_sync and handle_auth_callback are called without a check; the
// callers of the others skip an empty one.
struct GuiServices {
  // Manages the state that exists before any window or command (the pending login,
  // the updater).
  std::function<void(AppHandle& app)> manage_startup_state;
  // Asks the system to open a URL with its default handler, without waiting for it.
  std::function<base::Result<void>(std::string_view url)> open_url;
  // The GUI's card sync (card phase, settings push, event upload) bracketed by the
  // cards_sync_started / cards_sync_completed events. Runs to its end on the calling
  // thread; callers spawn it detached.
  std::function<void(AppHandle& app, pellum::db::PellumPool pool)> run_gui_sync;
  // The updater's phase for the UI (never fails).
  std::function<pellum::models::UpdateStatus(AppHandle& app)> update_status;
  // Installs the ready update and restarts the process; returns only an error.
  std::function<base::Result<void>(AppHandle& app)> install_pending_update;
  // The browser login's callback link (host "auth"), with its `code` and `state`.
  std::function<void(AppHandle& app, const Link& link)> handle_auth_callback;

  // Setup's background work and registrations (each failure is setup's warning).
  std::function<void(const std::string& version, pellum::db::PellumPool pool)> register_install;
  // Records the usage event "app.update" {from, to}; never fails its caller.
  std::function<void(const pellum::db::PellumPool& pool, const std::string& from, const std::string& to)>
      record_app_update;
  // Manages DictionarySync with the dictionary installed or not; starts its run.
  std::function<void(AppHandle& app, bool provisioned)> manage_dictionary_sync;
  std::function<void(AppHandle& app)> start_dictionary_sync;
  // The update check loop (a check at once, then periodically), and the focus check.
  std::function<void(AppHandle& app)> initial_update_check;
  std::function<void(AppHandle& app)> check_for_update_if_due;
};

class AppHandle {
 public:
  AppHandle(base::Runtime& runtime, GuiServices services) : runtime_(runtime), services_(std::move(services)) {}
  AppHandle(const AppHandle&) = delete;
  AppHandle& operator=(const AppHandle&) = delete;

  ManagedState& state() { return state_; }
  base::Runtime& runtime() const { return runtime_; }

  // Sends a UI event to the window; fails while no window listens.
  base::Result<void> emit(std::string_view event, std::string payload_json) const;
  // The window (or a test) starts receiving events here. nullptr detaches.
  void set_event_sink(std::shared_ptr<EventSink> sink);
  void focus_window() const;

  base::Result<void> open_url(std::string_view url) const;
  const GuiServices& services() const { return services_; }

 private:
  base::Runtime& runtime_;
  GuiServices services_;
  ManagedState state_;
  mutable base::Mutex sink_mu_;
  std::shared_ptr<EventSink> sink_ GUARDED_BY(sink_mu_);
};

}  // namespace kelva_lib::modes::gui
