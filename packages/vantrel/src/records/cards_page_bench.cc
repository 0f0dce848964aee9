// Reading a 500-card page of the card feed with an embedded dictionary entry in every
// card, in MiB/s, each beside its floor: simdjson's DOM parser on the same bytes, its
// parser kept from round to round (simdjson only tokenises and builds its tape; it
// checks no record rules and builds no records). Ratio: reader / floor, target at least
// 0.33 for the card pull's read.
//   BM_CardsPagePull    the card pull's read: the lenient page (each entry kept with its
//                       own outcome) read over the page of the round before, as the pull
//                       reads every page after its first
//   BM_CardsPageFirst   the same into a new page each round (the pull's first page; the
//                       page is built and destroyed in the round)
//   BM_CardsPageStrict  the strict page reader (base::json::parse<CardsPage>) into a new page
#include <string>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "base/json_record.h"
#include "fakes/bench_pair.h"
#include "vantrel/records/card.h"

namespace {

using namespace vantrel::records;

std::string page_bytes() {
  CardsPage page;
  page.metadata.after = "cursor-after";
  page.metadata.limit = 500;
  for (int i = 0; i < 500; ++i) {
    Card c;
    c.id = base::Uuid::random_v4();
    c.entry_id = base::Uuid::random_v4();
    c.accepted_answers = {"answer", "another answer"};
    c.inserted_at = *base::Timestamp::from_unix(1740816930 + i, 250'000'000);
    c.updated_at = c.inserted_at;
    c.server_updated_at = c.inserted_at;
    c.next_review_at = c.inserted_at;
    c.stability = 3.25 + i;
    c.difficulty = 5.5;
    c.notes = "notes with \"quotes\" and \u00e9";
    c.original_sentence = "The quick brown fox jumps over the lazy dog.";
    c.original_url = "https://example.invalid/article";
    DictionaryEntry e;
    e.id = c.entry_id;
    e.headword = "headword";
    e.frequency_rank = i;
    e.updated_at = c.inserted_at;
    for (int s = 0; s < 3; ++s) {
      DictionarySense sense;
      sense.id = base::Uuid::random_v4();
      sense.definition = "a definition of the word that runs for a while, as definitions do";
      sense.pos = "noun";
      sense.pos_translations.jpn = "名詞";
      DictionaryTranslationsValue t;
      t.glosses.push_back({.id = base::Uuid::random_v4(), .readings = {"よみ"}, .text = "訳語"});
      sense.translations["jpn"] = t;
      DictionaryExample ex;
      ex.id = base::Uuid::random_v4();
      ex.sentences.push_back({.id = base::Uuid::random_v4(), .lang = Lang::eng, .text = "An example sentence."});
      sense.examples.push_back(ex);
      e.senses.push_back(sense);
    }
    DictionaryPronunciation p;
    p.id = base::Uuid::random_v4();
    p.ipa = "ˈhɛdwɜːd";
    p.sounds.push_back({.alphabet = Alphabet::ipa,
                        .gender = Gender::female,
                        .id = base::Uuid::random_v4(),
                        .key = "key",
                        .mp3_url = "https://x.invalid/a.mp3",
                        .voice = "v"});
    e.pronunciations.push_back(p);
    c.entry = e;
    page.entries.push_back(c);
  }
  return base::json::to_json(page);
}

const std::string& bytes() {
  static const std::string b = page_bytes();
  return b;
}

template <typename Read>
void run_beside_simdjson(benchmark::State& state, Read&& read) {
  const std::string& b = bytes();
  simdjson::dom::parser parser;
  const simdjson::padded_string padded(b);
  const auto t = fakes::bench::interleave(
      state,
      [&] {
        auto doc = parser.parse(padded);
        benchmark::DoNotOptimize(doc);
      },
      read);
  state.counters["page_bytes"] = static_cast<double>(b.size());
  fakes::bench::report_throughput(state, t, b.size());
}

// Every entry of the page must read for the figures to mean anything.
bool all_entries_read(benchmark::State& state, const LenientPage<CardsFeed>& page) {
  for (const auto& e : page.entries) {
    if (!e.record) {
      state.SkipWithError(e.record.error().message().c_str());
      return false;
    }
  }
  return true;
}

void BM_CardsPagePull(benchmark::State& state) {
  LenientPage<CardsFeed> page;
  if (auto first = parse_lenient_page_into<CardsFeed>(bytes(), page); !first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  if (!all_entries_read(state, page)) return;
  run_beside_simdjson(state, [&] {
    auto done = parse_lenient_page_into<CardsFeed>(bytes(), page);
    benchmark::DoNotOptimize(done);
    benchmark::DoNotOptimize(page);
  });
}
BENCHMARK(BM_CardsPagePull)->Iterations(301);

void BM_CardsPageFirst(benchmark::State& state) {
  auto first = parse_lenient_page<CardsFeed>(bytes());
  if (!first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  if (!all_entries_read(state, *first)) return;
  run_beside_simdjson(state, [&] {
    auto page = parse_lenient_page<CardsFeed>(bytes());
    benchmark::DoNotOptimize(page);
  });
}
BENCHMARK(BM_CardsPageFirst)->Iterations(301);

void BM_CardsPageStrict(benchmark::State& state) {
  if (auto first = base::json::parse<CardsPage>(bytes()); !first) {
    state.SkipWithError(first.error().message().c_str());
    return;
  }
  run_beside_simdjson(state, [&] {
    auto page = base::json::parse<CardsPage>(bytes());
    benchmark::DoNotOptimize(page);
  });
}
BENCHMARK(BM_CardsPageStrict)->Iterations(301);

}  // namespace
