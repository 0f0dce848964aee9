// Records described as tables of fields, read and written by one generic walker.
//
// A record type declares its table once and makes it findable by ADL:
//
//   struct Review { base::Uuid card_id; std::optional<int32_t> duration_ms; ... };
//   inline constexpr base::json::Record kReviewRecord{"Review", {
//       base::json::field<&Review::card_id>("card_id"),
//       base::json::field<&Review::duration_ms>("duration_ms", base::json::kArrayDefault),
//       ...}};
//   constexpr const auto& json_record(std::type_identity<Review>) { return kReviewRecord; }
//
// and an enumeration its wire names (values 0..n-1 in table order; no quote, backslash
// or control byte in a name):
//
//   enum class ReviewMode { kFlip, kType };
//   inline constexpr std::string_view kReviewModeNames[] = {"flip", "type"};
//   constexpr std::span<const std::string_view> json_variants(std::type_identity<ReviewMode>) {
//     return kReviewModeNames;
//   }
//
// Then read<Review>(reader), read_value<Review>(value) and write(writer, review) work,
// and so do lists, optionals and nested records of such types.
//
// Reading (the record rules): the object form matches keys exactly; unknown keys are
// skipped whole; a known key twice fails with "duplicate field `{}`" as soon as the key
// is read; at the closing brace the first required field not seen, in declaration
// order, fails with "missing field `{}`". The array form takes the fields in order; an
// array that ends early takes the defaults of fields marked kArrayDefault and fails at
// the first other field with "invalid length {}, expected struct {} with {} elements";
// an element beyond the last field fails with "trailing characters". Any other JSON
// type fails with "invalid type: {}, expected struct {}".
//
// A field is required unless its type is std::optional or it carries kOptional (then
// an absent key leaves the member's default value, an empty list for instance).
//
// Value flavour (read_value, UI arguments parsed before they reach a reader): the same
// rules on a parsed Value, without positions; object members come in ascending key
// order and cannot repeat; a too long array fails with "invalid length {}, expected
// fewer elements in array"; an enumeration of another JSON type fails with
// "invalid type: {}, expected string or map", an object with no member or several with
// "invalid value: map, expected map with a single key".
//
// Reading over a record that already holds values (read_into) gives the same record as
// reading a fresh one: fields whose key is absent take a fresh record's values. Storage
// the record already owns is reused where the new value fits it (string buffers, list
// elements, optional values, map nodes under the same key), so a caller that reads page
// after page into one record allocates little after the first.
//
// Writing walks the table too: `{`, each field in declaration order as key and value,
// `}`. A field marked kOmitNone is left out when it is an empty optional, kOmitEmpty
// when it is an empty list; otherwise an empty optional is written as null.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json_reader.h"
#include "base/json_value.h"
#include "base/json_writer.h"
#include "base/small_vector.h"
#include "base/time.h"
#include "base/uuid.h"

