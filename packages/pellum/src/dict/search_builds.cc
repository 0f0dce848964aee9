#include "pellum/dict/search_builds.h"

#include <algorithm>
#include <vector>

#include "base/mutex.h"
#include "base/thread.h"
#include "dict/search_keys.h"
#include "dict/state_cache.h"
#include "dict/suggestion_index.h"

namespace pellum::dict {

struct SearchBuilds::Shared {
  base::Runtime* runtime;
  Options options;
  std::atomic<std::size_t> completed{0};
  base::Mutex one_at_a_time;  // BuildRun::one_at_a_time
  base::Mutex mu;
  bool stopped GUARDED_BY(mu) = false;
  std::vector<base::JoinHandle<void>> running GUARDED_BY(mu);
};

namespace {

// The SearchBuilds in use.
base::Mutex registry_mu;
std::shared_ptr<SearchBuilds::Shared>& registered() REQUIRES(registry_mu) {
  static std::shared_ptr<SearchBuilds::Shared> current;
  return current;
}

// Runs `f` on a thread of its own at the lowest priority, and waits for it; what `f`
// throws is thrown here, as the pool's task would have thrown it. A build is background
// work: where cores are few, a window starting or a search being painted gets the CPU
// first, and the build runs on what they leave (all of it on an idle machine). The
// thread ends with the build, since an unprivileged thread cannot take its priority
// back; where no thread can be started, `f` runs here as it is.
template <typename F>
void run_at_lowest_priority(F f) {
  base::start_task("search-build", base::Priority::lowest(), std::move(f)).join();
}

}  // namespace

namespace detail {

bool builds_available() {
  base::MutexLock lock(registry_mu);
  return registered() != nullptr;
}

bool start_build(BuildJob job) {
  base::MutexLock lock(registry_mu);
  const std::shared_ptr<SearchBuilds::Shared> s = registered();
  if (!s) return false;
  base::MutexLock running_lock(s->mu);
  if (s->stopped) return false;
  std::erase_if(s->running, [](const base::JoinHandle<void>& h) { return h.finished(); });
  base::Clock& clock = s->runtime->clock();
  // The task holds the shared part, not the SearchBuilds: it may end after it.
  s->running.push_back(
      s->runtime->spawn_blocking([s, &clock, job = std::move(job)](const base::CancelToken& token) mutable {
        run_at_lowest_priority([&] {
          job(BuildRun{.clock = clock,
                       .token = token,
                       .before_build = s->options.before_build,
                       .completed = s->completed,
                       .one_at_a_time = s->one_at_a_time});
        });
      }));
  return true;
}

base::Result<std::shared_ptr<Observer>> Observer::of(const std::string& file) {
  // Held only as long as a structure holds them: a file no structure is kept for any
  // more has its observer closed.
  static base::Mutex mu;
  static auto* observers = new std::vector<std::pair<std::string, std::weak_ptr<Observer>>>;
  base::MutexLock lock(mu);
  std::erase_if(*observers, [](const auto& o) { return o.second.expired(); });
  for (const auto& [f, o] : *observers) {
    if (f == file) {
      if (auto kept = o.lock()) return kept;
    }
  }
  auto made = std::make_shared<Observer>(TRY(sqlite::open_keyed_connection(file)));
  observers->emplace_back(file, made);
  return made;
}

base::Result<std::int64_t> Observer::data_version() {
  base::MutexLock lock(mu_);
  return sqlite::data_version(conn_, "main");
}

InterruptOnCancel::InterruptOnCancel(const base::CancelToken& token, const sqlite::Connection& conn)
    : target_(std::make_shared<Target>()) {
  target_->conn = &conn;
  registration_ = token.on_cancel([t = target_] {
    base::MutexLock lock(t->mu);
    if (t->conn) t->conn->interrupt();
  });
}

InterruptOnCancel::~InterruptOnCancel() {
  registration_ = {};
  base::MutexLock lock(target_->mu);
  target_->conn = nullptr;
}

}  // namespace detail

SearchBuilds::SearchBuilds(base::Runtime& runtime, Options options) : shared_(std::make_shared<Shared>()) {
  shared_->runtime = &runtime;
  shared_->options = std::move(options);
  base::MutexLock lock(registry_mu);
  registered() = shared_;
}

SearchBuilds::~SearchBuilds() {
  {
    base::MutexLock lock(registry_mu);
    if (registered() == shared_) registered() = nullptr;
  }
  std::vector<base::JoinHandle<void>> running;
  {
    base::MutexLock lock(shared_->mu);
    shared_->stopped = true;
    running.swap(shared_->running);
  }
  for (auto& h : running) h.abort();
  for (auto& h : running) (void)h.join();
}

std::size_t SearchBuilds::completed() const { return shared_->completed.load(); }

void refresh_search_structures(const std::string& dictionary_file) {
  detail::refresh_search_keys(dictionary_file);
  detail::refresh_suggestion_index(dictionary_file);
}

void refresh_search_structures(sqlite::Connection& conn) {
  if (!detail::builds_available()) return;
  auto file = dictionary_file_path(conn);
  if (!file) {
    if (file.error().kind() != base::ErrorKind::NotFound) {
      base::log::warn(detail::kSearchTarget, "search structures not refreshed: {}", file.error().chain());
    }
    return;
  }
  refresh_search_structures(*file);
}

void refresh_search_structures(const db::PellumPool& pool) {
  if (!detail::builds_available()) return;
  auto conn = pool.get();
  if (!conn) {
    base::log::warn(detail::kSearchTarget, "search structures not refreshed: {}", conn.error().chain());
    return;
  }
  refresh_search_structures(**conn);
}

}  // namespace pellum::dict
