/*
 * Tests enabling, listing and disabling dictionary pairs against real database files in a
 * temporary directory. Most tests go through a pool of one connection, so a test that borrows the
 * connection has to give it back before it calls the functions under test. The guard on the last
 * pair is also tested across processes: the test binary starts itself twice with a filter for a
 * disabled test, passes the directory and the pair in the environment, and reads the outcome from
 * the exit codes.
 */
#include "pellum/dict/pairs.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dict/dict_test_support.h"
#include "pellum/dict/schema.h"
#include "sqlite/transaction.h"

extern char** environ;

namespace pellum::dict {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char kGuardError[] = "at least one dictionary must stay enabled";

// Uses EXPECT and not ASSERT because gtest's fatal assertions return void and this function
// returns the pool. The explicit attach makes sure that the languages table exists before a test
// inserts into it.
db::PellumPool open_pool(const testing::TempDir& dir, size_t size = 1) {
  auto pool = db::init_user_database(dir.file("user.db"), dir.file("dictionary.db"), size, dict::attach_dictionary);
  EXPECT_TRUE(pool) << pool.error().chain();
  auto conn = pool->get();
  EXPECT_TRUE(conn);
  auto grace = attach_dictionary(**conn);  // the `languages` table of the dictionary
  EXPECT_TRUE(grace) << grace.error().chain();
  return std::move(*pool);
}

// A failed listing is reported as a test failure and gives an empty vector, so callers can compare
// the result directly.
std::vector<std::string> keys(const db::PellumPool& pool) {
  auto list = list_dictionary_pairs(pool);
  EXPECT_TRUE(list) << list.error().chain();
  std::vector<std::string> out;
  if (list) {
    for (const auto& d : *list) out.push_back(d.key);
  }
  return out;
}

class DictionaryPairs : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Declared after dir, because its initializer needs the directory and it must be destroyed
  // before the directory is.
  db::PellumPool pool = open_pool(dir);
};

TEST_F(DictionaryPairs, EnableIsIdempotent) {
  EXPECT_THAT(keys(pool), IsEmpty());
  auto first = enable_dictionary_pair(pool, "eng", "jpn");
  ASSERT_TRUE(first) << first.error().chain();
  auto again = enable_dictionary_pair(pool, "eng", "jpn");
  ASSERT_TRUE(again) << again.error().chain();
  // The equal id shows that the second call found the stored row and did not insert another.
  EXPECT_EQ(first->id, again->id);
  EXPECT_EQ(first->key, "eng-jpn");
  EXPECT_THAT(keys(pool), ElementsAre("eng-jpn"));
  auto same = enable_dictionary_pair(pool, "eng", "eng");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->key, "eng");
  auto got = dictionary_for_pair(pool, "eng", "eng");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, *same);
  auto missing = dictionary_for_pair(pool, "jpn", "jpn");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message(), "Record not found");
}

TEST_F(DictionaryPairs, LastPairStaysEnabled) {
  ASSERT_TRUE(enable_dictionary_pair(pool, "eng", "eng"));
  ASSERT_TRUE(enable_dictionary_pair(pool, "jpn", "jpn"));
  // Disabling a pair that is not enabled succeeds and changes nothing.
  EXPECT_TRUE(disable_dictionary_pair_pooled(pool, "eng", "jpn"));
  EXPECT_THAT(keys(pool), ElementsAre("eng", "jpn"));
  EXPECT_TRUE(disable_dictionary_pair_pooled(pool, "eng", "eng"));
  // With eng gone, the count of pairs other than jpn is 0, so the delete is not reached.
  auto last = disable_dictionary_pair_pooled(pool, "jpn", "jpn");
  ASSERT_FALSE(last);
  EXPECT_EQ(last.error().message(), kGuardError);
  EXPECT_THAT(keys(pool), ElementsAre("jpn"));
  EXPECT_TRUE(disable_dictionary_pair_pooled(pool, "eng", "jpn")) << "one other pair stays";
  EXPECT_THAT(keys(pool), ElementsAre("jpn"));
}

TEST(DictionaryPairsEmpty, DisablingOnAnEmptyTableIsRefused) {
  testing::TempDir dir;
  auto pool = open_pool(dir);
  auto r = disable_dictionary_pair_pooled(pool, "eng", "eng");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kGuardError);
}

TEST_F(DictionaryPairs, SyncedTimesFromLanguages) {
  {
    // The block returns the pool's single connection before enable_dictionary_pair asks for one.
    auto c = pool.get();
    ASSERT_TRUE(c);
    // 2025-01-01T00:00:00.250Z for eng; jpn has a row without a time.
    ASSERT_TRUE((*c)->execute("INSERT INTO languages (name, synced_at) VALUES ('eng', ?), ('jpn', NULL)",
                              {std::int64_t{1735689600250000}}));
  }
  ASSERT_TRUE(enable_dictionary_pair(pool, "eng", "jpn"));
  ASSERT_TRUE(enable_dictionary_pair(pool, "fra", "fra"));  // no languages row
  auto list = list_dictionary_pairs(pool);
  ASSERT_TRUE(list) << list.error().chain();
  ASSERT_EQ(list->size(), 2u);
  const DictionaryInfo& ej = (*list)[0];
  ASSERT_TRUE(ej.lang_alpha_synced_at);
  // 1735689600250000 microseconds split into 1735689600 whole seconds and 250000 microseconds,
  // which are 250000000 nanoseconds.
  EXPECT_EQ(ej.lang_alpha_synced_at->unix_seconds(), 1735689600);
  EXPECT_EQ(ej.lang_alpha_synced_at->subsec_nanos(), 250000000u);
  EXPECT_EQ(ej.lang_beta_synced_at, std::nullopt);
  EXPECT_EQ((*list)[1].lang_alpha_synced_at, std::nullopt);
  EXPECT_EQ((*list)[1].lang_beta_synced_at, std::nullopt);
}

