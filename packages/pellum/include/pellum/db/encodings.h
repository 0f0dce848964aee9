// Column encodings: how each kind of value is bound into a statement and read back.
//
//   text          TEXT       std::string        bound as text; read back checked UTF-8
//   integer       INTEGER    int32_t            low 32 bits of the stored integer
//   big integer   BIGINT     int64_t
//   real          DOUBLE     double
//   boolean       INTEGER    bool               1 / 0; reads true for anything but 0
//   bytes         BLOB       Bytes
//   calendar date DATE       base::Date         "%F"
//   timestamp     TIMESTAMP  base::Timestamp    "%F %T%.f%:z" in UTC; read leniently
//   CardStatus, ReviewSessionSurface, ReviewSessionEndedBy   their lower-case names
//   QueueIds, AcceptedAnswers   StringList      compact JSON array of strings
//
// Decoding errors are ErrorKind::Parse with the texts the row decoders pass on:
// "Unexpected null for non-null column", "Invalid datetime {}", the date parser's
// texts, "unknown card status {}", "unknown review surface {}", "unknown review
// session end {}", the JSON reader's texts, and the UTF-8 check's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "sqlite/connection.h"
#include "vantrel/records/card.h"
#include "vantrel/records/review_session.h"

namespace pellum::db {

using base::Result;

// The enumerations of the API records, stored by the same names.
using vantrel::records::CardStatus;
using vantrel::records::ReviewSessionEndedBy;
using vantrel::records::ReviewSessionSurface;

std::string_view name(CardStatus v);
std::string_view name(ReviewSessionSurface v);
std::string_view name(ReviewSessionEndedBy v);
// Exact, case-sensitive matches of the names; unknown texts fail with the texts above.
Result<CardStatus> parse_card_status(std::string_view text);
Result<ReviewSessionSurface> parse_review_session_surface(std::string_view text);
Result<ReviewSessionEndedBy> parse_review_session_ended_by(std::string_view text);

// QueueIds and AcceptedAnswers.
using StringList = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

std::string encode_string_list(const StringList& items);
// A JSON array of strings, with only whitespace around it.
Result<StringList> decode_string_list(std::string_view text);

// "Record not found" (ErrorKind::NotFound).
base::Error not_found_error();
inline constexpr std::string_view kUnexpectedNull = "Unexpected null for non-null column";

// --- Binding -----------------------------------------------------------------
// The bound value of each encoding; std::optional<T> binds NULL when absent.

inline sqlite::Value bind_value(std::nullptr_t) { return nullptr; }
inline sqlite::Value bind_value(const std::string& v) { return v; }
inline sqlite::Value bind_value(std::string_view v) { return std::string(v); }
inline sqlite::Value bind_value(const char* v) { return std::string(v); }
inline sqlite::Value bind_value(int32_t v) { return int64_t{v}; }
inline sqlite::Value bind_value(int64_t v) { return v; }
inline sqlite::Value bind_value(double v) { return v; }
inline sqlite::Value bind_value(bool v) { return int64_t{v ? 1 : 0}; }
inline sqlite::Value bind_value(const Bytes& v) { return sqlite::Blob{v}; }
sqlite::Value bind_value(base::Date v);
sqlite::Value bind_value(base::Timestamp v);
inline sqlite::Value bind_value(CardStatus v) { return std::string(name(v)); }
inline sqlite::Value bind_value(ReviewSessionSurface v) { return std::string(name(v)); }
inline sqlite::Value bind_value(ReviewSessionEndedBy v) { return std::string(name(v)); }
inline sqlite::Value bind_value(const StringList& v) { return encode_string_list(v); }
template <typename T>
sqlite::Value bind_value(const std::optional<T>& v) {
  return v ? bind_value(*v) : sqlite::Value(nullptr);
}

// --- Decoding ----------------------------------------------------------------
// Column i of the current row, which must not be NULL (the row decoders test NULL
// first).

template <typename T>
struct Column;

template <>
struct Column<std::string> {
  static Result<std::string> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<int32_t> {
  static Result<int32_t> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<int64_t> {
  static Result<int64_t> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<double> {
  static Result<double> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<bool> {
  static Result<bool> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<Bytes> {
  static Result<Bytes> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<base::Date> {
  static Result<base::Date> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<base::Timestamp> {
  static Result<base::Timestamp> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<CardStatus> {
  static Result<CardStatus> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<ReviewSessionSurface> {
  static Result<ReviewSessionSurface> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<ReviewSessionEndedBy> {
  static Result<ReviewSessionEndedBy> decode(const sqlite::Statement& st, int i);
};
template <>
struct Column<StringList> {
  static Result<StringList> decode(const sqlite::Statement& st, int i);
};

}  // namespace pellum::db