namespace base::json {

// Field flags.
inline constexpr unsigned kOptional = 1;      // absent key: keep the default value
inline constexpr unsigned kArrayDefault = 2;  // the array form may end before this field
inline constexpr unsigned kOmitNone = 4;      // writer: leave out an empty optional
inline constexpr unsigned kOmitEmpty = 8;     // writer: leave out an empty list

// Reads a field's value into the record at `record` (type-erased; null for a field
// that is written, never read).
using FieldReadFn = Result<void> (*)(void* record, Reader& r);
// Gives the field of the record at `record` a fresh record's value (its key was absent).
using FieldResetFn = void (*)(void* record);

struct FieldInfo {
  std::string_view key;  // no quote, backslash or control byte
  detail::KeyForm form;  // detail::key_form(key)
  bool required = true;
  bool array_default = false;
  FieldReadFn read = nullptr;
  FieldResetFn reset = nullptr;  // set with `read`
};

// ---------------------------------------------------------------------------
// The type-erased walkers (one implementation for every record).

using FieldValueFn = Result<void> (*)(void* record, const Value& v, size_t field);

// `required` has bit i set for each required field i (a record has at most 64 fields).
Result<void> walk_record(Reader& r, std::string_view name, std::span<const FieldInfo> fields, uint64_t required,
                         void* record);
// walk_record() inside the object form, from where a reader that took the keys of
// fields 0..expected-1 in order, and read their values, stands.
Result<void> walk_record_from(Reader& r, std::string_view name, std::span<const FieldInfo> fields, uint64_t required,
                              void* record, size_t expected);
Result<void> walk_record_value(const Value& v, std::string_view name, std::span<const FieldInfo> fields, void* record,
                               FieldValueFn read_field);

// Value-flavour readers of the field types (no positions in their texts).
Error value_invalid_type(const Value& v, std::string_view expected);
Result<std::string> value_string(const Value& v);
Result<bool> value_bool(const Value& v);
Result<int32_t> value_i32(const Value& v);
Result<int64_t> value_i64(const Value& v);
Result<uint32_t> value_u32(const Value& v);
Result<uint64_t> value_u64(const Value& v);
Result<double> value_f64(const Value& v);
Result<Uuid> value_uuid(const Value& v);
Result<Timestamp> value_timestamp(const Value& v);
Result<Date> value_date(const Value& v);
Result<size_t> value_variant(const Value& v, std::span<const std::string_view> names);

// ---------------------------------------------------------------------------
// Codecs: how one C++ type is read (both flavours) and written.

template <typename T>
struct Codec;

template <typename T>
concept HasRecord = requires { json_record(std::type_identity<T>{}); };
template <typename T>
concept HasVariants = requires { json_variants(std::type_identity<T>{}); };

template <typename T>
Result<T> read(Reader& r) {
  return Codec<T>::read(r);
}

// Reads with codec C over `out`, whatever it holds: afterwards it holds what C::read
// returns. In place when C can (strings, records, lists, optionals: no value is built
// elsewhere and moved in, and storage `out` owns is reused), otherwise by assigning what
// C::read returns. On failure `out` holds some mix of old and new values.
template <typename C, typename T>
[[gnu::always_inline]] inline Result<void> read_into(Reader& r, T& out) {
  if constexpr (requires { C::read_into(r, out); }) {
    return C::read_into(r, out);
  } else {
    out = TRY(C::read(r));
    return {};
  }
}
template <typename T>
Result<T> read_value(const Value& v) {
  return Codec<T>::from_value(v);
}
template <typename T>
void write(Writer& w, const T& v) {
  Codec<T>::write(w, v);
}

// Reads one top-level T from a whole input; only whitespace may follow.
template <typename T>
Result<T> parse(std::string_view input, Reader::Input kind = Reader::Input::kBytes) {
  Reader r(input, kind);
  T value = TRY(Codec<T>::read(r));
  TRY(r.finish());
  return value;
}

// parse() over a value that already holds one (a page read page after page): the
// result is the same; the storage `out` owns is reused.
template <typename T>
Result<void> parse_into(std::string_view input, T& out, Reader::Input kind = Reader::Input::kBytes) {
  Reader r(input, kind);
  TRY(read_into<Codec<T>>(r, out));
  return r.finish();
}

// Writes one T as compact JSON.
template <typename T>
std::string to_json(const T& v) {
  std::string out;
  Writer w(out);
  Codec<T>::write(w, v);
  return out;
}

#define KELVA_JSON_SCALAR_CODEC(T, READ, VALUE, WRITE)               \
  template <>                                                        \
  struct Codec<T> {                                                  \
    static Result<T> read(Reader& r) { return r.READ(); }            \
    static Result<T> from_value(const Value& v) { return VALUE(v); } \
    static void write(Writer& w, const T& x) { w.WRITE(x); }         \
  };

// Strings are read into their member's own buffer.
template <>
struct Codec<std::string> {
  static Result<std::string> read(Reader& r) { return r.read_string(); }
  static Result<void> read_into(Reader& r, std::string& out) { return r.read_string_into(out); }
  static Result<std::string> from_value(const Value& v) { return value_string(v); }
  static void write(Writer& w, const std::string& x) { w.string(x); }
};
KELVA_JSON_SCALAR_CODEC(bool, read_bool, value_bool, boolean)
KELVA_JSON_SCALAR_CODEC(int64_t, read_i64, value_i64, i64)
KELVA_JSON_SCALAR_CODEC(uint32_t, read_u32, value_u32, u64)
KELVA_JSON_SCALAR_CODEC(uint64_t, read_u64, value_u64, u64)
KELVA_JSON_SCALAR_CODEC(double, read_f64, value_f64, f64)
KELVA_JSON_SCALAR_CODEC(Date, read_date, value_date, date)
#undef KELVA_JSON_SCALAR_CODEC

// 32-bit integers, UUIDs and timestamps are decoded straight into their member.
// NOLINTBEGIN(bugprone-macro-parentheses): T names a type, which parentheses would break
#define KELVA_JSON_SCALAR_CODEC_INTO(T, READ, READ_INTO, VALUE, WRITE)            \
  template <>                                                                     \
  struct Codec<T> {                                                               \
    static Result<T> read(Reader& r) { return r.READ(); }                         \
    static Result<void> read_into(Reader& r, T& out) { return r.READ_INTO(out); } \
    static Result<T> from_value(const Value& v) { return VALUE(v); }              \
    static void write(Writer& w, const T& x) { w.WRITE(x); }                      \
  };
// NOLINTEND(bugprone-macro-parentheses)
KELVA_JSON_SCALAR_CODEC_INTO(int32_t, read_i32, read_i32_into, value_i32, i64)
KELVA_JSON_SCALAR_CODEC_INTO(Uuid, read_uuid, read_uuid_into, value_uuid, uuid)
KELVA_JSON_SCALAR_CODEC_INTO(Timestamp, read_timestamp, read_timestamp_into, value_timestamp, timestamp)
#undef KELVA_JSON_SCALAR_CODEC_INTO

// 32-bit floats are read as 64-bit numbers and narrowed; written shortest as 32-bit.
template <>
struct Codec<float> {
  static Result<float> read(Reader& r) {
    double d = TRY(r.read_f64());
    return static_cast<float>(d);
  }
  static Result<float> from_value(const Value& v) {
    double d = TRY(value_f64(v));
    return static_cast<float>(d);
  }
  static void write(Writer& w, const float& x) { w.f32(x); }
};

template <>
struct Codec<Value> {
  static Result<Value> read(Reader& r) { return r.read_value(); }
  static Result<Value> from_value(const Value& v) { return v; }
  static void write(Writer& w, const Value& x) { w.value(x); }
};

template <typename T>
struct Codec<std::optional<T>> {
  static Result<std::optional<T>> read(Reader& r) {
    if (TRY(r.read_null())) return std::optional<T>();
    return std::optional<T>(TRY(Codec<T>::read(r)));
  }
  static Result<void> read_into(Reader& r, std::optional<T>& out) {
    if (TRY(r.read_null())) {
      out.reset();
      return {};
    }
    return base::json::read_into<Codec<T>>(r, out ? *out : out.emplace());
  }
  static Result<std::optional<T>> from_value(const Value& v) {
    if (v.is_null()) return std::optional<T>();
    return std::optional<T>(TRY(Codec<T>::from_value(v)));
  }
  static void write(Writer& w, const std::optional<T>& x) {
    if (x) {
      Codec<T>::write(w, *x);
    } else {
      w.null();
    }
  }
};

// How a list without storage (a std::vector of capacity 0) takes its block, so that its
// elements are read in place, never read aside and moved in.
enum class ListBlock {
  // As long as the last list of its type read on this thread (at most 64 elements): the
  // lists in a page's records are much alike, and each takes one block of its length.
  kLastLength,
  // For the long list that makes up most of the input (a page's entries): one element,
  // then, at the second, room for as many as the rest of the input holds at the first
  // one's length, and an eighth more (never more than twice the rest's bytes).
  kFromFirst,
};

// The block of a kFromFirst list whose first element took `first_bytes`, with the reader
// at the second element.
inline size_t list_block_from_first(const Reader& r, size_t first_bytes, size_t element_size) {
  const size_t rest = r.input().size() - r.offset();
  size_t n = 1 + rest / (first_bytes + 1);  // each further element behind its comma
  n += n / 8;
  return std::max<size_t>(4, std::min(n, 2 * rest / element_size));
}

// A list read over `items` (a std::vector or a SmallVector) with codec C for its
// elements: the elements it already holds are read over, the ones beyond the new length
// are dropped.
template <typename C, ListBlock kBlock = ListBlock::kLastLength, typename L>
Result<void> read_list_into(Reader& r, L& items) {
  static thread_local size_t last_length = 1;
  constexpr size_t kMostLearned = 64;
  TRY(r.begin_list());
  size_t n = 0;
  size_t first_start = 0, first_bytes = 0;  // kFromFirst, in a block of its own
  while (TRY(r.next_element())) {
    if (items.capacity() == 0) {
      if constexpr (kBlock == ListBlock::kFromFirst) {
        r.peek();
        first_start = r.offset();
        items.reserve(1);
      } else {
        items.reserve(last_length);
      }
    }
    if (n == items.size()) {
      // The lists of records are short: a second element that finds no room makes room
      // for four at once, sparing the step through two.
      if (n == 1 && items.capacity() == 1)
        items.reserve(first_bytes != 0 ? list_block_from_first(r, first_bytes, sizeof(typename L::value_type)) : 4);
      items.emplace_back();
    }
    TRY(base::json::read_into<C>(r, items[n]));
    if (n == 0 && first_start != 0) first_bytes = r.offset() - first_start;
    ++n;
  }
  while (items.size() > n) items.pop_back();
  if constexpr (kBlock == ListBlock::kLastLength) {
    if (n != 0) last_length = std::min(n, kMostLearned);
  }
  return r.end_list();
}

// The codec of a list type L whose elements are read and written with codec C.
template <typename L, typename C, ListBlock kBlock = ListBlock::kLastLength>
struct ListCodecOf {
  static Result<L> read(Reader& r) {
    L items;
    TRY(read_into(r, items));
    return items;
  }
  static Result<void> read_into(Reader& r, L& items) { return read_list_into<C, kBlock>(r, items); }
  static Result<L> from_value(const Value& v)
    requires requires { C::from_value(v); }
  {
    if (!v.is_array()) return fail(value_invalid_type(v, kExpectSequence));
    L items;
    items.reserve(v.as_array().size());
    for (const Value& item : v.as_array()) items.push_back(TRY(C::from_value(item)));
    return items;
  }
  static void write(Writer& w, const L& x) {
    // A long list makes room for itself from the size of its first items.
    constexpr size_t kSample = 16;
    w.begin_array();
    const size_t since = w.out().size();
    for (size_t i = 0; i < x.size(); ++i) {
      if (i == kSample && x.size() >= 4 * kSample) w.reserve_rest(since, i, x.size());
      C::write(w, x[i]);
    }
    w.end_array();
  }
};

template <typename T>
struct Codec<std::vector<T>> : ListCodecOf<std::vector<T>, Codec<T>> {};
template <typename T, size_t N>
struct Codec<SmallVector<T, N>> : ListCodecOf<SmallVector<T, N>, Codec<T>> {};

template <typename T>
  requires HasVariants<T>
struct Codec<T> {
  static std::span<const std::string_view> names() { return json_variants(std::type_identity<T>{}); }
  static Result<T> read(Reader& r) {
    size_t i = TRY(r.read_variant(names()));
    return static_cast<T>(i);
  }
  static Result<T> from_value(const Value& v) {
    size_t i = TRY(value_variant(v, names()));
    return static_cast<T>(i);
  }
  static void write(Writer& w, const T& x) { w.string(names()[static_cast<size_t>(x)]); }
};

// The wire name of an enumeration value.
template <typename T>
  requires HasVariants<T>
std::string_view variant_name(T v) {
  return json_variants(std::type_identity<T>{})[static_cast<size_t>(v)];
}

// ---------------------------------------------------------------------------
// Field tables.

template <typename R>
struct Field {
  FieldInfo info;
  unsigned flags = 0;
  // Set with `read`. The in-order reader tests this, not the pointer: under
  // -fsanitize=null g++ takes a function pointer's comparison with null for no
  // constant expression.
  bool readable = false;
  Result<void> (*read)(Reader&, R&) = nullptr;
  Result<void> (*from_value)(const Value&, R&) = nullptr;
  void (*write)(Writer&, const R&) = nullptr;  // writes the value (not the key)
  bool (*omitted)(const R&) = nullptr;         // writer: leave this field out
};

namespace detail {
template <typename M>
struct MemberPointer;
template <typename R, typename T>
struct MemberPointer<T R::*> {
  using Record = R;
  using Type = T;
};
template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsList : std::false_type {};
template <typename T>
struct IsList<std::vector<T>> : std::true_type {};
template <typename T, size_t N>
struct IsList<SmallVector<T, N>> : std::true_type {};
template <typename T>
concept ValueReadable = requires(const Value& v) { Codec<T>::from_value(v); };
// A record as a reader makes it, whose fields give absent keys their values.
template <typename R>
const R& fresh_record() {
  static const R fresh{};
  return fresh;
}
}  // namespace detail

// A field bound to a data member, read and written with the member type's Codec (or
// the Codec given as C).
template <auto M, typename C = Codec<typename detail::MemberPointer<decltype(M)>::Type>>
constexpr Field<typename detail::MemberPointer<decltype(M)>::Record> field(std::string_view key, unsigned flags = 0) {
  using R = typename detail::MemberPointer<decltype(M)>::Record;
  using T = typename detail::MemberPointer<decltype(M)>::Type;
  Field<R> f;
  f.info.key = key;
  f.info.form = detail::key_form(key);
  f.info.required = !(detail::IsOptional<T>::value || (flags & kOptional));
  f.info.array_default = (flags & kArrayDefault) != 0;
  f.flags = flags;
  if constexpr (requires(Reader& r) { C::read(r); }) {
    f.readable = true;
    f.read = [](Reader& r, R& rec) -> Result<void> { return read_into<C>(r, rec.*M); };
    f.info.read = [](void* rec, Reader& r) -> Result<void> { return read_into<C>(r, static_cast<R*>(rec)->*M); };
    f.info.reset = [](void* rec) { static_cast<R*>(rec)->*M = detail::fresh_record<R>().*M; };
  }
  if constexpr (requires(const Value& v) { C::from_value(v); }) {
    f.from_value = [](const Value& v, R& rec) -> Result<void> {
      rec.*M = TRY(C::from_value(v));
      return {};
    };
  }
  f.write = [](Writer& w, const R& rec) { C::write(w, rec.*M); };
  if constexpr (detail::IsOptional<T>::value) {
    if (flags & kOmitNone) f.omitted = [](const R& rec) { return !(rec.*M).has_value(); };
  } else if constexpr (detail::IsList<T>::value) {
    if (flags & kOmitEmpty) f.omitted = [](const R& rec) { return (rec.*M).empty(); };
  }
  return f;
}

template <typename R, size_t N>
struct Record {
  std::string_view name;
  std::array<Field<R>, N> fields;
  std::array<FieldInfo, N> infos;
  uint64_t required = 0;  // bit i: field i is required
  static_assert(N <= 64, "a record has at most 64 fields");