// A language row that cannot be read (a checkpoint id that is not UTF-8, stored as a
// text or as a blob) is skipped with a warning: the pairs still list, that language
// without a synced time.
TEST_F(DictionaryPairs, AnUnreadableLanguageRowIsSkippedWithAWarning) {
  for (const char* jpn : {"('jpn', 1735689600000000, CAST(x'ff' AS TEXT))", "('jpn', 1735689600000000, x'ff')"}) {
    SCOPED_TRACE(jpn);
    {
      auto c = pool.get();
      ASSERT_TRUE(c);
      // The DELETE lets the second pass insert the same names again. eng goes in first and jpn
      // second, and the expected warning names row 2.
      ASSERT_TRUE((*c)->execute_batch(fmt::format(
          "DELETE FROM languages; INSERT INTO languages (name, synced_at, synced_id) VALUES ('eng', 1735689600000000, "
          "NULL), {}",
          jpn)));
    }
    ASSERT_TRUE(enable_dictionary_pair(pool, "eng", "jpn"));
    // Capturing starts after the enable, which also loads the language rows for its record and
    // would log the same warning once more.
    testing::LogCapture log;
    auto list = list_dictionary_pairs(pool);
    ASSERT_TRUE(list) << list.error().chain();
    ASSERT_EQ(list->size(), 1u);
    ASSERT_TRUE((*list)[0].lang_alpha_synced_at);
    EXPECT_EQ((*list)[0].lang_alpha_synced_at->unix_seconds(), 1735689600);
    EXPECT_EQ((*list)[0].lang_beta_synced_at, std::nullopt);
    std::vector<std::string> warnings;
    for (const auto& line : log.lines()) {
      if (line.level == base::log::Level::Warn) warnings.push_back(line.message);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with("skipped dictionary language row 2 that cannot be read: ")) << warnings[0];
  }
}

// Child process of the two-process test: disables one pair and exits with 0 (done),
// 3 (refused by the guard) or 4 (another error).
TEST(DictionaryPairsChild, DISABLED_Disable) {
  // Leaves through _Exit on every path, so the exit code alone carries the result and neither
  // gtest's summary nor its own exit code replaces it.
  const char* dir = std::getenv("KELVA_PAIRS_CHILD_DIR");
  const char* pair = std::getenv("KELVA_PAIRS_CHILD_PAIR");
  if (!dir || !pair) std::_Exit(4);  // runs only as the child of LastPairGuardAcrossProcesses
  const std::string p(pair);
  auto pool = db::init_user_database(std::string(dir) + "/user.db", std::string(dir) + "/dictionary.db", 1,
                                     dict::attach_dictionary);
  if (!pool) {
    std::fprintf(stderr, "child open: %s\n", pool.error().chain().c_str());
    std::_Exit(4);
  }
  // The separator is at index 3: "eng/jpn" gives substr(0, 3) = "eng" and substr(4) = "jpn".
  auto r = disable_dictionary_pair_pooled(*pool, p.substr(0, 3), p.substr(4));
  if (r) std::_Exit(0);
  if (r.error().message() == kGuardError) std::_Exit(3);
  std::fprintf(stderr, "child disable: %s\n", r.error().chain().c_str());
  std::_Exit(4);
}

pid_t spawn_child(const std::string& dir, const std::string& pair) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
  env_strings.push_back("KELVA_PAIRS_CHILD_DIR=" + dir);
  env_strings.push_back("KELVA_PAIRS_CHILD_PAIR=" + pair);
  std::vector<char*> envp;
  // The pointers are taken only once env_strings is complete, since a later push_back could move
  // the strings. The strings have to live until posix_spawn returns.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=DictionaryPairsChild.DISABLED_Disable";
  std::string also_disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {exe.data(), filter.data(), also_disabled.data(), nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  return pid;
}

// Returns the exit code, or -1 if a signal ended the child, which matches none of the codes the
// child uses.
int wait_child(pid_t pid) {
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class DictionaryPairsTwoConnections : public ::testing::Test {
 protected:
  testing::TempDir dir;
  // Two connections, because holder keeps one until the end of the round while keys(pool) needs
  // another.
  db::PellumPool pool = open_pool(dir, 2);
};

TEST_F(DictionaryPairsTwoConnections, LastPairGuardAcrossProcesses) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Brings back the pair that the previous round removed; for the surviving pair the call
    // changes nothing.
    ASSERT_TRUE(enable_dictionary_pair(pool, "eng", "eng"));
    ASSERT_TRUE(enable_dictionary_pair(pool, "jpn", "jpn"));
    // Hold the write lock while both children start, so their disables queue up
    // behind it and then run against each other.
    auto holder = pool.get();
    ASSERT_TRUE(holder);
    auto tx = sqlite::Transaction::begin(**holder, sqlite::TxMode::Immediate);
    ASSERT_TRUE(tx) << tx.error().chain();
    const pid_t a = spawn_child(dir.path.string(), "eng/eng");
    const pid_t b = spawn_child(dir.path.string(), "jpn/jpn");
    // Nothing signals that the children have reached the lock, so this only gives them time to. If
    // one is late, the two disables still have to end with one success and one refusal.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(tx->rollback());
    const int ra = wait_child(a);
    const int rb = wait_child(b);
    // Whichever child gets the lock first sees one other pair and deletes its own; the other then
    // counts none and exits with 3.
    EXPECT_TRUE((ra == 0 && rb == 3) || (ra == 3 && rb == 0)) << ra << " " << rb;
    EXPECT_EQ(keys(pool).size(), 1u);
  }
}

}  // namespace
}  // namespace pellum::dict
