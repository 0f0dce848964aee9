// The entry writer: a run of 20 new entries through apply_entry_pages (row, blob and
// surfaces, in one transaction as the feed applies them) beside its floor, plain
// inserts of the same rows (the entry row, its blob and its surface rows, made
// beforehand) in one transaction with one prepared statement per table. The
// full-text rows the schema's triggers add come with both. Ratio: writer / floor,
// target at most 4.
#include <benchmark/benchmark.h>

#include "bench/seed.h"
#include "fakes/bench_pair.h"
#include "pellum/dict/entry_blob.h"
#include "pellum/dict/feed_apply.h"
#include "pellum/dict/from_api.h"
#include "pellum/dict/kana.h"
#include "pellum/dict/surfaces.h"
#include "sqlite/transaction.h"

namespace {

namespace rec = vantrel::records;

// A realistic entry: two senses with glosses and an example, pronunciations with
// sounds, inflections with readings, a spelling.
rec::ModifiedDictionaryEntry make_entry(uint64_t n) {
  const auto uuid = fakes::bench::numbered_uuid;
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
    t.glosses.push_back({.id = uuid(n, 5), .readings = {}, .text = "to eat"});
    t.glosses.push_back({.id = uuid(n, 6), .readings = {}, .text = "to live on (e.g. a salary)"});
    sense.translations["eng"] = t;
    sense.examples.push_back(
        {.id = uuid(n, 7),
         .sentences = {{.id = uuid(n, 8), .lang = rec::Lang::jpn, .text = "毎日ご飯を食べる。"},
                       {.id = uuid(n, 9), .lang = rec::Lang::eng, .text = "I eat rice every day."}}});
    e.senses.push_back(sense);
  }
  rec::DictionarySound sound{.alphabet = rec::Alphabet::phonetic,
                             .gender = rec::Gender::female,
                             .id = uuid(n, 10),
                             .key = "sounds/jpn/taberu.mp3",
                             .mp3_url = "https://storage/sounds/jpn/taberu.mp3",
                             .voice = "Mizuki"};
  e.pronunciations.push_back({.accent = 0,
                              .dialect = std::nullopt,
                              .homograph = 1,
                              .id = uuid(n, 11),
                              .ipa = std::nullopt,
                              .reading = "たべる",
                              .sounds = {sound, sound}});
  for (const char* form : {"たべます", "たべない", "たべた", "たべて", "たべれば", "たべよう"}) {
    rec::DictionaryInflection i;
    i.form = "form";
    i.id = uuid(n, 12);
    i.pos = "一段動詞";
    i.text = std::string("食") + (form + 3);
    i.polarity = rec::Polarity::positive;
    i.tone = rec::Tone::plain;
    i.pronunciations.push_back({.accent = std::nullopt,
                                .dialect = std::nullopt,
                                .id = uuid(n, 13),
                                .ipa = std::nullopt,
                                .reading = form,
                                .sounds = {sound}});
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

// The rows the writer makes of one entry, made before the timing starts.
struct EntryRows {
  pellum::dict::NewEntry entry;
  pellum::dict::Blob blob;
  std::vector<std::string> spellings, inflection_texts;
  struct Reading {
    std::string reading;
    int64_t position = 0;
    std::string lengthless, romaji;
  };
  std::vector<Reading> readings, inflection_readings;
};

EntryRows::Reading reading_row(std::string reading, int64_t position) {
  std::string romaji = pellum::dict::kana_to_romaji(reading);
  std::string lengthless = pellum::dict::lengthless(romaji);
  return {.reading = std::move(reading),
          .position = position,
          .lengthless = std::move(lengthless),
          .romaji = std::move(romaji)};
}

EntryRows rows_of(const rec::ModifiedDictionaryEntry& e) {
  EntryRows r;
  r.entry = pellum::dict::new_entry_row(e);
  auto blob = pellum::dict::encode_entry_blob(pellum::dict::device_entry_from_api(e));
  if (!blob) throw std::runtime_error(blob.error().chain());
  r.blob = std::move(*blob);
  r.spellings = pellum::dict::spelling_surfaces(e);
  r.inflection_texts = pellum::dict::inflection_text_surfaces(e);
  std::vector<std::string> seen;
  for (auto& s : pellum::dict::collect_entry_surfaces(e.pronunciations, seen)) {
    r.readings.push_back(reading_row(std::move(s.reading), s.position));
  }
  for (auto& s : pellum::dict::surface_dedup_map(e.inflections)) r.inflection_readings.push_back(reading_row(s, 0));
  return r;
}

// Plain inserts of those rows in one transaction: one prepared statement per table,
// bound and stepped per row.
base::Result<void> insert_rows(sqlite::Connection& conn, const std::vector<EntryRows>& run) {
  return sqlite::run_in_transaction(conn, [&](sqlite::Connection& c) -> base::Result<void> {
    auto entry = TRY(c.prepare_cached(
        "INSERT INTO entries (uuid, lang, headword, updated_at, frequency_rank) VALUES (?1, ?2, ?3, ?4, ?5)"));
    auto blob = TRY(c.prepare_cached("INSERT INTO entry_blobs (entry_id, blob) VALUES (?1, ?2)"));
    auto spelling = TRY(c.prepare_cached("INSERT INTO spellings (id, text) VALUES (?1, ?2)"));
    auto inflection = TRY(c.prepare_cached("INSERT INTO inflection_texts (id, text) VALUES (?1, ?2)"));
    auto reading = TRY(c.prepare_cached(
        "INSERT INTO readings (id, reading, position, lengthless, romaji) VALUES (?1, ?2, ?3, ?4, ?5)"));
    auto inflection_reading = TRY(
        c.prepare_cached("INSERT INTO inflection_readings (id, reading, lengthless, romaji) VALUES (?1, ?2, ?3, ?4)"));
    for (const EntryRows& r : run) {
      TRY(entry.bind_all(
          {r.entry.uuid, r.entry.lang, r.entry.headword, r.entry.updated_at, int64_t{*r.entry.frequency_rank}}));
      TRY(entry.execute());
      const int64_t e = c.last_insert_rowid();
      TRY(blob.bind_all({e, sqlite::Blob{r.blob}}));
      TRY(blob.execute());
      for (size_t i = 0; i < r.spellings.size(); ++i) {
        TRY(spelling.bind_all({pellum::dict::surface_row_id(e, i), r.spellings[i]}));
        TRY(spelling.execute());
      }
      for (size_t i = 0; i < r.inflection_texts.size(); ++i) {
        TRY(inflection.bind_all({pellum::dict::surface_row_id(e, i), r.inflection_texts[i]}));
        TRY(inflection.execute());
      }
      for (size_t i = 0; i < r.readings.size(); ++i) {
        const auto& x = r.readings[i];
        TRY(reading.bind_all({pellum::dict::surface_row_id(e, i), x.reading, x.position, x.lengthless, x.romaji}));
        TRY(reading.execute());
      }
      for (size_t i = 0; i < r.inflection_readings.size(); ++i) {
        const auto& x = r.inflection_readings[i];
        TRY(inflection_reading.bind_all({pellum::dict::surface_row_id(e, i), x.reading, x.lengthless, x.romaji}));
        TRY(inflection_reading.execute());
      }
    }
    return {};
  });
}

// One round: a run of new entries through the writer, and the floor's plain inserts of
// the rows the writer makes of another run of new entries (blobs encoded and surfaces
// collected beforehand), each into a database of its own that grows round by round.
void BM_ApplyEntryRun(benchmark::State& state) {
  pellum::bench::TempUserDatabase writer_db, floor_db;
  const auto rounds = static_cast<size_t>(state.max_iterations);
  std::vector<std::vector<rec::ModifiedDictionaryEntry>> runs(rounds);
  std::vector<std::vector<EntryRows>> rows(rounds);
  uint64_t next = 0;
  for (size_t r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < kRun; ++i) runs[r].push_back(make_entry(next++));
    for (size_t i = 0; i < kRun; ++i) rows[r].push_back(rows_of(make_entry(next++)));
  }
  size_t written = 0, inserted = 0;
  bool failed = false;
  const auto t = fakes::bench::interleave(
      state,
      [&] {
        auto conn = floor_db.pool->get();
        failed |= !insert_rows(**conn, rows[inserted++]);
      },
      [&] {
        auto conn = writer_db.pool->get();
        failed |= !pellum::dict::apply_entry_pages(**conn, "jpn", runs[written++]);
      });
  if (failed) state.SkipWithError("a run failed");
  fakes::bench::report_times(state, t);
}
BENCHMARK(BM_ApplyEntryRun)->Unit(benchmark::kMillisecond)->Iterations(201);

}  // namespace
