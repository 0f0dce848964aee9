#include "pellum/dict/artifact.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include <fmt/format.h>
#include <zstd.h>

#include "base/build_settings.h"
#include "base/log.h"
#include "base/mutex.h"
#include "base/thread.h"
#include "base/uuid.h"
#include "cipher_utils/payload_cipher.h"
#include "db/dictionary_statements.h"
#include "pellum/db/rows.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search_builds.h"
#include "sqlite/bulk_vfs.h"
#include "sqlite/setup.h"
#include "sqlite/transaction.h"

namespace pellum::dict::artifact {
namespace {

namespace api = vantrel::api;

constexpr size_t kOutputBuffer = 32768;
// Plaintext goes to the decompressing thread in batches of this size (the last one
// shorter), at most four of them in flight.
constexpr size_t kPlainBatch = ArtifactBody::kPlainInFlight / 4;
constexpr uint64_t kMib = 1048576;

// The tables an artifact brings, in copy order.
constexpr std::string_view kArtifactTables[] = {"entries",  "entry_blobs",         "spellings", "inflection_texts",
                                                "readings", "inflection_readings", "languages"};

base::Error io_error(std::string_view what, const std::string& path, int err) {
  return base::Error::make(base::ErrorKind::Io, "{} {}: {}", what, path, std::strerror(err));
}

}  // namespace

std::string artifact_path_for(std::string_view dictionary_path, std::string_view holder, uint64_t run) {
  return fmt::format("{}.artifact.{}.{}", dictionary_path, holder, run);
}

void remove_stale_artifact_files(std::string_view dictionary_path,
                                 const std::function<bool(std::string_view holder)>& gone, bool shared_file) {
  const std::filesystem::path db(dictionary_path);
  const std::string shared = db.filename().string() + ".artifact";
  std::error_code ec;
  std::filesystem::directory_iterator it(db.parent_path().empty() ? "." : db.parent_path(), ec);
  if (ec) {
    base::log::warn(kLogTarget, "list {}: {}", db.parent_path().string(), ec.message());
    return;
  }
  for (const auto& item : it) {
    const std::string name = item.path().filename().string();
    bool stale = shared_file && name == shared;
    if (!stale && name.starts_with(shared + ".")) {
      std::string_view holder = std::string_view(name).substr(shared.size() + 1);
      holder = holder.substr(0, holder.rfind('.'));
      stale = gone(holder);
    }
    if (stale) remove_artifact_file(item.path().string());
  }
}

// --- the file ------------------------------------------------------------------------

ArtifactFile::ArtifactFile(ArtifactFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)), path_(std::move(o.path_)) {}
ArtifactFile& ArtifactFile::operator=(ArtifactFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(o.fd_, -1);
    path_ = std::move(o.path_);
  }
  return *this;
}
ArtifactFile::~ArtifactFile() {
  if (fd_ >= 0) ::close(fd_);
}

base::Result<void> ArtifactFile::write_all(std::span<const uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::fail(io_error("write", path_, errno));
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

base::Result<void> ArtifactFile::close() {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return base::fail(io_error("close", path_, errno));
  return {};
}

base::Result<ArtifactFile> create_artifact_file(const std::string& path) {
  // A link at the path is not followed: it would aim the download at another file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return base::fail(io_error("create", path, errno));
  return ArtifactFile(fd, path);
}

void remove_artifact_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    base::log::warn(kLogTarget, "remove {}: {}", path, std::strerror(errno));
  }
}

// --- the body --------------------------------------------------------------------------

ArtifactLimits default_artifact_limits() {
  ArtifactLimits limits{.max_bytes = base::build::kArtifactMaxBytes};
  limits.free_bytes = [](const std::string& path) -> std::optional<uint64_t> {
    struct statvfs fs{};
    if (::statvfs(path.c_str(), &fs) != 0) return std::nullopt;
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  };
  return limits;
}

