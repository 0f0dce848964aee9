// A structure built from the dictionary and kept while the dictionary stays as it was.
//
// Each dictionary file gets an observer: a connection of its own that never writes,
// so its data_version moves with every commit any connection of any process makes to
// the file. The structures of a file share its observer (Observer::of): each counts
// the changes from its own last read of the version. A kept structure is handed out
// only when the caller's read transaction reads exactly the state the structure holds.
// That is known in one of two ways:
// - the observer saw no commit between its reads just before and just after the
//   caller's transaction took its snapshot, and the structure holds the state it saw;
//   the connection is then marked with that state and its content version
//   (sqlite::content_version);
// - the connection's content version is still the one it was marked with: no commit
//   of any connection reached its reads since (a commit moves the version at the
//   connection's next read), so its snapshot holds the marked state. This is the
//   keystroke's path: nothing runs beside the statement that takes the snapshot.
// Marks are per connection (sqlite::Connection::id), which must therefore keep `dict`
// attached as it was opened, as every connection of the pools does: a new attachment
// would count its versions afresh.
//
// Structures are built only by the SearchBuilds in use (search_builds.h), on its
// blocking pool, each build on a read connection of its own: the caller of get() never
// waits for one. A build starts when asked (refresh) or when get() finds the kept one
// missing or outdated; one build runs at a time (of any structure or file: the others
// wait for it), a build starts at most once per kRebuildInterval after the last one
// started (it waits out the rest), and a state that moved during a build is built again.
#pragma once

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/runtime.h"
#include "pellum/dict/schema.h"
#include "sqlite/connection.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"

namespace pellum::dict::detail {

inline constexpr std::chrono::seconds kRebuildInterval{10};
inline constexpr std::string_view kSearchTarget = "pellum::dict::search";
// The nice value builds run at: the lowest priority.
inline constexpr int kBuildNiceness = 19;

// What a build gets from the SearchBuilds that runs it.
struct BuildRun {
  base::Clock& clock;
  const base::CancelToken& token;  // cancelled when the builds stop
  const std::function<void(const base::CancelToken&)>& before_build;
  std::atomic<std::size_t>& completed;
  // Held by a build from its connections' open to its end: the builds of one
  // SearchBuilds run one after the other, so the process holds one build's scratch at
  // a time on top of the kept structures, not that of every kind at once.
  base::Mutex& one_at_a_time;
};
using BuildJob = std::move_only_function<void(const BuildRun&)>;

// Whether a SearchBuilds is in use.
bool builds_available();
// Runs `job` on the blocking pool of the SearchBuilds in use; false when there is none
// or it stopped (the job is then destroyed without running).
bool start_build(BuildJob job);

// The observer connection of a dictionary file, shared by every structure kept for the
// file while any of them holds it: one keyed connection and its page cache per file,
// not one per kind of structure.
class Observer {
 public:
  // The file's observer, opened when no structure holds one.
  static base::Result<std::shared_ptr<Observer>> of(const std::string& file);
  // The observer's data_version of the file now.
  base::Result<std::int64_t> data_version();

  explicit Observer(sqlite::Connection conn) : conn_(std::move(conn)) {}

 private:
  base::Mutex mu_;  // one reader of the connection at a time (the structures' caches read it)
  sqlite::Connection conn_ GUARDED_BY(mu_);
};

// Interrupts the connection's statements while the token is cancelled, until dropped
// (which must happen before the connection closes).
class InterruptOnCancel {
 public:
  InterruptOnCancel(const base::CancelToken& token, const sqlite::Connection& conn);
  ~InterruptOnCancel();
  InterruptOnCancel(const InterruptOnCancel&) = delete;
  InterruptOnCancel& operator=(const InterruptOnCancel&) = delete;

 private:
  struct Target {
    base::Mutex mu;
    const sqlite::Connection* conn GUARDED_BY(mu);
  };
  std::shared_ptr<Target> target_;
  base::CancelToken::Registration registration_;
};

template <typename T>
class StateCache {
 public:
  using Build = base::Result<T> (*)(sqlite::Connection& conn);
  // `name` names the structure in log lines.
  StateCache(Build build, std::string_view name) : build_(build), name_(name) {}

