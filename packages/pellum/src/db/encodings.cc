/*
 * Converts values between their C++ types and the form SQLite stores them in. On the way in,
 * enumerations become their wire names, string lists become JSON text, and dates and timestamps
 * become formatted text. On the way out, each Column decode reads one column of the statement's
 * current row; the text-based ones first pass through a UTF-8 check, then through the matching
 * parser. Bad text comes back as an error in the Result, which the callers pass on through TRY.
 */
#include "pellum/db/encodings.h"

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/time_parse.h"
#include "base/time_parse_db.h"
#include "base/utf8.h"

namespace pellum::db {

namespace {

// The database stores enumerations by their wire names.
template <typename E>
std::optional<E> lookup(std::string_view text) {
  const auto names = json_variants(std::type_identity<E>{});  // found by ADL
  for (size_t i = 0; i < names.size(); ++i) {
    // The index of the matching name is cast straight to the enumerator, so the names must stand
    // in enumerator order, counted from 0 without gaps. The match is exact, including case.
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

// Returns a view into the statement's own column text, so a caller must copy or parse it before
// the statement moves on. The index in the error is the length of the valid prefix: for "ab"
// followed by a stray 0xFF it is 2.
Result<std::string_view> text_of(const sqlite::Statement& st, int i) {
  std::string_view t = st.column_text(i);
  size_t valid = base::utf8::valid_up_to(t);
  if (valid != t.size()) {
    return base::fail(base::ErrorKind::Parse, "invalid utf-8 sequence of 1 bytes from index {}", valid);
  }
  return t;
}

}  // namespace

std::string_view name(CardStatus v) { return base::json::variant_name(v); }
std::string_view name(ReviewSessionSurface v) { return base::json::variant_name(v); }
std::string_view name(ReviewSessionEndedBy v) { return base::json::variant_name(v); }

Result<CardStatus> parse_card_status(std::string_view text) {
  if (auto v = lookup<CardStatus>(text)) return *v;
  return base::fail(base::ErrorKind::Parse, "unknown card status {}", text);
}
Result<ReviewSessionSurface> parse_review_session_surface(std::string_view text) {
  if (auto v = lookup<ReviewSessionSurface>(text)) return *v;
  return base::fail(base::ErrorKind::Parse, "unknown review surface {}", text);
}
Result<ReviewSessionEndedBy> parse_review_session_ended_by(std::string_view text) {
  if (auto v = lookup<ReviewSessionEndedBy>(text)) return *v;
  return base::fail(base::ErrorKind::Parse, "unknown review session end {}", text);
}

// An empty list gives "[]"; the items a and b give ["a","b"], without spaces.
std::string encode_string_list(const StringList& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out.push_back(',');
    base::json::append_string(out, items[i]);
  }
  out.push_back(']');
  return out;
}

// A failure at any step returns at once, so a caller never gets a partly filled list.
Result<StringList> decode_string_list(std::string_view text) {
  base::json::Reader r(text, base::json::Reader::Input::kText);
  StringList out;
  TRY(r.begin_list());
  while (TRY(r.next_element())) out.push_back(TRY(r.read_string()));
  TRY(r.end_list());
  TRY(r.finish());
  return out;
}

base::Error not_found_error() { return base::Error(base::ErrorKind::NotFound, "Record not found"); }

sqlite::Value bind_value(base::Date v) { return base::format_date(v); }
sqlite::Value bind_value(base::Timestamp v) { return base::format_db_timestamp(v); }

Result<std::string> Column<std::string>::decode(const sqlite::Statement& st, int i) {
  return std::string(TRY(text_of(st, i)));
}
Result<int32_t> Column<int32_t>::decode(const sqlite::Statement& st, int i) {
  // Keeps the low 32 bits instead of failing on a wider integer: 4294967297 (2^32 + 1) reads as 1,
  // and 2147483648 as -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(st.column_int64(i)));
}
Result<int64_t> Column<int64_t>::decode(const sqlite::Statement& st, int i) { return st.column_int64(i); }
Result<double> Column<double>::decode(const sqlite::Statement& st, int i) { return st.column_double(i); }
Result<bool> Column<bool>::decode(const sqlite::Statement& st, int i) {
  // Narrows to 32 bits before the comparison, as the int32_t decode does: 2 and -1 are true, while
  // 4294967296 is false.
  return static_cast<int32_t>(static_cast<uint32_t>(st.column_int64(i))) != 0;
}
// Copies the blob, so the result stays valid after the statement steps or is reset.
Result<Bytes> Column<Bytes>::decode(const sqlite::Statement& st, int i) {
  auto b = st.column_blob(i);
  return Bytes(b.begin(), b.end());
}
Result<base::Date> Column<base::Date>::decode(const sqlite::Statement& st, int i) {
  return base::parse_date(TRY(text_of(st, i)));
}
Result<base::Timestamp> Column<base::Timestamp>::decode(const sqlite::Statement& st, int i) {
  return base::parse_db_timestamp(TRY(text_of(st, i)));
}
Result<CardStatus> Column<CardStatus>::decode(const sqlite::Statement& st, int i) {
  return parse_card_status(TRY(text_of(st, i)));
}
Result<ReviewSessionSurface> Column<ReviewSessionSurface>::decode(const sqlite::Statement& st, int i) {
  return parse_review_session_surface(TRY(text_of(st, i)));
}
Result<ReviewSessionEndedBy> Column<ReviewSessionEndedBy>::decode(const sqlite::Statement& st, int i) {
  return parse_review_session_ended_by(TRY(text_of(st, i)));
}
Result<StringList> Column<StringList>::decode(const sqlite::Statement& st, int i) {
  return decode_string_list(TRY(text_of(st, i)));
}

}  // namespace pellum::db