// Batches of plaintext from the receiving thread to the decompressing one. The
// receiver fills a batch and hands it over, waiting while kPlainInFlight bytes are
// still untaken; the decompressor takes them in order. Its first failure stops it
// (later batches are dropped) and is kept for the receiver to return.
class PlainHandoff {
 public:
  // Called on the receiving thread; false once the decompressor has failed.
  bool put(std::vector<uint8_t> batch) {
    base::MutexLock lock(m_);
    room_.wait(lock,
               [&]() REQUIRES(m_) { return failed_ || queued_bytes_ + batch.size() <= ArtifactBody::kPlainInFlight; });
    if (failed_) return false;
    queued_bytes_ += batch.size();
    queue_.push_back(std::move(batch));
    ready_.notify_one();
    return true;
  }
  // Waits until every batch handed over was taken and worked through.
  void drain() {
    base::MutexLock lock(m_);
    room_.wait(lock, [&]() REQUIRES(m_) { return failed_ || (queue_.empty() && !busy_); });
  }
  void close() {
    base::MutexLock lock(m_);
    closed_ = true;
    ready_.notify_one();
  }
  // Closes and drops what was not taken yet: the body is abandoned.
  void abandon() {
    base::MutexLock lock(m_);
    queue_.clear();
    queued_bytes_ = 0;
    closed_ = true;
    ready_.notify_one();
  }
  bool failed() {
    base::MutexLock lock(m_);
    return failed_;
  }
  // The decompressing thread's loop: `work` on each batch until the handoff is closed.
  void run(const std::function<base::Result<void>(std::span<const uint8_t>)>& work, std::optional<base::Error>& error) {
    base::MutexLock lock(m_);
    for (;;) {
      ready_.wait(lock, [&]() REQUIRES(m_) { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;
      std::vector<uint8_t> batch = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      auto r = work(batch);
      lock.lock();
      busy_ = false;
      queued_bytes_ -= batch.size();
      if (!r) {
        error = std::move(r).error();
        failed_ = true;
        queue_.clear();
        queued_bytes_ = 0;
      }
      room_.notify_all();
      if (failed_) return;
    }
  }

 private:
  base::Mutex m_;
  base::CondVar ready_;
  base::CondVar room_;
  std::deque<std::vector<uint8_t>> queue_ GUARDED_BY(m_);
  size_t queued_bytes_ GUARDED_BY(m_) = 0;
  bool busy_ GUARDED_BY(m_) = false;
  bool closed_ GUARDED_BY(m_) = false;
  bool failed_ GUARDED_BY(m_) = false;
};

struct ArtifactBody::State {
  ArtifactFile file;
  sync::SyncEventSink progress;
  ArtifactLimits limits;
  uint64_t written = 0;
  uint64_t next_room_check = 0;
  uint64_t last_mib = UINT64_MAX;
  cipher_utils::ArtifactDecryptor decryptor;
  ZSTD_DCtx* dctx = nullptr;
  // The last return of the decompressor: 0 once a frame is complete and flushed.
  size_t frame_hint = 0;
  std::vector<uint8_t> out = std::vector<uint8_t>(kOutputBuffer);
  cipher_utils::PlaintextSink sink;
  // The batch being filled on the receiving thread.
  std::vector<uint8_t> batch;
  PlainHandoff handoff;
  // The decompressing thread's failure, read once it has stopped.
  std::optional<base::Error> failure;
  base::Thread decompressor;

  State(ArtifactFile f, sync::SyncEventSink p, ArtifactLimits l)
      : file(std::move(f)), progress(std::move(p)), limits(std::move(l)) {}
  ~State() {
    handoff.abandon();
    stop_decompressor();
    ZSTD_freeDCtx(dctx);
  }

  void start_decompressor() {
    decompressor = base::Thread("artifact-zstd",
                                [this] { handoff.run([this](auto plain) { return decompress(plain); }, failure); });
  }
  void stop_decompressor() {
    handoff.close();
    if (decompressor.joinable()) decompressor.join();
  }
  // The decompressor's failure, taken once it has stopped.
  base::Error take_failure() {
    stop_decompressor();
    return *failure;
  }

  // Plaintext from the cipher, batched for the decompressing thread.
  base::Result<void> take_plain(std::span<const uint8_t> plain) {
    while (!plain.empty()) {
      if (batch.capacity() == 0) batch.reserve(kPlainBatch);
      const size_t n = std::min(plain.size(), kPlainBatch - batch.size());
      batch.insert(batch.end(), plain.begin(), plain.begin() + static_cast<ptrdiff_t>(n));
      plain = plain.subspan(n);
      if (batch.size() == kPlainBatch) TRY(hand_over());
    }
    return {};
  }
  base::Result<void> hand_over() {
    if (!batch.empty() && !handoff.put(std::exchange(batch, {}))) return base::fail(take_failure());
    return {};
  }
  // Hands over the last batch and waits until all plaintext was decompressed and written.
  base::Result<void> drain() {
    TRY(hand_over());
    handoff.drain();
    if (handoff.failed()) return base::fail(take_failure());
    stop_decompressor();
    return {};
  }

  // Writes decompressed output within the limits.
  base::Result<void> write(std::span<const uint8_t> bytes) {
    if (bytes.size() > limits.max_bytes - written) {
      return base::fail(base::ErrorKind::Io, "the artifact decompresses to more than its limit of {} bytes",
                        limits.max_bytes);
    }
    if (written + bytes.size() > next_room_check && limits.free_bytes) {
      const std::optional<uint64_t> free = limits.free_bytes(file.path());
      if (free && *free < limits.keep_free + ArtifactLimits::kRoomStep) {
        return base::fail(base::ErrorKind::Io,
                          "the artifact stops before the disk fills: {} bytes free at {}, {} kept free", *free,
                          file.path(), limits.keep_free);
      }
      next_room_check += ArtifactLimits::kRoomStep;
    }
    TRY(file.write_all(bytes));
    written += bytes.size();
    return {};
  }

  base::Result<void> decompress(std::span<const uint8_t> plain) {
    ZSTD_inBuffer in{plain.data(), plain.size(), 0};
    for (;;) {
      ZSTD_outBuffer o{out.data(), out.size(), 0};
      const size_t before = in.pos;
      const size_t r = ZSTD_decompressStream(dctx, &o, &in);
      if (ZSTD_isError(r)) {
        return base::fail(base::ErrorKind::Io, "the artifact does not decompress: {}", ZSTD_getErrorName(r));
      }
      // A call that consumed nothing and wrote nothing says nothing about where the
      // stream stands: after a frame whose output ended exactly on the buffer, it only
      // names the next frame's header size.
      if (in.pos > before || o.pos > 0) frame_hint = r;
      TRY(write(std::span<const uint8_t>(out.data(), o.pos)));
      if (in.pos == in.size && o.pos < o.size) return {};
    }
  }
};

ArtifactBody::ArtifactBody(std::unique_ptr<State> s) : s_(std::move(s)) {}
ArtifactBody::ArtifactBody(ArtifactBody&&) noexcept = default;
ArtifactBody& ArtifactBody::operator=(ArtifactBody&&) noexcept = default;
ArtifactBody::~ArtifactBody() = default;

base::Result<ArtifactBody> ArtifactBody::open(ArtifactFile file, const sync::SyncEventSink& progress,
                                              ArtifactLimits limits) {
  auto s = std::make_unique<State>(std::move(file), progress, std::move(limits));
  s->dctx = ZSTD_createDCtx();
  if (!s->dctx) return base::fail(base::ErrorKind::Io, "the zstd decompression context could not be made");
  State* raw = s.get();
  s->sink = [raw](std::span<const uint8_t> plain) { return raw->take_plain(plain); };
  s->start_decompressor();
  return ArtifactBody(std::move(s));
}

base::Result<void> ArtifactBody::consume(std::span<const uint8_t> chunk, uint64_t received,
                                         std::optional<uint64_t> content_length) {
  State& s = *s_;
  if (received > s.limits.max_bytes || content_length.value_or(0) > s.limits.max_bytes) {
    return base::fail(base::ErrorKind::Io, "the artifact's body passed its limit of {} bytes", s.limits.max_bytes);
  }
  if (s.handoff.failed()) return base::fail(s.take_failure());
  TRY(cipher_utils::decrypt_artifact_chunk(s.decryptor, chunk, s.sink));
  if (!content_length || !s.progress) return {};
  const uint64_t mib = received >> 20;
  if (mib == s.last_mib) return {};
  s.last_mib = mib;
  const uint64_t total = (*content_length >> 20) + ((*content_length & (kMib - 1)) ? 1 : 0);
  s.progress(sync::DictProgress{.lang = sync::kAllLanguages,
                                .sync_type = sync::SyncType::Snapshot,
                                .count = static_cast<int64_t>(mib),
                                .total_count = static_cast<int64_t>(total)});
  return {};
}

base::Result<void> ArtifactBody::finish(const api::DownloadReport& report) {
  State& s = *s_;
  // What the decompressor made of the plaintext so far decides first, as it would
  // have inline.
  TRY(s.drain());
  if (auto tag = cipher_utils::finish_artifact_tag(std::move(s.decryptor)); !tag) {
    return base::fail(
        std::move(tag).error().context(fmt::format("artifact body was {}", api::display_download_report(report))));
  }
  TRY(s.decompress({}));
  if (s.frame_hint != 0) {
    return base::fail(base::ErrorKind::Io, "the artifact's zstd stream ends inside a frame ({} bytes from {})",
                      report.bytes, report.host ? *report.host : "an unknown host");
  }
  return s.file.close();
}

base::Result<api::DownloadReport> fetch_artifact_payload(const std::string& path, const sync::SyncEventSink& progress,
                                                         base::Clock& clock, const base::CancelToken& cancel) {
  ArtifactFile file = TRY(create_artifact_file(path));
  ArtifactBody body = TRY(ArtifactBody::open(std::move(file), progress));
  api::DownloadReport report = TRY(api::download_artifact(
      kArtifactSchemaVersion,
      [&](std::span<const uint8_t> chunk, uint64_t received, std::optional<uint64_t> length) {
        return body.consume(chunk, received, length);
      },
      clock, cancel,
      [&progress](bool stalled) {
        if (progress) progress(sync::DictStalled{sync::kAllLanguages, stalled});
      }));
  TRY(body.finish(report));
  return report;
}

// --- after the download ------------------------------------------------------------------

bool should_restart_download(const base::Error& error) {
  if (!api::is_artifact_replaced(error)) return false;
  base::log::warn(kLogTarget, "{}; starting the download over on the current artifact", error.chain());
  return true;
}

void record_artifact_download(const db::PellumPool& pool, const api::DownloadReport& report, bool restarted,
                              const base::Clock& clock) {
  auto record = [&](track::Fallback f) {
    track::track(pool, track::SyncRecover{track::SyncSubsystem::dictionaries, f}, clock);
  };
  if (restarted) record(track::Fallback::restart);
  if (report.served_through_api) {
    base::log::warn(kLogTarget, "dictionary artifact downloaded through the API after storage failed");
    record(track::Fallback::api);
  }
  if (report.resumes != 0) {
    base::log::warn(kLogTarget, "dictionary artifact downloaded in {} pieces after its stream dropped or went silent",
                    report.resumes + 1);
    record(track::Fallback::resume);
  }
}

// --- install ---------------------------------------------------------------------------

namespace {

namespace ds = db::dictionary_statements;

base::Result<std::vector<std::string>> column_names(sqlite::Connection& conn, std::string_view schema,
                                                    std::string_view table) {
  auto st = TRY(conn.prepare(ds::kColumnNames));
  TRY(st.bind_text(1, table));
  TRY(st.bind_text(2, schema));
  std::vector<std::string> out;
  while (TRY(st.step())) out.emplace_back(st.column_text(0));
  return out;
}

// The tables whose row ids the full-text indexes hold.
constexpr std::string_view kContentTables[] = {"entries", "spellings", "inflection_texts", "readings",
                                               "inflection_readings"};

// Whether `id` is the table's row id: its one primary-key column, declared INTEGER, on a
// table with row ids and no index of its own for the key (SQLite keeps one for a key
// that is not the row id, as for "INTEGER PRIMARY KEY DESC").
base::Result<bool> id_is_row_id(sqlite::Connection& conn, std::string_view table) {
  auto keys = TRY(conn.prepare(ds::kPrimaryKeyColumns));
  TRY(keys.bind_text(1, table));
  if (!TRY(keys.step()) || keys.column_text(0) != "id" || keys.column_text(1) != "INTEGER") return false;
  if (TRY(keys.step())) return false;
  auto index = TRY(conn.prepare(ds::kPrimaryKeyIndexes));
  TRY(index.bind_text(1, table));
  return TRY(index.step()) && index.column_int64(0) == 0;
}

// The seven tables of the artifact are real tables (not views or virtual tables) whose
// columns are those of this build's schema, in order: the copy is positional. The
// content tables keep their id as their row id, which the full-text builds index.
base::Result<void> check_artifact_tables(sqlite::Connection& conn) {
  auto reference = TRY(sqlite::Connection::open_in_memory());
  TRY(reference.execute_batch(DICTIONARY_SCHEMA_V6));
  for (std::string_view table : kArtifactTables) {
    auto st = TRY(conn.prepare(ds::kArtifactObject));
    TRY(st.bind_text(1, table));
    if (!TRY(st.step())) return base::fail(base::ErrorKind::Parse, "the artifact has no table {}", table);
    if (st.column_text(0) != "table") {
      return base::fail(base::ErrorKind::Parse, "the artifact's {} is a {}, not a table", table, st.column_text(0));
    }
    if (st.column_int64(1) != 0) {
      return base::fail(base::ErrorKind::Parse, "the artifact's {} is a virtual table, not a table", table);
    }
    st.reset();
    const auto want = TRY(column_names(reference, "main", table));
    const auto got = TRY(column_names(conn, "src", table));
    if (got != want) {
      return base::fail(base::ErrorKind::Parse,
                        "the artifact's table {} has the columns ({}) where this build has ({})", table,
                        fmt::join(got, ", "), fmt::join(want, ", "));
    }
  }
  for (std::string_view table : kContentTables) {
    if (!TRY(id_is_row_id(conn, table))) {
      return base::fail(base::ErrorKind::Parse, "the artifact's table {} does not keep its id as its row id", table);
    }
  }
  return {};
}

// A UUID as 36-character hyphenated text.
bool is_uuid_text(std::string_view text) { return text.size() == 36 && base::Uuid::parse(text).has_value(); }

// Every pass reads the language rows before it can learn of a newer artifact, so each
// row the artifact brings is one the passes read: a name of three lower-case letters,
// a checkpoint time that is a whole number or null, a checkpoint id that is a UUID or
// null; and there is at least one, or no feed would ever tell of a newer artifact.
base::Result<void> check_language_rows(sqlite::Connection& conn) {
  auto st = TRY(conn.prepare(ds::kArtifactLanguages));
  int64_t row = 0;
  while (TRY(st.step())) {
    ++row;
    std::string_view problem;
    if (st.column_type(0) != sqlite::Type::Text || !db::is_language_code(st.column_text(0))) {
      problem = "its name is not a three-letter lower-case code";
    } else if (!st.column_is_null(1) && st.column_type(1) != sqlite::Type::Integer) {
      problem = "its synced_at is not a whole number";
    } else if (!st.column_is_null(2) && (st.column_type(2) != sqlite::Type::Text || !is_uuid_text(st.column_text(2)))) {
      problem = "its synced_id is not a UUID";
    }
    if (!problem.empty()) {
      st.reset();
      return base::fail(base::ErrorKind::Parse, "the artifact's languages row {} cannot be read: {}", row, problem);
    }
  }
  if (row == 0) {
    return base::fail(base::ErrorKind::Parse, "the artifact names no language: its languages table is empty");
  }
  return {};
}

// What an artifact must be before anything reads its rows or a scratch build starts:
// on a connection of its own that trusts nothing of the file's schema, its schema
// version, its tables and its language rows.
base::Result<void> check_artifact_file(const std::string& artifact_path) {
  auto conn = TRY(sqlite::Connection::open_in_memory());
  TRY(sqlite::distrust_schemas(conn));
  TRY(sqlite::attach_database(conn, artifact_path, "src", /*keyed=*/false));
  const int64_t version = TRY(sqlite::user_version(conn, "src"));
  if (version != kDictionarySchemaVersion) {
    return base::fail(base::ErrorKind::InvalidArgument,
                      "artifact carries device schema {}; this build installs schema {}", version,
                      kDictionarySchemaVersion);
  }
  TRY(check_artifact_tables(conn));
  return check_language_rows(conn);
}

// One full-text table of the schema: its name, its one indexed column and its content
// table, read from the schema's own statement.
struct FullTextTable {
  std::string_view name;
  std::string_view column;
  std::string_view content;
  std::string_view statement;
};

std::vector<FullTextTable> full_text_tables() {
  std::vector<FullTextTable> out;
  for (std::string_view name : FTS_TABLES) {
    const std::string head = fmt::format("CREATE VIRTUAL TABLE {} USING fts5(", name);
    const size_t at = DICTIONARY_SCHEMA_V6.find(head);
    const size_t end = DICTIONARY_SCHEMA_V6.find(';', at);
    const std::string_view statement = DICTIONARY_SCHEMA_V6.substr(at, end + 1 - at);
    const std::string_view args = statement.substr(head.size());
    const size_t content = args.find("content='") + 9;
    out.push_back({.name = name,
                   .column = args.substr(0, args.find(',')),
                   .content = args.substr(content, args.find('\'', content) - content),
                   .statement = statement});
  }
  return out;
}

// The five full-text indexes of an install, built on two threads of their own (each
// taking the next index in schema order) while the install connection derives its key
// and copies the tables: from the artifact's rows, in a plain scratch file beside the
// artifact ("{artifact}-{table}"), by the schema's own statement, "rebuild" and
// "optimize". An index depends on nothing but its content table's rowids and texts, so
// each is the one a rebuild in place would make, and the install copies its shadow
// tables in whole. This is our rule in place of the rebuild in the install's
// transaction, which read back and decrypted every page of the copied tables and ran
// the five tokenisations one after the other on the caller's thread; the installed
// file is the same. Two threads finish the builds well within the copy, and more
// (one per index) slowed the copy itself, which they share the processor and its
// caches with.
class FullTextBuilds {
 public:
  explicit FullTextBuilds(const std::string& artifact_path) : tables_(full_text_tables()) {
    for (const FullTextTable& t : tables_) builds_.push_back({fmt::format("{}-{}", artifact_path, t.name), {}});
    for (int i = 0; i < kWorkers; ++i) {
      workers_.emplace_back("artifact-fts", [this, artifact_path] {
        for (size_t next; (next = next_.fetch_add(1)) < builds_.size();) {
          builds_[next].result = build(builds_[next].path, artifact_path, tables_[next], stop_);
        }
      });
    }
  }
  FullTextBuilds(const FullTextBuilds&) = delete;
  FullTextBuilds& operator=(const FullTextBuilds&) = delete;
  // Builds still running when the install failed first are interrupted.
  ~FullTextBuilds() {
    stop_ = true;
    join();
    remove_files();
  }

  // The scratch files, and a journal any of them left.
  void remove_files() {
    std::error_code ignored;
    for (const Build& b : builds_) {
      std::filesystem::remove(b.path, ignored);
      std::filesystem::remove(b.path + "-journal", ignored);
    }
  }

  // Waits for the builds, then copies each index into `conn`'s main schema (inside
  // its transaction); the first failure.
  base::Result<void> copy_into(sqlite::Connection& conn) {
    join();
    for (const Build& b : builds_) TRY(b.result);
    // The shadow tables are written by these statements alone, and the flag is back
    // on before anything else runs here.
    TRY(sqlite::set_defensive(conn, false));
    auto copied = [&]() -> base::Result<void> {
      for (size_t i = 0; i < builds_.size(); ++i) {
        const std::string schema = fmt::format("fts{}", i);
        TRY(sqlite::attach_database(conn, builds_[i].path, schema, /*keyed=*/false));
        attached_.push_back(schema);
        for (std::string_view shadow : {"data", "idx"}) {
          const std::string table = fmt::format("{}_{}", tables_[i].name, shadow);
          TRY(conn.execute_batch(ds::delete_rows("main", table)));
          TRY(conn.execute_batch(ds::copy_rows(schema, "main", table)));
        }
      }
      return {};
    }();
    TRY(sqlite::set_defensive(conn, true));
    return copied;
  }

  // After the transaction ended: the scratch files leave the connection.
  void detach(sqlite::Connection& conn) {
    for (const std::string& schema : attached_) (void)conn.execute_batch(ds::detach(schema));
    attached_.clear();
  }

 private:
  static constexpr int kWorkers = 2;

  struct Build {
    std::string path;
    base::Result<void> result;
  };

  static base::Result<void> build(const std::string& path, const std::string& artifact_path, const FullTextTable& t,
                                  const std::atomic<bool>& stop) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    sqlite::Connection c = TRY(sqlite::Connection::open(path));
    sqlite::interrupt_when(c, stop);
    // Before the defensive flag, which ignores journal_mode = OFF: a scratch file is
    // written once and thrown away, and keeps no rollback journal.
    TRY(c.execute_batch(ds::kJournalOff));
    TRY(c.execute_batch(ds::kSynchronousOff));
    TRY(sqlite::distrust_schemas(c));
    TRY(sqlite::attach_database(c, artifact_path, "src", /*keyed=*/false));
    TRY(c.execute_batch(ds::create_content_table(t.content, t.column)));
    TRY(c.execute_batch(ds::copy_content_rows(t.content, t.column)));
    TRY(c.execute_batch(ds::detach("src")));
    TRY(c.execute_batch(t.statement));
    TRY(c.execute(ds::fts_rebuild("main", t.name)));
    TRY(c.execute(ds::fts_optimize("main", t.name)));
    return {};
  }

  void join() {
    for (base::Thread& w : workers_) {
      if (w.joinable()) w.join();
    }
  }

  std::vector<FullTextTable> tables_;
  std::atomic<bool> stop_ = false;
  std::vector<Build> builds_;
  std::atomic<size_t> next_ = 0;
  std::vector<base::Thread> workers_;
  std::vector<std::string> attached_;
};

// The schema's statements in the order the install runs them. Each of the seven
// tables is created right before its rows are copied, the tables with an index after
// those without, and the full-text tables and triggers after all of them.
//
// The copy spills pages to the write-ahead log as it goes, and a page it writes again
// after a spill is written over its earlier frame, which makes the commit read back
// and re-checksum every frame from the earliest such one on. A table or index made up
// front, then filled later, is such a page; an index is always one (it is made before
// its table's rows and filled after them). So nothing is made before it is needed, and
// the first index comes after the largest tables: the commit re-checksums about half
// the log instead of all of it. The objects and their statements are those of the
// schema; only the order of their creation (and so their root pages) differs.
struct InstallStatements {
  std::string pragmas;
  // Per table, in copy order: its statement and those of its indexes.
  std::vector<std::pair<std::string_view, std::string>> tables;
  std::string rest;
};

InstallStatements install_statements() {
  struct Statement {
    std::string text;
    std::string table;  // the table a CREATE TABLE or CREATE INDEX is for
    bool pragma = false;
  };
  std::vector<Statement> statements;
  size_t at = 0;
  while (at < DICTIONARY_SCHEMA_V6.size()) {
    size_t next = DICTIONARY_SCHEMA_V6.find('\n', at);
    next = next == std::string_view::npos ? DICTIONARY_SCHEMA_V6.size() : next + 1;
    const std::string_view line = DICTIONARY_SCHEMA_V6.substr(at, next - at);
    at = next;
    if (const auto keyword = schema_statement_keyword(line); keyword || statements.empty()) {
      Statement st;
      const std::string_view head = line.substr(0, keyword.value_or(0));
      const std::string_view rest = line.substr(keyword.value_or(0));
      const auto word = [](std::string_view text) { return std::string(text.substr(0, text.find_first_of(" (;"))); };
      if (head.find("TABLE") != std::string_view::npos && head.find("VIRTUAL") == std::string_view::npos) {
        st.table = word(rest);
      } else if (head.find("INDEX") != std::string_view::npos) {
        st.table = word(rest.substr(rest.find(" ON ") + 4));
      }
      st.pragma = head.find("PRAGMA") != std::string_view::npos;
      statements.push_back(std::move(st));
    }
    statements.back().text.append(line);
  }
  InstallStatements out;
  std::vector<std::pair<std::string_view, std::string>> indexed;
  for (std::string_view table : kArtifactTables) {
    std::string text;
    bool has_index = false;
    for (const Statement& st : statements) {
      if (st.table != table) continue;
      text.append(st.text);
      has_index =
          has_index || st.text.find("UNIQUE") != std::string::npos || st.text.find("CREATE INDEX") != std::string::npos;
    }
    (has_index ? indexed : out.tables).emplace_back(table, std::move(text));
  }
  out.tables.insert(out.tables.end(), indexed.begin(), indexed.end());
  for (const Statement& st : statements) {
    if (st.pragma) out.pragmas.append(st.text);
    if (!st.pragma && st.table.empty()) out.rest.append(st.text);
  }
  return out;
}

base::Result<void> install_dictionary_artifact(sqlite::Connection& conn, FullTextBuilds& full_text) {
  static const InstallStatements statements = install_statements();
  return sqlite::run_in_transaction(
      conn,
      [&full_text](sqlite::Connection& c) -> base::Result<void> {
        TRY(drop_schema_objects(c, "main"));
        TRY(c.execute_batch(statements.pragmas));
        // The copy runs without triggers; the full-text indexes come whole after it.
        for (const auto& [table, create] : statements.tables) {
          TRY(c.execute_batch(create));
          TRY(c.execute_batch(ds::copy_rows("src", "main", table)));
        }
        TRY(c.execute_batch(statements.rest));
        return full_text.copy_into(c);
      },
      sqlite::TxMode::Immediate);
}

base::Result<void> check_install_compacted(sqlite::Connection& conn) {
  const sqlite::PageCounts pages = TRY(sqlite::page_counts(conn));
  if (install_needs_vacuum(pages.free, pages.total)) TRY(sqlite::vacuum(conn));
  return sqlite::wal_checkpoint_truncate(conn);
}

}  // namespace

bool install_needs_vacuum(int64_t free_pages, int64_t total_pages) { return free_pages * 4 > total_pages; }

struct InstallConnection::State {
  std::optional<base::Result<sqlite::Connection>> conn;
  base::Thread thread;

