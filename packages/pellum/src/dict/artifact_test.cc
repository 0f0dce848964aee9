#include "pellum/dict/artifact.h"

#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <zstd.h>

#include "dict/artifact_test_support.h"
#include "dict/dict_test_support.h"
#include "pellum/db/pool.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search.h"

namespace pellum::dict::artifact {
namespace {

using namespace pellum::dict::testing;
namespace api = vantrel::api;

std::string zstd_frame(std::string_view plain, int level = 3) {
  std::string out(ZSTD_compressBound(plain.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), plain.data(), plain.size(), level));
  return out;
}

std::string seal(std::string_view plain) {
  auto sealed = cipher_utils::encrypt_payload(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(plain.data()), plain.size()));
  EXPECT_TRUE(sealed) << sealed.error().message();
  return std::string(sealed->begin(), sealed->end());
}

std::span<const uint8_t> bytes_of(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

struct Fed {
  base::Result<void> result;
  std::string file;
  std::vector<sync::DictProgress> progress;
};

// Feeds `body` in the given pieces (the last piece runs to the end) into a new body
// writing `path`, then finishes it.
Fed feed(const std::string& path, std::string_view body, const std::vector<size_t>& cuts,
         std::optional<uint64_t> length, ArtifactLimits limits = default_artifact_limits()) {
  Fed out;
  auto file = create_artifact_file(path);
  EXPECT_TRUE(file) << file.error().message();
  auto w = ArtifactBody::open(
      std::move(*file), [&](sync::SyncEvent e) { out.progress.push_back(std::get<sync::DictProgress>(e)); },
      std::move(limits));
  EXPECT_TRUE(w);
  size_t at = 0;
  out.result = {};
  auto piece = [&](size_t end) -> bool {
    auto r = w->consume(bytes_of(body.substr(at, end - at)), end, length);
    at = end;
    if (!r) out.result = std::move(r);
    return bool(r);
  };
  bool ok = true;
  for (size_t c : cuts) {
    if (!(ok = piece(std::min(c, body.size())))) break;
  }
  if (ok) ok = piece(body.size());
  if (ok) {
    api::DownloadReport report{.bytes = body.size(), .host = "storage.test", .content_length = length};
    out.result = w->finish(report);
  }
  out.file = read_file(path);
  return out;
}

std::vector<size_t> every(size_t step, size_t n) {
  std::vector<size_t> cuts;
  for (size_t at = step; at < n; at += step) cuts.push_back(at);
  return cuts;
}

class Body : public ::testing::Test {
 protected:
  std::string path() const { return dir_.file("dictionary.db.artifact"); }
  TempDir dir_;
};

TEST_F(Body, AnyChunkSplitGivesTheSameFile) {
  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += fmt::format("row {} of the artifact; ", i * 7919 % 10007);
  // Two frames in a row decompress into one file.
  const std::string stream = zstd_frame(plain.substr(0, 100000)) + zstd_frame(plain.substr(100000), 19);
  const std::string body = seal(stream);
  const size_t n = body.size();
  std::mt19937 rng(11);
  std::vector<size_t> random_cuts;
  for (size_t at = 0; at < n; at += std::uniform_int_distribution<size_t>(1, 9000)(rng)) random_cuts.push_back(at);
  const std::vector<std::pair<const char*, std::vector<size_t>>> splits = {
      {"whole", {}},   {"one byte each", every(1, n)}, {"inside the nonce", {5}}, {"inside the tag", {n - 7}},
      {"at 28", {28}}, {"random", random_cuts},
  };
  write_file(path(), std::string(500000, 'x'));  // an earlier, longer file is truncated
  for (const auto& [name, cuts] : splits) {
    SCOPED_TRACE(name);
    Fed f = feed(path(), body, cuts, n);
    ASSERT_TRUE(f.result) << f.result.error().chain();
    EXPECT_EQ(f.file, plain);
  }
}

// A frame whose output ends exactly on the decompressor's 32 KiB output buffer is as
// complete as any other: the stream ends cleanly whichever pieces the body comes in.
TEST_F(Body, StreamsEndingOnTheOutputBufferAreComplete) {
  constexpr size_t kBuffer = 32768;
  std::mt19937 rng(5);
  auto text = [&](size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>('a' + std::uniform_int_distribution<int>(0, 5)(rng));
    return s;
  };
  struct Case {
    std::string name;
    std::string plain;
    bool two_frames;
  };
  std::vector<Case> cases = {
      {.name = "a 1 MiB run of zeros", .plain = std::string(32 * kBuffer, '\0'), .two_frames = false}};
  for (size_t k : {1, 2, 3, 8}) {
    for (int delta : {-1, 0, 1}) {
      const size_t n = k * kBuffer + static_cast<size_t>(static_cast<std::ptrdiff_t>(delta));
      cases.push_back({.name = fmt::format("{}x32KiB{:+}", k, delta), .plain = text(n), .two_frames = false});
      // The first frame ends exactly on the buffer, the second wherever n puts it.
      if (n > kBuffer)
        cases.push_back(
            {.name = fmt::format("{}x32KiB{:+} in two frames", k, delta), .plain = text(n), .two_frames = true});
    }
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = c.two_frames
                                   ? zstd_frame(c.plain.substr(0, kBuffer)) + zstd_frame(c.plain.substr(kBuffer))
                                   : zstd_frame(c.plain);
    const std::string body = seal(stream);
    for (size_t step : {size_t{0}, size_t{1}, size_t{7}, size_t{28}, size_t{29}, size_t{1000}, size_t{4096},
                        size_t{32768}, size_t{65536}}) {
      SCOPED_TRACE(step == 0 ? std::string("whole") : fmt::format("pieces of {}", step));
      Fed f = feed(path(), body, step == 0 ? std::vector<size_t>{} : every(step, body.size()), body.size());
      ASSERT_TRUE(f.result) << f.result.error().chain();
      EXPECT_EQ(f.file.size(), c.plain.size());
      EXPECT_TRUE(f.file == c.plain);
    }
  }
}

// A small sealed stream that decompresses to far more than any dictionary stops at the
// limit, or before the disk fills, whichever comes first.
TEST_F(Body, OutputStopsAtItsLimitAndBeforeTheDiskFills) {
  constexpr uint64_t kMib = 1 << 20;
  const std::string zeros(64 * kMib, '\0');
  const std::string body = seal(zstd_frame(zeros, 19));
  ASSERT_LT(body.size(), 64 * 1024u);

  ArtifactLimits small = default_artifact_limits();
  small.max_bytes = 3 * kMib;
  Fed capped = feed(path(), body, every(1000, body.size()), body.size(), small);
  ASSERT_FALSE(capped.result);
  EXPECT_EQ(capped.result.error().message(), "the artifact decompresses to more than its limit of 3145728 bytes");
  EXPECT_LE(capped.file.size(), 3 * kMib);

  // A file system with 20 MiB above what is kept free: the write stops at the first
  // check after the room fell below one step.
  ArtifactLimits room = default_artifact_limits();
  room.keep_free = 100 * kMib;
  room.free_bytes = [&](const std::string& p) -> std::optional<uint64_t> {
    return 120 * kMib - std::filesystem::file_size(p);
  };
  Fed full = feed(path(), body, {}, body.size(), room);  // whole: every output fills the 32 KiB buffer
  ASSERT_FALSE(full.result);
  EXPECT_EQ(full.result.error().message(),
            fmt::format("the artifact stops before the disk fills: {} bytes free at {}, {} kept free", 104 * kMib,
                        path(), 100 * kMib));
  EXPECT_EQ(full.file.size(), 16 * kMib);

  // The sealed body itself is held to the limit, by its length when it is known.
  ArtifactLimits tiny = default_artifact_limits();
  tiny.max_bytes = 1000;
  const std::string skippable = std::string("\x50\x2a\x4d\x18\xd0\x07\x00\x00", 8) + std::string(2000, 'p');
  const std::string padded = seal(zstd_frame(std::string(400, 'a')) + skippable);
  for (std::optional<uint64_t> length : {std::optional<uint64_t>(padded.size()), std::optional<uint64_t>()}) {
    Fed long_body = feed(path(), padded, every(100, padded.size()), length, tiny);
    ASSERT_FALSE(long_body.result);
    EXPECT_EQ(long_body.result.error().message(), "the artifact's body passed its limit of 1000 bytes");
  }

  // Within the limits, the default ones included, nothing changes.
  Fed whole = feed(path(), body, {}, body.size());
  ASSERT_TRUE(whole.result) << whole.result.error().chain();
  EXPECT_TRUE(whole.file == zeros);
}

TEST_F(Body, ShortTamperedAndCutStreamsFail) {
  // 28 bytes: an empty plaintext, an empty file.
  Fed empty = feed(path(), seal(""), {}, 28);
  ASSERT_TRUE(empty.result) << empty.result.error().chain();
  EXPECT_EQ(empty.file, "");

  Fed short_body = feed(path(), seal("").substr(0, 27), {10}, 27);
  ASSERT_FALSE(short_body.result);
  EXPECT_EQ(short_body.result.error().chain(),
            "artifact body was 27 bytes from storage.test (content-length 27, content-type absent, 0 resumes): "
            "encrypted payload is truncated");

  const std::string plain(300000, 'k');
  const std::string body = seal(zstd_frame(plain));
  for (size_t pos : {size_t{3}, size_t{40}, body.size() / 2, body.size() - 1}) {
    SCOPED_TRACE(pos);
    std::string bad = body;
    bad[pos] = static_cast<char>(bad[pos] ^ 0x10);
    Fed f = feed(path(), bad, {1000}, bad.size());
    ASSERT_FALSE(f.result);
    if (pos == body.size() - 1) {
      // Only the tag changed: the plaintext is whole, the tag check refuses it.
      EXPECT_EQ(f.result.error().message(), fmt::format("artifact body was {} bytes from storage.test (content-length "
                                                        "{}, content-type absent, 0 resumes)",
                                                        bad.size(), bad.size()));
      EXPECT_EQ(f.result.error().root_message(), "encrypted payload failed authentication");
    }
  }

  // A stream whose last frame is cut short, sealed whole: the tag passes, the file does not.
  const std::string frame = zstd_frame(plain);
  Fed cut = feed(path(), seal(frame.substr(0, frame.size() - 4)), {}, std::nullopt);
  ASSERT_FALSE(cut.result);
  EXPECT_NE(cut.result.error().message().find("ends inside a frame"), std::string::npos);

  // Bytes that are no zstd stream fail in the decompressor.
  Fed garbage = feed(path(), seal("this is not zstd"), {}, std::nullopt);
  ASSERT_FALSE(garbage.result);
  EXPECT_NE(garbage.result.error().message().find("does not decompress"), std::string::npos);
}

TEST_F(Body, ProgressInWholeMibOfTheSealedBody) {
  // A skippable frame fills the sealed body to exactly 3 MiB and writes nothing.
  const size_t mib = 1048576;
  std::string plain(3 * mib - 28, '\0');
  const uint32_t magic = 0x184D2A50, size = static_cast<uint32_t>(plain.size() - 8);
  std::memcpy(plain.data(), &magic, 4);
  std::memcpy(plain.data() + 4, &size, 4);
  const std::string body = seal(plain);
  ASSERT_EQ(body.size(), 3 * mib);

  auto counts = [](const Fed& f) {
    std::vector<std::pair<int64_t, int64_t>> out;
    for (const auto& p : f.progress) {
      EXPECT_EQ(p.lang, "all");
      EXPECT_EQ(p.sync_type, sync::SyncType::Snapshot);
      out.emplace_back(p.count, p.total_count);
    }
    return out;
  };
  Fed f = feed(path(), body, every(16384, body.size()), body.size());
  ASSERT_TRUE(f.result) << f.result.error().chain();
  EXPECT_EQ(counts(f), (std::vector<std::pair<int64_t, int64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
  // One chunk crossing several MiB gives one event.
  Fed big = feed(path(), body, {100, 2 * mib + 5}, body.size() + 1);
  EXPECT_EQ(counts(big), (std::vector<std::pair<int64_t, int64_t>>{{0, 4}, {2, 4}, {3, 4}}));
  // No length announced: no event.
  Fed unknown = feed(path(), body, every(16384, body.size()), std::nullopt);
  ASSERT_TRUE(unknown.result);
  EXPECT_TRUE(unknown.progress.empty());
}

// --- install ---------------------------------------------------------------------------

class Install : public ::testing::Test {
 protected:
  void SetUp() override {
    auto pool = db::open_user_database(dir_.path, 1, dict::attach_dictionary);
    ASSERT_TRUE(pool) << pool.error().message();
    pool_.emplace(std::move(*pool));
    dictionary_ = dir_.file("dictionary.db");
  }
  // The plain artifact database of `entries` at `name`.
  std::string artifact(const std::string& name, const std::vector<vantrel::records::ModifiedDictionaryEntry>& entries,
                       int64_t version = 6) {
    const std::string p = dir_.file(name);
    write_artifact_database(p, entries, version);
    return p;
  }
  std::vector<std::string> found(std::string_view q) { return found_headwords(*pool_, q); }
  int64_t count(const std::string& sql) {
    auto conn = pool_->get();
    return query_int(**conn, sql);
  }

  TempDir dir_;
  std::optional<db::PellumPool> pool_;
  std::string dictionary_;
};

TEST_F(Install, ReplacesTheWholeDictionaryAndOnlySoundArtifactsGetIn) {
  ASSERT_TRUE(install_artifact_file(dictionary_, artifact("a.db", word_entries("alpha", 1, 30))));
  EXPECT_EQ(found("alpha7"), std::vector<std::string>{"alpha7"});
  EXPECT_EQ(count("SELECT count(*) FROM dict.entries"), 30);
  const int64_t triggers = static_cast<int64_t>(schema_trigger_statements(DICTIONARY_SCHEMA_V6).size());
  EXPECT_EQ(count("SELECT count(*) FROM dict.sqlite_master WHERE type = 'trigger'"), triggers);
  EXPECT_EQ(count("PRAGMA dict.user_version"), 6);
  // The schema's objects, each by its own statement: none lost, none added.
  {
    auto made = sqlite::Connection::open_in_memory();
    ASSERT_TRUE(made && made->execute_batch(DICTIONARY_SCHEMA_V6));
    const std::string objects = "SELECT type || ' ' || name || ' ' || tbl_name || ' ' || ifnull(sql, '') FROM ";
    auto conn = pool_->get();
    EXPECT_EQ(query_texts(**conn, objects + "dict.sqlite_master ORDER BY 1"),
              query_texts(*made, objects + "sqlite_master ORDER BY 1"));
  }
  // A hand-made table and trigger go with the old content.
  {
    auto conn = pool_->get();
    exec(**conn, "CREATE TABLE dict.extra (x); CREATE TRIGGER dict.by_hand AFTER INSERT ON extra BEGIN SELECT 1; END;");
  }

  struct Refused {
    const char* name;
    std::function<std::string()> make;
    std::string error;          // start of the message
    bool by_the_checks = true;  // refused before any of its rows is read
  };
  // The artifact "bad.db" of three entries, changed by `sql`.
  auto changed = [&](const std::string& sql) {
    std::string p = artifact("bad.db", word_entries("beta", 1, 3));
    auto c = sqlite::Connection::open(p);
    EXPECT_TRUE(c->execute_batch(sql)) << sql;
    return p;
  };
  const Refused refused[] = {
      {.name = "schema 5",
       .make = [&] { return artifact("v5.db", word_entries("beta", 1, 3), 5); },
       .error = "artifact carries device schema 5; this build installs schema 6"},
      {.name = "schema 0",
       .make = [&] { return artifact("v0.db", word_entries("beta", 1, 3), 0); },
       .error = "artifact carries device schema 0; this build installs schema 6"},
      {.name = "no languages",
       .make =
           [&] {
             std::string p = artifact("nolang.db", word_entries("beta", 1, 3));
             auto c = sqlite::Connection::open(p);
             EXPECT_TRUE(c->execute_batch("DROP TABLE languages"));
             return p;
           },
       .error = "the artifact has no table languages"},
      {.name = "a view",
       .make =
           [&] {
             std::string p = artifact("view.db", word_entries("beta", 1, 3));
             auto c = sqlite::Connection::open(p);
             EXPECT_TRUE(
                 c->execute_batch("DROP TABLE languages; CREATE VIEW languages AS SELECT 'eng' AS name, "
                                  "NULL AS synced_at, NULL AS synced_id"));
             return p;
           },
       .error = "the artifact's languages is a view, not a table"},
      {.name = "other columns",
       .make =
           [&] {
             std::string p = artifact("cols.db", word_entries("beta", 1, 3));
             auto c = sqlite::Connection::open(p);
             EXPECT_TRUE(c->execute_batch("DROP TABLE languages; CREATE TABLE languages (name, synced_id, synced_at)"));
             return p;
           },
       .error = "the artifact's table languages has the columns (name, synced_id, synced_at)"},
      {.name = "a constraint broken in the copy",
       .make =
           [&] {
             std::string p = artifact("twice.db", word_entries("beta", 1, 3));
             auto c = sqlite::Connection::open(p);
             EXPECT_TRUE(
                 c->execute_batch("DROP TABLE entries; CREATE TABLE entries (id INTEGER PRIMARY KEY, uuid, lang, "
                                  "headword, updated_at, frequency_rank);"
                                  "INSERT INTO entries VALUES (1, 'u', 'eng', 'beta1', 0, NULL), "
                                  "(2, 'u', 'eng', 'beta2', 0, NULL)"));
             return p;
           },
       .error = "UNIQUE constraint failed: entries.uuid",
       .by_the_checks = false},
      // The full-text indexes are built from the content tables' row ids: a table whose
      // id is not its row id would index rows the install does not copy.
      {.name = "a content table whose id is not its row id",
       .make =
           [&] {
             return changed(
                 "DROP TABLE spellings; CREATE TABLE spellings (id INT PRIMARY KEY, text TEXT NOT NULL);"
                 "INSERT INTO spellings (rowid, id, text) VALUES (1, 65536, 'beta1')");
           },
       .error = "the artifact's table spellings does not keep its id as its row id"},
      {.name = "a virtual table",
       .make = [&] { return changed("DROP TABLE spellings; CREATE VIRTUAL TABLE spellings USING fts5(id, text)"); },
       .error = "the artifact's spellings is a virtual table, not a table"},
      {.name = "a view of a content table is never run",
       .make =
           [&] {
             return changed(
                 "DROP TABLE spellings; CREATE VIEW spellings AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
                 "SELECT i + 1 FROM n WHERE i < 100000000) SELECT i AS id, 'w' || i AS text FROM n");
           },
       .error = "the artifact's spellings is a view, not a table"},
      // Every pass reads the language rows before it learns of a newer artifact.
      {.name = "a language name that is not UTF-8",
       .make = [&] { return changed("UPDATE languages SET name = CAST(x'ff6e67' AS TEXT)"); },
       .error = "the artifact's languages row 1 cannot be read: its name is not a three-letter lower-case code"},
      {.name = "a language name that is not a code",
       .make = [&] { return changed("UPDATE languages SET name = 'english'"); },
       .error = "the artifact's languages row 1 cannot be read: its name is not a three-letter lower-case code"},
      {.name = "a checkpoint that is not an entry id",
       .make = [&] { return changed("UPDATE languages SET synced_id = 'last'"); },
       .error = "the artifact's languages row 1 cannot be read: its synced_id is not a UUID"},
      {.name = "a checkpoint time that is not a whole number",
       .make = [&] { return changed("UPDATE languages SET synced_at = 'soon'"); },
       .error = "the artifact's languages row 1 cannot be read: its synced_at is not a whole number"},
      {.name = "no language",
       .make = [&] { return changed("DELETE FROM languages"); },
       .error = "the artifact names no language: its languages table is empty"},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    const std::string art = r.make();
    DirectoryWatch watch(dir_.path.string());
    auto installed = install_artifact_file(dictionary_, art);
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message().starts_with(r.error)) << installed.error().message();
    if (r.by_the_checks) {
      // Nothing of it was read into a scratch file.
      for (const std::string& name : watch.created()) EXPECT_FALSE(name.ends_with("_fts")) << name;
    }
    EXPECT_EQ(found("alpha7"), std::vector<std::string>{"alpha7"});
    EXPECT_TRUE(found("beta1").empty());
    EXPECT_EQ(count("SELECT count(*) FROM dict.sqlite_master WHERE name = 'extra'"), 1);
  }
  // The full-text indexes' scratch files are gone, whatever the outcome.
  for (const auto& item : std::filesystem::directory_iterator(dir_.path)) {
    EXPECT_FALSE(item.path().filename().string().ends_with("_fts")) << item.path();
  }

  // A path with a quote attaches; the new content replaces everything.
  ASSERT_TRUE(install_artifact_file(dictionary_, artifact("it's.db", word_entries("gamma", 100, 5))));
  EXPECT_TRUE(found("alpha7").empty());
  EXPECT_EQ(found("gamma101"), std::vector<std::string>{"gamma101"});
  EXPECT_EQ(count("SELECT count(*) FROM dict.sqlite_master WHERE name IN ('extra', 'by_hand')"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM dict.sqlite_master WHERE type = 'trigger'"), triggers);
  EXPECT_EQ(count("SELECT count(*) FROM dict.languages WHERE name = 'eng'"), 1);
}

// The surface tables hold enough distinct words that a rebuild leaves several
// segments for optimize to merge (five for the spellings).
TEST_F(Install, FullTextIndexesAreThoseARebuildInPlaceMakes) {
  const std::string art = artifact("many.db", {});
  {
    auto c = sqlite::Connection::open(art);
    for (const auto& trigger : query_texts(*c, "SELECT name FROM sqlite_master WHERE type = 'trigger'")) {
      exec(*c, "DROP TRIGGER " + trigger);
    }
    exec(*c,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000),"
         " w(i, t) AS (SELECT i * 7, printf('w%x q%d z%05d', i * 2654435761 % 1000003, i % 97, i) FROM n)"
         " INSERT INTO entries SELECT i, 'u' || i, 'eng', t, 0, NULL FROM w;"
         "INSERT INTO spellings SELECT id + 3, headword || ' s' FROM entries;"
         "INSERT INTO inflection_texts SELECT id + 5, 'i' || headword FROM entries WHERE id % 3 = 0;"
         "INSERT INTO readings SELECT id, headword, 0, 'r', 'l' || (id % 1000) FROM entries;"
         "INSERT INTO inflection_readings SELECT id + 1, 'x ' || headword, 'r', 'l' FROM entries WHERE id % 2 = 0");
  }
  ASSERT_TRUE(install_artifact_file(dictionary_, art));

  auto conn = sqlite::open_keyed_connection(dictionary_);
  ASSERT_TRUE(conn) << conn.error().message();
  auto shadow_rows = [&] {
    std::vector<std::string> out;
    for (std::string_view fts : FTS_TABLES) {
      for (const char* rows : {"id || ':' || hex(block) FROM {}_data ORDER BY id",
                               "segid || ':' || hex(term) || ':' || pgno FROM {}_idx ORDER BY segid, term",
                               "k || ':' || v FROM {}_config ORDER BY k"}) {
        auto texts = query_texts(*conn, fmt::format(fmt::runtime(std::string("SELECT ") + rows), fts));
        out.push_back(fmt::format("{} {}", fts, fmt::join(texts, ",")));
      }
    }
    return out;
  };
  const auto installed = shadow_rows();
  ASSERT_TRUE(rebuild_fts_surfaces(*conn, "main"));
  EXPECT_EQ(shadow_rows(), installed);
  EXPECT_GT(query_int(*conn, "SELECT count(*) FROM spellings_fts WHERE spellings_fts MATCH 'q5'"), 300);
}

// Provisioning opens and keys the install's connection while the artifact still
// downloads: the install through it is the same, and a file it cannot read fails the
// install with the database's error and stays as it was.
TEST_F(Install, AConnectionStartedBeforeTheArtifactExistsInstallsIt) {
  InstallConnection early = InstallConnection::start(dictionary_);
  const std::string art = artifact("later.db", word_entries("later", 1, 20));
  ASSERT_TRUE(install_artifact_file(dictionary_, art, std::move(early)));
  EXPECT_EQ(found("later7"), std::vector<std::string>{"later7"});
  EXPECT_EQ(count("SELECT count(*) FROM dict.entries"), 20);

  const std::string plain = dir_.file("plain.db");
  write_file(plain, std::string(8192, 'x'));
  auto refused = install_artifact_file(plain, art, InstallConnection::start(plain));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "file is not a database");
  EXPECT_EQ(read_file(plain), std::string(8192, 'x'));
}

// The scratch files of the full-text builds are written once and thrown away: they
// keep no rollback journal, which would take as much again beside them.
TEST_F(Install, ScratchBuildsKeepNoRollbackJournal) {
  const std::string art = artifact("journal.db", word_entries("journal", 1, 3000));
  DirectoryWatch watch(dir_.path.string());
  ASSERT_TRUE(install_artifact_file(dictionary_, art));
  const std::vector<std::string> created = watch.created();
  EXPECT_TRUE(std::any_of(created.begin(), created.end(), [](const std::string& n) { return n.ends_with("_fts"); }));
  for (const std::string& name : created) EXPECT_FALSE(name.ends_with("-journal")) << name;
}

TEST_F(Install, CompactsWhenMoreThanAQuarterOfThePagesAreFree) {
  EXPECT_TRUE(install_needs_vacuum(26, 100));
  EXPECT_FALSE(install_needs_vacuum(25, 100));
  EXPECT_FALSE(install_needs_vacuum(0, 0));

  ASSERT_TRUE(install_artifact_file(dictionary_, artifact("big.db", word_entries("big", 1, 3000))));
  const auto big = std::filesystem::file_size(dictionary_);
  ASSERT_TRUE(install_artifact_file(dictionary_, artifact("small.db", word_entries("small", 1, 10))));
  EXPECT_LT(std::filesystem::file_size(dictionary_) * 4, big);
  EXPECT_EQ(count("PRAGMA dict.freelist_count"), 0);
  EXPECT_EQ(std::filesystem::file_size(dictionary_ + "-wal"), 0u);
}

// A tmpfs of its own for a test that needs a nearly full file system; unmounted (and
// its directory removed) when it goes.
class SmallFileSystem {
 public:
  // Empty when this process may not mount (it needs root).
  static std::unique_ptr<SmallFileSystem> mount(uint64_t bytes) {
    std::string dir = (std::filesystem::temp_directory_path() / "kelva-room-XXXXXX").string();
    if (!::mkdtemp(dir.data())) return nullptr;
    if (::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, fmt::format("size={},mode=700", bytes).c_str()) !=
        0) {
      ::rmdir(dir.c_str());
      return nullptr;
    }
    return std::unique_ptr<SmallFileSystem>(new SmallFileSystem(std::move(dir)));
  }
  ~SmallFileSystem() {
    ::umount2(path_.c_str(), MNT_DETACH);
    ::rmdir(path_.c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  uint64_t free_bytes() const {
    struct statvfs fs{};
    EXPECT_EQ(::statvfs(path_.c_str(), &fs), 0);
    return static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  }

 private:
  explicit SmallFileSystem(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// An install needs room for its scratch files, the write-ahead log and the new file
// beside the artifact: on a file system without it, the install is refused before it
// writes anything, and the dictionary stays as it was; with it, the install fits.
TEST(InstallRoom, NeedsRoomForTheWholeInstallBeforeItStarts) {
  TempDir made;
  const std::string plain = made.file("art.db");
  write_artifact_database(plain, word_entries("room", 1, 6000));
  const uint64_t size = std::filesystem::file_size(plain);
  constexpr uint64_t kMib = 1 << 20;
  for (const uint64_t room : {size, size * 3 + 2 * kMib}) {
    SCOPED_TRACE(room);
    // The grace dictionary and the artifact, then `room` free.
    auto fs = SmallFileSystem::mount(size + room + 2 * kMib);
    if (!fs) GTEST_SKIP() << "a small tmpfs cannot be mounted here (needs root): not run";
    const std::string dictionary = fs->file("dictionary.db");
    {
      auto pool = db::init_user_database(fs->file("user.db"), dictionary, 1, dict::attach_dictionary);
      ASSERT_TRUE(pool) << pool.error().chain();
    }
    std::filesystem::copy_file(plain, fs->file("dictionary.db.artifact"));
    // Another file takes the rest.
    ASSERT_GT(fs->free_bytes(), room);
    write_file(fs->file("other"), std::string(fs->free_bytes() - room, 'o'));
    const uint64_t free = fs->free_bytes();
    ASSERT_LE(free, room);
    ASSERT_GT(free, room - 8192);
    ArtifactLimits limits = default_artifact_limits();
    limits.keep_free = kMib;
    auto installed = install_artifact_file(dictionary, fs->file("dictionary.db.artifact"),
                                           InstallConnection::start(dictionary), limits);
    auto conn = sqlite::open_keyed_connection(dictionary);
    ASSERT_TRUE(conn) << conn.error().chain();
    if (room > 2 * size) {
      ASSERT_TRUE(installed) << installed.error().chain();
      EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM entries"), 6000);
      continue;
    }
    ASSERT_FALSE(installed);
    EXPECT_TRUE(installed.error().message().starts_with("the install needs")) << installed.error().chain();
    EXPECT_EQ(query_int(*conn, "PRAGMA user_version"), 0);
    EXPECT_EQ(query_int(*conn, "SELECT count(*) FROM entries"), 0);
    conn = base::fail(base::ErrorKind::Other, "closed");
    // Nothing was written: the free space is what it was.
    EXPECT_EQ(fs->free_bytes(), free);
  }
}

// The child of the crash test: installs and exits.
TEST(InstallChild, DISABLED_Run) {
  const char* dict = std::getenv("KELVA_TEST_INSTALL_DICTIONARY");
  const char* art = std::getenv("KELVA_TEST_INSTALL_ARTIFACT");
  if (!dict || !art) GTEST_SKIP();
  auto r = install_artifact_file(dict, art);
  std::_Exit(r ? 0 : 1);
}

// kill -9 of the installing process at random moments: the dictionary is then the old
// one or the new one, whole. KELVA_INSTALL_CRASH_RUNS sets the number of runs (4 by
// default for CI; 50 by hand).
TEST_F(Install, KilledInstallLeavesTheOldOrTheNewDictionary) {
  const char* runs_env = std::getenv("KELVA_INSTALL_CRASH_RUNS");
  const int runs = runs_env ? std::atoi(runs_env) : 4;
  ASSERT_TRUE(install_artifact_file(dictionary_, artifact("old.db", word_entries("old", 1, 1500))));
  const std::string next = artifact("new.db", word_entries("new", 1, 2500));
  pool_.reset();  // only the child and the checks below touch the files

  auto spawn_install = [&]() {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("KELVA_TEST_INSTALL_DICTIONARY", dictionary_.c_str(), 1);
      ::setenv("KELVA_TEST_INSTALL_ARTIFACT", next.c_str(), 1);
      const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
      ::execl(self.c_str(), self.c_str(), "--gtest_filter=InstallChild.DISABLED_Run", "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
      std::_Exit(127);
    }
    return pid;
  };
  // How long one install takes here, so the kills land inside it.
  const auto t0 = std::chrono::steady_clock::now();
  {
    int status = 0;
    ::waitpid(spawn_install(), &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
  ASSERT_TRUE(install_artifact_file(dictionary_, dir_.file("old.db")));

  std::mt19937 rng(static_cast<uint32_t>(::getpid()));
  int old_seen = 0, new_seen = 0;
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    const pid_t pid = spawn_install();
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::uniform_int_distribution<int64_t>(0, whole.count() + whole.count() / 5)(rng)));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);

    int64_t entries = 0;
    {
      auto conn = sqlite::open_keyed_connection(dictionary_);
      ASSERT_TRUE(conn) << conn.error().message();
      auto ok = sqlite::integrity_check(*conn, "main");
      ASSERT_TRUE(ok) << ok.error().message();
      ASSERT_EQ(*ok, "ok");
      for (std::string_view fts : FTS_TABLES) {
        ASSERT_TRUE(conn->execute_batch(fmt::format("INSERT INTO {0}({0}) VALUES('integrity-check')", fts))) << fts;
      }
      entries = query_int(*conn, "SELECT count(*) FROM entries");
      ASSERT_TRUE(entries == 1500 || entries == 2500) << entries;
      auto page = search_entry_rows(*conn, "eng", SearchQuery::of(entries == 1500 ? "old77" : "new77"),
                                    *search_paging(std::nullopt, std::nullopt));
      ASSERT_TRUE(page) << page.error().chain();
      ASSERT_FALSE(page->rows.empty());
      EXPECT_EQ(page->rows[0].headword, entries == 1500 ? "old77" : "new77");
    }
    if (entries == 1500) {
      ++old_seen;
    } else {
      ++new_seen;
      // Back to the old dictionary for the next run.
      ASSERT_TRUE(install_artifact_file(dictionary_, dir_.file("old.db")));
    }
  }
  RecordProperty("old", old_seen);
  RecordProperty("new", new_seen);
}

}  // namespace
}  // namespace pellum::dict::artifact
