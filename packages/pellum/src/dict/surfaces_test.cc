/*
 * Pins down the surface helpers with small hand-built entries: which duplicates disappear, which
 * positions survive, how row ids are packed and how timestamps round. Each test builds its own
 * data, so they can run in any order.
 */
#include "pellum/dict/surfaces.h"

#include <gtest/gtest.h>

namespace pellum::dict {
namespace {

namespace rec = vantrel::records;

rec::DictionaryPronunciation pron(std::optional<std::string> reading) {
  rec::DictionaryPronunciation p;
  p.reading = std::move(reading);
  return p;
}

TEST(Surfaces, ReadingsKeepFirstOccurrenceAndPronunciationPosition) {
  std::vector<std::string> seen;
  auto rows = collect_entry_surfaces({pron("ねこ"), pron(std::nullopt), pron("ねこ"), pron("ネコ")}, seen);
  // Stops the test here on a wrong size, because the next lines index both rows.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (ReadingSurface{0, "ねこ"}));
  EXPECT_EQ(rows[1], (ReadingSurface{3, "ネコ"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"ねこ", "ネコ"}));

  // Empty readings are surfaces like any other.
  seen.clear();
  rows = collect_entry_surfaces({pron("x"), pron(std::nullopt), pron("y"), pron("x"), pron("")}, seen);
  EXPECT_EQ(rows, (std::vector<ReadingSurface>{{0, "x"}, {2, "y"}, {4, ""}}));
}

TEST(Surfaces, SpellingAndInflectionTextsAreDistinct) {
  rec::DictionaryEntry e;
  e.headword = "flavor";
  rec::DictionarySpelling s1;
  s1.text = "flavour";
  s1.inflection_texts = {"flavoured", "flavouring"};
  rec::DictionarySpelling s2 = s1;  // same text, same inflections
  // Equals the headword, yet is expected in the result: the headword is not filtered out.
  s2.inflection_texts.push_back("flavor");
  e.spellings = {s1, s2};
  rec::DictionaryInflection i1;
  i1.text = "flavoured";
  rec::DictionaryInflectionPronunciation ip;
  ip.reading = "ふれいばー";
  i1.pronunciations = {ip, ip};
  rec::DictionaryInflection i2;
  i2.text = "flavored";
  // A pronunciation without a reading, which must add nothing to the readings.
  i2.pronunciations = {rec::DictionaryInflectionPronunciation{}};
  e.inflections = {i1, i2};

  EXPECT_EQ(spelling_surfaces(e), (std::vector<std::string>{"flavour"}));
  auto infl = inflection_text_surfaces(e);
  // Sorting makes the check independent of the order in which the texts were collected.
  std::sort(infl.begin(), infl.end());
  EXPECT_EQ(infl, (std::vector<std::string>{"flavor", "flavored", "flavoured", "flavouring"}));
  EXPECT_EQ(surface_dedup_map(e.inflections), (std::vector<std::string>{"ふれいばー"}));
}

TEST(Surfaces, RowIdsAndLimit) {
  EXPECT_EQ(surface_row_id(7, 0), 458752);
  EXPECT_EQ(surface_row_id(3, 0), 196608);
  // 3 * 65536 + 65535 = 262143, the last id of entry 3; the next number, 262144, is the first id
  // of entry 4. That is why 65536 rows pass below and 65537 fail.
  EXPECT_EQ(surface_row_id(3, 65535), 262143);
  EXPECT_EQ(surface_row_id(3, 65535) >> 16, 3);
  EXPECT_TRUE(check_surface_row_count(9, 65536));
  auto over = check_surface_row_count(9, 65537);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "entry row 9 has 65537 rows in one surface table");
}

TEST(Surfaces, NewEntryRowTruncatesToMicroseconds) {
  rec::DictionaryEntry e;
  e.id = base::Uuid({0xAB, 0xCD, 0, 0, 0, 0, 0x40, 0, 0x80, 0, 0, 0, 0, 0, 0, 0x01});
  e.lang = rec::Lang::jpn;
  e.headword = "猫";
  // 123456789 ns become 123456 microseconds; the last 789 ns are dropped.
  e.updated_at = *base::Timestamp::from_unix(1735689600, 123456789);
  auto row = new_entry_row(e);
  EXPECT_EQ(row.uuid, "abcd0000-0000-4000-8000-000000000001");
  EXPECT_EQ(row.lang, "jpn");
  EXPECT_EQ(row.updated_at, 1735689600123456);
  EXPECT_EQ(row.frequency_rank, std::nullopt);
  // One nanosecond before the epoch gives -1, not 0, so rounding goes down rather than towards
  // zero.
  EXPECT_EQ(unix_micros(*base::Timestamp::from_unix(-1, 999999999)), -1);
}

}  // namespace
}  // namespace pellum::dict