  // The T of the dictionary state that `conn` reads, inside the caller's open read
  // transaction, called before anything else in it reads `dict`; null when there is
  // none to use: the dictionary is in memory or not attached, no SearchBuilds is in
  // use, the kept one is missing or outdated (a build is asked for), or the state
  // moved while being looked at.
  base::Result<std::shared_ptr<const T>> get(sqlite::Connection& conn) {
    auto file = dictionary_file_path(conn);
    if (!file) {
      if (file.error().kind() == base::ErrorKind::NotFound) return nullptr;
      return std::unexpected(std::move(file).error());
    }
    if (!builds_available()) return nullptr;
    // The version of the connection's last read of `dict`: its snapshot will hold the
    // same version when nothing changed the file since.
    const std::uint32_t last_read = TRY(sqlite::content_version(conn, "dict"));
    std::optional<Claim> claim;
    {
      base::MutexLock lock(mutex_);
      Slot& slot = slot_for(*file);
      if (slot.observer) {
        Mark* mark = mark_of(slot, conn.id());
        if (mark && mark->version == last_read && slot.value && slot.value_generation == mark->generation) {
          TRY(sqlite::data_version(conn, "dict"));  // the caller's snapshot is taken here at the latest
          const std::uint32_t now = TRY(sqlite::content_version(conn, "dict"));
          if (now == mark->version) return slot.value;
          // The file changed after the state the value holds: the kept value is outdated.
        } else {
          const auto before = observe(slot);
          TRY(sqlite::data_version(conn, "dict"));  // as above
          const auto after = observe(slot);
          if (!before || !after || *before != *after) return nullptr;
          const std::uint32_t now = TRY(sqlite::content_version(conn, "dict"));
          mark_connection(slot, conn.id(), now, *before);
          if (slot.value && slot.value_generation == *before) return slot.value;
        }
      }
      claim = claim_locked(slot);
    }
    if (claim) start(std::move(*claim));
    return nullptr;
  }

  // Starts a build for the file's current state unless one is under way; the build
  // ends at once when the kept T holds that state.
  void refresh(const std::string& file) {
    if (!builds_available()) return;
    std::optional<Claim> claim;
    {
      base::MutexLock lock(mutex_);
      claim = claim_locked(slot_for(file));
    }
    if (claim) start(std::move(*claim));
  }

 private:
  // The files of the pools a process has open: one in the application, more in tests.
  static constexpr std::size_t kFiles = 4;
  // The connections marked per file: the pool's, with room for the ones of tests.
  static constexpr std::size_t kMarks = 16;
  // The state (generation) a connection's snapshot held at a content version.
  struct Mark {
    std::uint64_t connection = 0;  // sqlite::Connection::id
    std::uint32_t version = 0;
    std::uint64_t generation = 0;
  };
  struct Slot {
    std::string file;
    std::shared_ptr<Observer> observer{};  // taken by the first build
    std::int64_t data_version = 0;
    std::uint64_t generation = 0;  // counts the changes the observer saw
    std::shared_ptr<const T> value{};
    std::uint64_t value_generation = 0;
    std::optional<base::Instant> last_start{};  // of the last build, on the builds' clock
    std::uint64_t pending = 0;                  // the claim of the build under way; 0: none
    bool asked_again = false;                   // a build was asked for while one was under way
    std::vector<Mark> marks{};                  // the oldest first
  };
  // A build under way for a slot; serials are never reused, so a claim finds only the
  // slot it was made for (not one made again for the file after an eviction).
  struct Claim {
    std::string file;
    std::uint64_t serial = 0;
  };

  Slot& slot_for(const std::string& file) REQUIRES(mutex_) {
    for (Slot& s : slots_) {
      if (s.file == file) return s;
    }
    if (slots_.size() >= kFiles) slots_.erase(slots_.begin());
    slots_.push_back(Slot{.file = file});
    return slots_.back();
  }
  static Mark* mark_of(Slot& slot, std::uint64_t connection) {
    for (Mark& m : slot.marks) {
      if (m.connection == connection) return &m;
    }
    return nullptr;
  }
  static void mark_connection(Slot& slot, std::uint64_t connection, std::uint32_t version, std::uint64_t generation) {
    Mark* mark = mark_of(slot, connection);
    if (!mark) {
      if (slot.marks.size() >= kMarks) slot.marks.erase(slot.marks.begin());
      mark = &slot.marks.emplace_back(Mark{.connection = connection});
    }
    mark->version = version;
    mark->generation = generation;
  }
  Slot* claimed(const Claim& c) REQUIRES(mutex_) {
    for (Slot& s : slots_) {
      if (s.file == c.file && s.pending == c.serial) return &s;
    }
    return nullptr;
  }
  std::optional<Claim> claim_locked(Slot& slot) REQUIRES(mutex_) {
    if (slot.pending) {
      // The build under way may already have taken its snapshot: the one asked for
      // follows it, and ends at once when that snapshot holds the state.
      slot.asked_again = true;
      return std::nullopt;
    }
    slot.pending = ++serial_;
    return Claim{slot.file, slot.pending};
  }

  // The observer's generation now; none when it cannot read.
  static std::optional<std::uint64_t> observe(Slot& s) {
    auto version = s.observer->data_version();
    if (!version) return std::nullopt;
    if (*version != s.data_version) {
      s.data_version = *version;
      ++s.generation;
    }
    return s.generation;
  }

  // Ends the claim however the job ends (run, or dropped unrun), once.
  struct Ending {
    Ending(StateCache* c, Claim cl) : cache(c), claim(std::move(cl)) {}
    StateCache* cache;
    Claim claim;
    bool again = false;  // the state moved during the build: build the new one
    bool done = false;
    void finish() {
      if (done) return;
      done = true;
      bool restart = false;
      {
        base::MutexLock lock(cache->mutex_);
        if (Slot* s = cache->claimed(claim)) {
          s->pending = 0;
          restart = again || s->asked_again;
          s->asked_again = false;
        }
      }
      if (restart) cache->refresh(claim.file);
    }
    ~Ending() { finish(); }
    Ending(const Ending&) = delete;
    Ending& operator=(const Ending&) = delete;
  };