  constexpr Record(std::string_view n, const Field<R> (&f)[N]) : name(n), fields{}, infos{} {
    for (size_t i = 0; i < N; ++i) {
      fields[i] = f[i];
      infos[i] = f[i].info;
      if (f[i].info.required) required |= uint64_t{1} << i;
    }
  }

  Result<R> read(Reader& r) const {
    R rec{};
    TRY(read_into(r, rec));
    return rec;
  }
  // Reads over `rec` (absent fields take a fresh record's values).
  Result<void> read_into(Reader& r, R& rec) const { return walk_record(r, name, infos, required, &rec); }

  Result<R> from_value(const Value& v) const {
    R rec{};
    TRY(walk_record_value(v, name, infos, &rec, [](void* p, const Value& val, size_t i) -> Result<void> {
      const auto& fd = json_record(std::type_identity<R>{}).fields[i];
      if (!fd.from_value) return fail(ErrorKind::Parse, "field `{}` cannot be read from a value", fd.info.key);
      return fd.from_value(val, *static_cast<R*>(p));
    }));
    return rec;
  }

  void write(Writer& w, const R& rec) const {
    w.begin_object();
    for (const Field<R>& f : fields) {
      if (f.omitted && f.omitted(rec)) continue;
      w.key(f.info.key);
      f.write(w, rec);
    }
    w.end_object();
  }
};

template <typename R, size_t N>
Record(std::string_view, const Field<R> (&)[N]) -> Record<R, N>;

// ---------------------------------------------------------------------------
// The reader of one record whose table is a constant expression: the object form's keys
// in declaration order are taken one after another, each key's words and each field's
// reader known at compile time. From the first key out of that order on, and for every
// other form, the type-erased walker reads on from where this one stands, so every rule
// and error text is its own.
//
// Codec<T> uses it for a table that json_record() gives as a constant expression. A
// record whose table stays in its own source file gives it by declaring beside the type
//   base::Result<void> json_read_into(base::json::Reader& r, Card& out);
// defined there as read_record<kCard>(r, out).

namespace detail {
template <const auto& Table, size_t I, typename R>
[[gnu::always_inline]] inline Result<void> read_fields_in_order(Reader& r, R& rec) {
  constexpr size_t kCount = Table.fields.size();
  if constexpr (I == kCount) {
    if (r.peek() == '}') [[likely]] {
      r.advance();
      r.leave();
      return {};
    }
    return walk_record_from(r, Table.name, Table.infos, Table.required, &rec, kCount);
  } else {
    if constexpr (!Table.fields[I].readable) {
      return walk_record_from(r, Table.name, Table.infos, Table.required, &rec, I);
    } else {
      constexpr std::string_view key = Table.infos[I].key;
      constexpr detail::KeyForm form = Table.infos[I].form;
      if (!r.take_key(key, form)) [[unlikely]]
        return walk_record_from(r, Table.name, Table.infos, Table.required, &rec, I);
      constexpr auto read = Table.fields[I].read;
      TRY(read(r, rec));
      return read_fields_in_order<Table, I + 1>(r, rec);
    }
  }
}

// json_record() of T is a constant expression whose values can be read at compile time.
template <typename T>
concept ConstantRecord = HasRecord<T> && requires {
  typename std::integral_constant<uint64_t, json_record(std::type_identity<T>{}).required>;
};
}  // namespace detail

template <const auto& Table, typename R>
Result<void> read_record(Reader& r, R& rec) {
  if (r.peek() == '{') [[likely]] {
    TRY(r.enter());
    r.advance();
    return detail::read_fields_in_order<Table, 0>(r, rec);
  }
  return walk_record(r, Table.name, Table.infos, Table.required, &rec);
}

template <typename T>
  requires HasRecord<T>
struct Codec<T> {
  static Result<T> read(Reader& r) {
    T rec{};
    TRY(read_into(r, rec));
    return rec;
  }
  static Result<void> read_into(Reader& r, T& out) {
    if constexpr (requires { json_read_into(r, out); }) {
      return json_read_into(r, out);
    } else if constexpr (detail::ConstantRecord<T>) {
      return read_record<json_record(std::type_identity<T>{})>(r, out);
    } else {
      return json_record(std::type_identity<T>{}).read_into(r, out);
    }
  }
  static Result<T> from_value(const Value& v) { return json_record(std::type_identity<T>{}).from_value(v); }
  static void write(Writer& w, const T& x) { json_record(std::type_identity<T>{}).write(w, x); }
};

}  // namespace base::json
