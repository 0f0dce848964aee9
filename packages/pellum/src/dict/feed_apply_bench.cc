// Entries written per second through upsert_dictionary_entry (row, blob and surfaces,
// runs of 20 in one transaction as the feed applies them), beside plain inserts of the
// same `entries` rows without blobs or surfaces.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "pellum/db/pool.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/schema.h"
#include "pellum/dict/surfaces.h"
#include "sqlite/transaction.h"

namespace {

namespace rec = vantrel::records;
namespace fs = std::filesystem;

struct BenchDb {
  fs::path dir;
  std::optional<pellum::db::PellumPool> pool;
  BenchDb() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("kelva-bench-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    fs::create_directories(dir);
    auto p = pellum::db::open_user_database(dir, 1, pellum::dict::attach_dictionary);
    if (!p) throw std::runtime_error(p.error().chain());
    pool.emplace(std::move(*p));
  }
  ~BenchDb() {
    pool.reset();
    fs::remove_all(dir);
  }
};

// A realistic entry: two senses with glosses and an example, pronunciations with
// sounds, inflections with readings, a spelling.
rec::ModifiedDictionaryEntry make_entry(uint64_t n) {
  auto uuid = [](uint64_t v, uint8_t tag) {
    std::array<uint8_t, 16> b{};
    b[0] = tag;
    b[6] = 0x40;
    b[8] = 0x80;
    for (int i = 0; i < 8; ++i) b[15 - i] = static_cast<uint8_t>(v >> (8 * i));
    return base::Uuid(b);
  };
  rec::ModifiedDictionaryEntry e;
  e.id = uuid(n, 1);
  e.lang = rec::Lang::jpn;
  e.headword = "食べる" + std::to_string(n);
  e.updated_at = *base::Timestamp::from_unix(1700000000 + static_cast<int64_t>(n), 123456789);
  e.frequency_rank = static_cast<int32_t>(n % 50000);
  for (int s = 0; s < 2; ++s) {
    rec::DictionarySense sense;
    sense.id = uuid(n, static_cast<uint8_t>(2 + s));
    sense.definition = "to eat; to live on; to earn a living";
    sense.homograph = 1;
    sense.pos = "一段動詞";
    sense.pos_translations.eng = "ichidan verb";
    rec::DictionaryTranslationsValue t;
    t.glosses.push_back({uuid(n, 5), {}, "to eat"});
    t.glosses.push_back({uuid(n, 6), {}, "to live on (e.g. a salary)"});
    sense.translations["eng"] = t;
    sense.examples.push_back({uuid(n, 7), {{uuid(n, 8), rec::Lang::jpn, "毎日ご飯を食べる。"}, {uuid(n, 9), rec::Lang::eng, "I eat rice every day."}}});
    e.senses.push_back(sense);
  }
  rec::DictionarySound sound{rec::Alphabet::phonetic, rec::Gender::female, uuid(n, 10), "sounds/jpn/taberu.mp3",
                             "https://storage/sounds/jpn/taberu.mp3", "Mizuki"};
  e.pronunciations.push_back({0, std::nullopt, 1, uuid(n, 11), std::nullopt, "たべる", {sound, sound}});
  for (const char* form : {"たべます", "たべない", "たべた", "たべて", "たべれば", "たべよう"}) {
    rec::DictionaryInflection i;
    i.form = "form";
    i.id = uuid(n, 12);
    i.pos = "一段動詞";
    i.text = std::string("食") + (form + 3);
    i.polarity = rec::Polarity::positive;
    i.tone = rec::Tone::plain;
    i.pronunciations.push_back({std::nullopt, std::nullopt, uuid(n, 13), std::nullopt, form, {sound}});
    e.inflections.push_back(i);
  }
  rec::DictionarySpelling sp;
  sp.homograph = 1;
  sp.text = "喰べる" + std::to_string(n);
  sp.label = "稀用漢字";
  sp.label_translations.eng = "rare kanji";
  sp.inflection_texts = {"喰べます", "喰べない"};
  e.spellings.push_back(sp);
  return e;
}

constexpr size_t kRun = pellum::dict::kEntriesPerTransaction;

void BM_UpsertDictionaryEntry(benchmark::State& state) {
  BenchDb db;
  uint64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<rec::ModifiedDictionaryEntry> run;
    for (size_t i = 0; i < kRun; ++i) run.push_back(make_entry(next++));
    state.ResumeTiming();
    auto conn = db.pool->get();
    auto r = pellum::dict::apply_entry_pages(**conn, "jpn", run);
    if (!r) state.SkipWithError(r.error().chain().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRun));
}
BENCHMARK(BM_UpsertDictionaryEntry)->Unit(benchmark::kMillisecond);

void BM_PlainEntryInsert(benchmark::State& state) {
  BenchDb db;
  uint64_t next = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<pellum::dict::NewEntry> rows;
    for (size_t i = 0; i < kRun; ++i) rows.push_back(pellum::dict::new_entry_row(make_entry(next++)));
    state.ResumeTiming();
    auto conn = db.pool->get();
    auto r = sqlite::run_in_transaction(**conn, [&](sqlite::Connection& c) -> base::Result<void> {
      auto st = TRY(c.prepare_cached(
          "INSERT INTO entries (uuid, lang, headword, updated_at, frequency_rank) VALUES (?1, ?2, ?3, ?4, ?5)"));
      for (const auto& row : rows) {
        TRY(st.bind_all({row.uuid, row.lang, row.headword, row.updated_at, int64_t{*row.frequency_rank}}));
        TRY(st.execute());
      }
      return {};
    });
    if (!r) state.SkipWithError(r.error().chain().c_str());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRun));
}
BENCHMARK(BM_PlainEntryInsert)->Unit(benchmark::kMillisecond);

}  // namespace