  void start(Claim claim) {
    std::unique_ptr<Ending> ending(new Ending(this, std::move(claim)));
    start_build([ending = std::move(ending)](const BuildRun& run) {
      auto built = ending->cache->run_build(*ending, run);
      if (!built && !run.token.cancelled()) {
        base::log::warn(kSearchTarget, "building a search structure of {}: {}", ending->claim.file,
                        built.error().chain());
      }
      ending->finish();
    });
  }

  base::Result<void> run_build(Ending& ending, const BuildRun& run) {
    const Claim& claim = ending.claim;
    // Nothing to do when the kept T holds the state; else wait out the interval since
    // the last attempt (failed ones too, so a file that cannot be read is not retried
    // at every keystroke).
    std::optional<base::Instant> deadline;
    {
      base::MutexLock lock(mutex_);
      Slot* s = claimed(claim);
      if (!s) return {};
      if (s->observer && s->value) {
        const auto now = observe(*s);
        if (now && s->value_generation == *now) return {};
      }
      if (s->last_start) deadline = *s->last_start + kRebuildInterval;
    }
    const base::Instant now = run.clock.now();
    // A deadline further off than the interval comes from another clock: not waited for.
    if (deadline && *deadline > now && *deadline - now <= kRebuildInterval &&
        !run.clock.sleep_until(*deadline, run.token)) {
      return {};
    }
    const base::MutexLock one_build(run.one_at_a_time);
    if (run.token.cancelled()) return {};
    bool needs_observer = false;
    {
      base::MutexLock lock(mutex_);
      Slot* s = claimed(claim);
      if (!s) return {};
      s->last_start = run.clock.now();
      needs_observer = !s->observer;
    }
    if (needs_observer) {
      std::shared_ptr<Observer> observer = TRY(Observer::of(claim.file));
      const std::int64_t version = TRY(observer->data_version());
      base::MutexLock lock(mutex_);
      Slot* s = claimed(claim);
      if (!s) return {};
      if (!s->observer) {
        s->observer = std::move(observer);
        s->data_version = version;
        s->generation = 1;
      }
    }

    bool stored = false;
    TRY(build_on_own_connection(ending, run, stored));
    if (stored) {
      // What the build held only while building (and a structure it replaced) is freed
      // by now: its pages go back to the system instead of the allocator's free lists.
      // The trim follows the close of the build's connection: its page cache (about
      // 2 MB once a build has read through the file) is freed only then, and freed
      // after the trim it would stay resident.
      malloc_trim(0);
      run.completed.fetch_add(1);
    }
    return {};
  }

  // Builds the T on a connection of its own, closed again before this returns; `stored`
  // tells whether the slot took it.
  base::Result<void> build_on_own_connection(Ending& ending, const BuildRun& run, bool& stored) {
    const Claim& claim = ending.claim;
    sqlite::Connection conn = TRY(sqlite::open_keyed_connection(claim.file));
    TRY(sqlite::set_busy_timeout(conn, sqlite::kBusyTimeoutMs));
    const InterruptOnCancel interrupt(run.token, conn);
    return sqlite::run_in_transaction(conn, [&](sqlite::Connection& c) -> base::Result<void> {
      std::optional<std::uint64_t> before;
      {
        base::MutexLock lock(mutex_);
        Slot* s = claimed(claim);
        if (!s) return {};
        before = observe(*s);
      }
      TRY(sqlite::data_version(c, "main"));  // the snapshot is taken here
      {
        base::MutexLock lock(mutex_);
        Slot* s = claimed(claim);
        if (!s) return {};
        const auto after = observe(*s);
        if (!before || !after || *before != *after) {
          ending.again = before && after;
          return {};
        }
      }
      if (run.before_build) run.before_build(run.token);
      if (run.token.cancelled()) return {};
      const base::Instant started = run.clock.now();
      auto value = std::make_shared<const T>(TRY(build_(c)));
      if (run.token.cancelled()) return {};
      base::log::debug(kSearchTarget, "built the {} of {} in {} ms: {} bytes", name_, claim.file,
                       std::chrono::duration_cast<std::chrono::milliseconds>(run.clock.now() - started).count(),
                       value->bytes());
      {
        base::MutexLock lock(mutex_);
        Slot* s = claimed(claim);
        if (!s) return {};
        s->value = std::move(value);
        s->value_generation = *before;
        const auto latest = observe(*s);
        ending.again = latest && *latest != *before;
      }
      stored = true;
      return {};
    });
  }

  Build build_;
  std::string_view name_;
  base::Mutex mutex_;
  std::vector<Slot> slots_ GUARDED_BY(mutex_);
  std::uint64_t serial_ GUARDED_BY(mutex_) = 0;
};

}  // namespace pellum::dict::detail