  ~State() {
    if (thread.joinable()) thread.join();
  }
  base::Result<sqlite::Connection> take() {
    if (thread.joinable()) thread.join();
    return std::move(*conn);
  }
};

InstallConnection::InstallConnection(std::unique_ptr<State> s) : s_(std::move(s)) {}
InstallConnection::InstallConnection(InstallConnection&&) noexcept = default;
InstallConnection& InstallConnection::operator=(InstallConnection&&) noexcept = default;
InstallConnection::~InstallConnection() = default;

InstallConnection InstallConnection::start(const std::string& dictionary_path) {
  auto s = std::make_unique<State>();
  State* raw = s.get();
  s->thread = base::Thread("install-open", [raw, dictionary_path] {
    raw->conn = [&]() -> base::Result<sqlite::Connection> {
      // The install writes the whole dictionary into the write-ahead log, rewrites its
      // checksums at the commit and copies it into the file at the checkpoint: through
      // the bulk-write VFS that is a few thousand large reads and writes instead of
      // some 400 000 page-sized ones. The statements, the transaction and the file
      // are those of the default VFS.
      sqlite::Connection conn = TRY(sqlite::open_keyed_connection(dictionary_path, sqlite::bulk_write_vfs()));
      // The first read of the file derives its key.
      TRY(conn.execute_batch(ds::kFirstRead));
      return conn;
    }();
  });
  return InstallConnection(std::move(s));
}

namespace {

base::Result<void> install_on(const std::string& dictionary_path, const std::string& artifact_path,
                              FullTextBuilds& full_text, InstallConnection::State& connection) {
  sqlite::Connection conn = TRY(connection.take());
  TRY(sqlite::distrust_schemas(conn));
  TRY(sqlite::set_busy_timeout(conn, sqlite::kBusyTimeoutMs));
  TRY(sqlite::set_synchronous_off(conn));
  TRY(sqlite::set_foreign_keys(conn, false));
  TRY(sqlite::attach_database(conn, artifact_path, "src", /*keyed=*/false));
  auto installed = install_dictionary_artifact(conn, full_text);
  // The scratch files go as soon as the transaction has ended, before the compaction.
  full_text.detach(conn);
  full_text.remove_files();
  TRY(installed);
  if (auto compacted = check_install_compacted(conn); !compacted) {
    base::log::warn(kLogTarget, "the install left free pages or a write-ahead log behind: {}",
                    compacted.error().message());
  }
  refresh_search_structures(dictionary_path);
  return {};
}

}  // namespace

base::Result<void> install_artifact_file(const std::string& dictionary_path, const std::string& artifact_path) {
  return install_artifact_file(dictionary_path, artifact_path, InstallConnection::start(dictionary_path));
}

namespace {

base::Result<void> check_install_room(const std::string& dictionary_path, const std::string& artifact_path,
                                      const ArtifactLimits& limits) {
  if (!limits.free_bytes) return {};
  std::error_code ec;
  const uint64_t size = std::filesystem::file_size(artifact_path, ec);
  if (ec) return base::fail(io_error("size of", artifact_path, ec.value()));
  const std::optional<uint64_t> free = limits.free_bytes(dictionary_path);
  const uint64_t needed = kInstallRoomFactor * size + limits.keep_free;
  if (free && *free < needed) {
    return base::fail(base::ErrorKind::Io,
                      "the install needs {} bytes free at {} and {} are; the dictionary stays as it was", needed,
                      dictionary_path, *free);
  }
  return {};
}

}  // namespace

base::Result<void> install_artifact_file(const std::string& dictionary_path, const std::string& artifact_path,
                                         InstallConnection connection, const ArtifactLimits& limits) {
  TRY(check_artifact_file(artifact_path));
  TRY(check_install_room(dictionary_path, artifact_path, limits));
  // Started before the connection is taken, so that they run while its key is derived
  // (when provisioning has not derived it during the download); an install that fails
  // before it takes them stops them.
  FullTextBuilds full_text(artifact_path);
  return install_on(dictionary_path, artifact_path, full_text, *connection.s_);
}

}  // namespace pellum::dict::artifact
