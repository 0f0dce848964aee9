#include "entry.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>

#include "base/build_settings.h"
#include "base/error.h"
#include "base/json_record.h"
#include "base/json_value.h"
#include "base/log.h"
#include "base/utf8.h"
#include "crash_report.h"
#include "modes/gui/window.h"
#include "modes/sync.h"
#include "pellum/platform/platform.h"
#include "pellum/sync/errors.h"
#ifdef KELVA_TEST_HOOKS
#include "vantrel/api/test_hooks.h"
#endif

extern "C" const unsigned char kelva_app_config[];
extern "C" const unsigned long long kelva_app_config_size;

namespace kelva_lib {
namespace {

std::vector<std::string>& stored_args() {
  static std::vector<std::string> args;
  return args;
}

int report_panic(std::string_view message) {
  std::fprintf(stderr, "thread 'main' panicked: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  (void)crash_report::capture_panic(message);
  return 101;
}

// A fault escaping any other thread ends the process like a panic on the main thread.
[[noreturn]] void on_terminate() {
  std::string message = "terminate called";
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (...) {
      message = "unknown exception";
    }
  }
  (void)report_panic(message);
  (void)crash_report::flush(std::chrono::seconds(2));
  exit_process(101);
}

std::vector<std::string> collect_args(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (!base::utf8::is_valid(a)) panic(fmt::format("argument {} is not valid Unicode", i));
    args.emplace_back(a);
  }
  return args;
}

int run_mode(RunMode mode) {
  switch (mode) {
    case RunMode::SyncAgent: return modes::sync::sync_agent_main();
    case RunMode::SyncOnce: return modes::sync::sync_once_main();
    case RunMode::Gui: {
      auto r = modes::gui::run_gui();
      if (!r) {
        if (base::log::enabled(base::log::Level::Error, "kelva")) {
          base::log::error("kelva", "terminating {}", r.error().debug());
        }
        exit_process(1);
      }
      return 0;
    }
  }
  return 1;
}

std::string crash_report_dsn() {
  std::string dsn = base::build::kSentryDsn;
#ifdef KELVA_TEST_HOOKS
  // Test builds only: lets tests point the real executable at a loopback receiver.
  if (const char* d = std::getenv("KELVA_TEST_SENTRY_DSN")) dsn = d;
#endif
  return dsn;
}

#ifdef KELVA_TEST_HOOKS
// Test builds only: the API client's seams from the environment, so tests can run the
// real executable against the loopback fakes (fakes/fake_server.h).
void install_test_hooks_from_env() {
  vantrel::api::test_hooks::Config config;
  auto take = [](const char* name, std::optional<std::string>& into) {
    if (const char* v = std::getenv(name); v && *v) into = v;
  };
  take("KELVA_TEST_API_URL", config.api_base_url);
  take("KELVA_TEST_STORAGE_URL", config.storage_base_url);
  take("KELVA_TEST_SITE_URL", config.site_base_url);
  take("KELVA_TEST_CA_FILE", config.ca_file);
  // A factor on the API client's waits alone (0.1: its 30 s become 3 s).
  if (const char* v = std::getenv("KELVA_TEST_NET_TIME_SCALE")) {
    char* end = nullptr;
    const double scale = std::strtod(v, &end);
    if (end != v && *end == '\0' && scale > 0) config.time_scale = scale;
  }
  vantrel::api::test_hooks::install(std::move(config));
}
#endif

}  // namespace

std::string_view mode_name(RunMode mode) {
  switch (mode) {
    case RunMode::SyncAgent: return "sync-agent";
    case RunMode::SyncOnce: return "sync-once";
    case RunMode::Gui: return "gui";
  }
  return "gui";
}

RunMode select_mode(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--sync-agent") return RunMode::SyncAgent;
  }
  for (const auto& a : args) {
    if (a == "--sync-once") return RunMode::SyncOnce;
  }
  return RunMode::Gui;
}

std::string_view app_config() {
  return {reinterpret_cast<const char*>(kelva_app_config), static_cast<size_t>(kelva_app_config_size)};
}

namespace {
std::string version_of(std::string_view config_json) {
  const auto doc = base::json::parse<base::json::Value>(config_json);
  const base::json::Value* version = doc && doc->is_object() ? doc->find("version") : nullptr;
  return version && version->is_string() ? version->as_string() : "";
}
}  // namespace

std::string release_name_from_config(std::string_view config_json) {
  return fmt::format("v{}-{}", version_of(config_json), base::build::kOsName);
}

std::string app_version() { return version_of(app_config()); }

const std::vector<std::string>& process_args() { return stored_args(); }

std::string release_name() { return release_name_from_config(app_config()); }

std::filesystem::path data_dir() {
  auto dir = pellum::platform::system_platform().data_dir();
  if (!dir) panic(dir.error().message());
  return *dir;
}

void panic(const std::string& message) { throw Panic(message); }

void exit_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

int run_main(int argc, char** argv) {
  // The crash-report client starts first; its guard lives until run_main returns.
  crash_report::Guard guard = crash_report::init({.dsn = crash_report_dsn(), .release = release_name()});
  std::set_terminate(on_terminate);
#ifdef KELVA_TEST_HOOKS
  install_test_hooks_from_env();
#endif
  // A failed sync phase's report: its own scope with the phase's tag, so the tag does
  // not stay on later reports.
  pellum::sync::set_crash_reporter([](std::string_view phase, const base::Error& error) {
    if (!crash_report::is_enabled()) return;
    crash_report::with_scope([&](crash_report::Scope& s) { s.set_tag("sync.subsystem", std::string(phase)); },
                             [&] { (void)crash_report::capture_error(error); });
  });
  try {
    stored_args() = collect_args(argc, argv);
    return run_mode(select_mode(stored_args()));
  } catch (const std::exception& e) {
    return report_panic(e.what());
  } catch (...) {
    return report_panic("unknown exception");
  }
}

}  // namespace kelva_lib
