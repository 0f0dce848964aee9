// Test support for provisioning: artifacts made the way the maker makes them. A plain
// (unencrypted) dictionary database written through our entry writer, compressed by the
// `zstd` command-line tool and sealed with the payload key by python3-cryptography.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_record.h"
#include "cipher_utils/base64.h"
#include "cipher_utils/payload_cipher.h"
#include "pellum/db/pool.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/search.h"
#include "sqlite/connection.h"
#include "sqlite/setup.h"
#include "vantrel/records/dictionary_entry.h"

extern char** environ;

namespace pellum::dict::testing {

namespace rec = vantrel::records;

inline base::Uuid entry_uuid(uint32_t n) {
  return base::Uuid({0xA7, 0x1F, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, static_cast<uint8_t>(n >> 24),
                     static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
}

// An English entry whose headword and spelling are `word`.
inline rec::ModifiedDictionaryEntry word_entry(uint32_t n, const std::string& word, int64_t updated_s = 1700000000) {
  rec::ModifiedDictionaryEntry e;
  e.id = entry_uuid(n);
  e.lang = rec::Lang::eng;
  e.headword = word;
  e.updated_at = *base::Timestamp::from_unix(updated_s);
  rec::DictionarySpelling sp;
  sp.text = word;
  e.spellings = {sp};
  return e;
}

inline std::vector<rec::ModifiedDictionaryEntry> word_entries(const std::string& prefix, uint32_t first,
                                                              uint32_t count) {
  std::vector<rec::ModifiedDictionaryEntry> out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(word_entry(first + i, fmt::format("{}{}", prefix, first + i)));
  return out;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs a command; its exit status (-1 when it could not start).
inline int run_command(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The plain artifact database: the schema, the entries (through apply_entry_pages), the
// languages' checkpoints and `user_version`.
inline void write_artifact_database(const std::string& path, const std::vector<rec::ModifiedDictionaryEntry>& entries,
                                    int64_t user_version = kDictionarySchemaVersion,
                                    const std::vector<std::string>& languages = {"eng"}) {
  std::filesystem::remove(path);
  auto conn = sqlite::Connection::open(path);
  ASSERT_TRUE(conn) << conn.error().chain();
  ASSERT_TRUE(conn->execute_batch(DICTIONARY_SCHEMA_V6));
  for (size_t at = 0; at < entries.size(); at += 500) {
    std::span<const rec::ModifiedDictionaryEntry> run(entries.data() + at, std::min<size_t>(500, entries.size() - at));
    auto r = apply_entry_pages(*conn, "eng", run);
    ASSERT_TRUE(r) << r.error().chain();
  }
  for (const auto& lang : languages) {
    ASSERT_TRUE(conn->execute("INSERT INTO languages (name, synced_at, synced_id) VALUES (?1, ?2, ?3)",
                              {lang, int64_t{1700000000000000}, entry_uuid(0).to_string()}));
  }
  ASSERT_TRUE(sqlite::set_user_version(*conn, "main", user_version));
}

inline std::string payload_key_hex() {
  auto key = cipher_utils::payload_key();
  EXPECT_TRUE(key) << key.error().message();
  std::string hex;
  for (uint8_t b : key->bytes()) hex += fmt::format("{:02x}", b);
  return hex;
}

// zstd, then the seal: the bytes the storage host serves.
inline std::string compress_and_seal(const std::string& plain_path, const std::string& work_prefix,
                                     const std::vector<std::string>& zstd_args = {}) {
  const std::string zst = work_prefix + ".zst";
  const std::string sealed = work_prefix + ".sealed";
  std::vector<std::string> args = {"zstd", "-q", "-f"};
  args.insert(args.end(), zstd_args.begin(), zstd_args.end());
  args.insert(args.end(), {plain_path, "-o", zst});
  EXPECT_EQ(run_command(args), 0) << "zstd";
  const char* script =
      "import os,sys\n"
      "from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305\n"
      "key=bytes.fromhex(sys.argv[1]); data=open(sys.argv[2],'rb').read(); n=os.urandom(12)\n"
      "open(sys.argv[3],'wb').write(n+ChaCha20Poly1305(key).encrypt(n,data,None))\n";
  EXPECT_EQ(run_command({"python3", "-c", script, payload_key_hex(), zst, sealed}), 0) << "seal";
  return read_file(sealed);
}

// A sealed artifact of `entries` (work files under `dir`).
inline std::string sealed_artifact(const std::filesystem::path& dir, const std::string& name,
                                   const std::vector<rec::ModifiedDictionaryEntry>& entries,
                                   int64_t user_version = kDictionarySchemaVersion) {
  const std::string plain = (dir / (name + ".db")).string();
  write_artifact_database(plain, entries, user_version);
  return compress_and_seal(plain, (dir / name).string());
}

// One feed entry as the API sends it: the entry's JSON sealed with the payload key, in
// Base64.
inline std::string sealed_text(std::string_view json) {
  auto sealed = cipher_utils::encrypt_payload(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(json.data()), json.size()));
  return cipher_utils::base64_encode(*sealed);
}
inline std::string sealed_entry(const vantrel::records::ModifiedDictionaryEntry& e) {
  return sealed_text(base::json::to_json(e));
}

// A feed page of sealed entries with its metadata.
inline std::string feed_page_of(const std::vector<std::string>& sealed, std::optional<std::string> after,
                                std::optional<int64_t> remaining = std::nullopt,
                                std::optional<std::string> artifact = std::nullopt) {
  std::string list;
  for (const auto& e : sealed) list += (list.empty() ? "\"" : ",\"") + e + "\"";
  return fmt::format(
      R"({{"entries":[{}],"metadata":{{"after":{},"artifact":{},"before":null,"limit":500,"remaining":{}}}}})", list,
      after ? "\"" + *after + "\"" : "null", artifact.value_or("null"),
      remaining ? std::to_string(*remaining) : "null");
}

inline std::string feed_page(const std::vector<vantrel::records::ModifiedDictionaryEntry>& entries,
                             std::optional<std::string> after, std::optional<int64_t> remaining = std::nullopt,
                             std::optional<std::string> artifact = std::nullopt) {
  std::vector<std::string> sealed;
  for (const auto& e : entries) sealed.push_back(sealed_entry(e));
  return feed_page_of(sealed, std::move(after), remaining, std::move(artifact));
}

// The headwords a first-page English search for `q` finds, in rank order.
inline std::vector<std::string> found_headwords(const db::PellumPool& pool, std::string_view q) {
  auto conn = pool.get();
  EXPECT_TRUE(conn) << conn.error().message();
  std::vector<std::string> out;
  if (!conn) return out;
  auto page = search_entry_rows(**conn, "eng", SearchQuery::of(q), *search_paging(std::nullopt, std::nullopt));
  EXPECT_TRUE(page) << page.error().chain();
  if (page) {
    for (const auto& r : page->rows) out.push_back(r.headword);
  }
  return out;
}

// What happens to the files of one directory while it is watched (inotify): each
// event's mask and file name, in order.
class DirectoryWatch {
 public:
  struct Event {
    uint32_t mask;
    std::string name;
  };
  explicit DirectoryWatch(const std::string& dir, uint32_t mask = IN_CREATE | IN_DELETE | IN_MODIFY)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, dir.c_str(), mask), 0) << dir;
  }
  ~DirectoryWatch() { ::close(fd_); }
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  // The events queued so far; when none is, waits up to `wait` for one.
  std::vector<Event> take(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    std::vector<Event> out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        out.push_back({e->mask, e->len ? std::string(e->name) : std::string()});
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return out;
  }
  // The names of the files created so far.
  std::vector<std::string> created() {
    std::vector<std::string> out;
    for (const Event& e : take()) {
      if (e.mask & IN_CREATE) out.push_back(e.name);
    }
    return out;
  }

 private:
  int fd_;
};

}  // namespace pellum::dict::testing
