// Proves the SQLCipher build the project links: version, encryption on disk, FTS5,
// RETURNING, sleeps finer than a second, and pages in SQLCipher 4's format (checked
// here with OpenSSL directly, not through the build's own page cipher).
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sqlite3.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::string query_text(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  std::string out;
  if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
    out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return out;
}

void exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
}

TEST(SqlcipherBuild, KeyedFileIsEncryptedAndFeaturesWork) {
  auto dir = std::filesystem::temp_directory_path() / ("kelva-sqlcipher-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto path = (dir / "t.db").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  const char key[] = "test-key";
  ASSERT_EQ(sqlite3_key_v2(db, "main", key, sizeof key - 1), SQLITE_OK);

  EXPECT_EQ(query_text(db, "PRAGMA cipher_version").substr(0, 5), "4.5.5");
  exec(db, "CREATE VIRTUAL TABLE f USING fts5(body)");
  exec(db, "INSERT INTO f(body) VALUES ('hello world'), ('other text')");
  EXPECT_EQ(query_text(db, "SELECT body FROM f WHERE f MATCH 'hello'"), "hello world");
  exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  EXPECT_EQ(query_text(db, "INSERT INTO t(v) VALUES ('x') RETURNING v"), "x");
  sqlite3_close(db);

  std::ifstream in(path, std::ios::binary);
  std::string head(16, '\0');
  in.read(head.data(), 16);
  EXPECT_NE(head.substr(0, 15), "SQLite format 3");
  std::filesystem::remove_all(dir);
}

std::vector<unsigned char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

constexpr int kPage = 4096;
constexpr int kIv = 16;
constexpr int kHmac = 64;
constexpr int kReserve = kIv + kHmac;
constexpr int kSalt = 16;

// A raw key with its salt, as SQLCipher takes it: x'<32 key bytes><16 salt bytes>'.
struct RawKey {
  std::array<unsigned char, 32> key{};
  std::array<unsigned char, kSalt> salt{};
  std::string text() const {
    std::string out = "x'";
    for (unsigned char b : key) out += fmt_hex(b);
    for (unsigned char b : salt) out += fmt_hex(b);
    return out + "'";
  }
  static std::string fmt_hex(unsigned char b) {
    static constexpr char kHex[] = "0123456789abcdef";
    return {kHex[b >> 4], kHex[b & 15]};
  }
};

// Every page of a file written under `k`: its HMAC-SHA512 (keyed as SQLCipher 4 derives
// it: PBKDF2-HMAC-SHA512 of the key, the salt XOR 0x3a, 2 rounds) over the ciphertext, the
// IV and the little-endian page number matches, and AES-256-CBC under the key and the
// page's IV gives a b-tree page. Returns the IVs.
std::vector<std::string> check_pages(const std::vector<unsigned char>& file, const RawKey& k) {
  std::vector<std::string> ivs;
  EXPECT_EQ(file.size() % kPage, 0u);
  EXPECT_TRUE(std::equal(k.salt.begin(), k.salt.end(), file.begin()));
  std::array<unsigned char, kSalt> hmac_salt;
  for (int i = 0; i < kSalt; ++i) hmac_salt[i] = k.salt[i] ^ 0x3a;
  unsigned char hmac_key[32];
  EXPECT_EQ(PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(k.key.data()), 32, hmac_salt.data(), kSalt, 2, EVP_sha512(),
                              32, hmac_key),
            1);
  for (size_t pgno = 1; pgno * kPage <= file.size(); ++pgno) {
    const unsigned char* page = file.data() + (pgno - 1) * kPage;
    const int skip = pgno == 1 ? kSalt : 0;
    const unsigned char* iv = page + kPage - kReserve;
    std::vector<unsigned char> signed_bytes(page + skip, iv + kIv);
    for (int i = 0; i < 4; ++i) signed_bytes.push_back(static_cast<unsigned char>(pgno >> (8 * i)));
    unsigned char mac[kHmac];
    unsigned int mac_len = 0;
    HMAC(EVP_sha512(), hmac_key, 32, signed_bytes.data(), signed_bytes.size(), mac, &mac_len);
    EXPECT_EQ(std::memcmp(mac, iv + kIv, kHmac), 0) << "page " << pgno;
    std::vector<unsigned char> plain(kPage - kReserve - skip);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    int n = 0;
    EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, k.key.data(), iv);
    EVP_CIPHER_CTX_set_padding(c, 0);
    EVP_DecryptUpdate(c, plain.data(), &n, page + skip, static_cast<int>(plain.size()));
    EVP_CIPHER_CTX_free(c);
    // Page 1's b-tree header follows the 100-byte file header.
    const unsigned char kind = pgno == 1 ? plain[100 - kSalt] : plain[0];
    EXPECT_TRUE(kind == 0x0d || kind == 0x05 || kind == 0x0a || kind == 0x02) << "page " << pgno << " kind " << +kind;
    ivs.emplace_back(iv, iv + kIv);
  }
  return ivs;
}

// Files written by this build are SQLCipher 4's default format page for page, every page
// with an IV of its own (also across files and connections), and a rekeyed file is the
// same format under its new key.
TEST(SqlcipherBuild, PagesAreSqlcipher4FormatWithFreshIvs) {
  auto dir = std::filesystem::temp_directory_path() / ("kelva-sqlcipher-pages-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  RawKey first;
  RawKey second;
  for (int i = 0; i < 32; ++i) {
    first.key[i] = static_cast<unsigned char>(i * 7 + 1);
    second.key[i] = static_cast<unsigned char>(i * 13 + 5);
  }
  for (int i = 0; i < kSalt; ++i) {
    first.salt[i] = static_cast<unsigned char>(0xa0 + i);
    second.salt[i] = first.salt[i];  // a rekey keeps the file's salt
  }
  std::set<std::string> ivs;
  size_t pages = 0;
  auto write = [&](const std::string& path, const RawKey& k) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string key = k.text();
    ASSERT_EQ(sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
    exec(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT); CREATE INDEX t_v ON t(v)");
    exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
         "INSERT INTO t SELECT i, printf('%0100d', i * 7919 % 3001) FROM n");
    sqlite3_close(db);
  };
  auto collect = [&](const std::string& path, const RawKey& k) {
    for (std::string& iv : check_pages(file_bytes(path), k)) {
      ivs.insert(std::move(iv));
      ++pages;
    }
  };
  const std::string a = (dir / "a.db").string();
  const std::string b = (dir / "b.db").string();
  write(a, first);
  write(b, first);
  collect(a, first);
  collect(b, first);
  EXPECT_GT(pages, 100u);
  EXPECT_EQ(ivs.size(), pages) << "an IV was written twice";

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(a.c_str(), &db), SQLITE_OK);
  std::string key = first.text();
  ASSERT_EQ(sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
  key = second.text();
  ASSERT_EQ(sqlite3_rekey_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(sqlite3_open(a.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_key_v2(db, "main", key.data(), static_cast<int>(key.size())), SQLITE_OK);
  EXPECT_EQ(query_text(db, "SELECT count(*) || ' ' || max(v) FROM t"), "3000 " + std::string(96, '0') + "3000");
  sqlite3_close(db);
  collect(a, second);
  EXPECT_EQ(ivs.size(), pages) << "an IV was written twice";
  std::filesystem::remove_all(dir);
}

// The busy handler sleeps through the VFS: a build without usleep() rounds every sleep
// up to a whole second (and reports 1000 ms for a 1 ms sleep).
TEST(SqlcipherBuild, SleepsInMilliseconds) { EXPECT_EQ(sqlite3_sleep(1), 1); }

}  // namespace
