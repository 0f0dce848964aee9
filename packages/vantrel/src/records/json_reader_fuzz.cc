// libFuzzer target for the JSON reader: every input must end in a value or one error
// (never a crash, a leak or undefined behaviour), in both input kinds; a value that
// reads must write and read back to the same tree; skipping must agree with reading
// about where a value ends; a record (nested records, lists, an enumeration, defaults)
// that reads must write and read back to itself and read the same from the value tree;
// reading over the record the previous input left gives what a fresh read gives; a
// lenient feed page (entries read in one pass) keeps the outcomes of skipping each entry
// and reading its text alone.
// Built by scripts/fuzz-json (libFuzzer runtime, AddressSanitizer, UBSan).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_reader.h"
#include "base/json_record.h"
#include "base/json_writer.h"
#include "base/small_vector.h"
#include "base/utf8.h"
#include "vantrel/records/feed_page.h"

namespace {

enum class Mode { flip, type, other };
constexpr std::string_view kModeNames[] = {"flip", "type", "other"};
constexpr std::span<const std::string_view> json_variants(std::type_identity<Mode>) { return kModeNames; }

struct Inner {
  int32_t n = 0;
  std::optional<uint64_t> u;
  double f = 0;
  base::Date day;
  bool flag = false;
  std::optional<Mode> mode;
};
constexpr base::json::Record kInner{"Inner",
                                    {
                                        base::json::field<&Inner::n>("n"),
                                        base::json::field<&Inner::u>("u"),
                                        base::json::field<&Inner::f>("f"),
                                        base::json::field<&Inner::day>("day"),
                                        base::json::field<&Inner::flag>("flag"),
                                        base::json::field<&Inner::mode>("mode", base::json::kArrayDefault),
                                    }};
constexpr const auto& json_record(std::type_identity<Inner>) { return kInner; }

struct Probe {
  std::optional<std::string> text;
  std::vector<int64_t> numbers;
  std::optional<base::Uuid> id;
  std::optional<base::Timestamp> at;
  std::optional<base::json::Value> any;
  std::vector<Inner> items;
  Mode mode = Mode::flip;
  base::SmallVector<std::string, 1> tags;
};
constexpr base::json::Record kProbe{"Probe",
                                    {
                                        base::json::field<&Probe::text>("text", base::json::kArrayDefault),
                                        base::json::field<&Probe::numbers>("numbers", base::json::kOptional),
                                        base::json::field<&Probe::id>("id"),
                                        base::json::field<&Probe::at>("at"),
                                        base::json::field<&Probe::any>("any"),
                                        base::json::field<&Probe::items>("items", base::json::kOptional),
                                        base::json::field<&Probe::mode>("mode", base::json::kOptional),
                                        base::json::field<&Probe::tags>("tags", base::json::kOptional),
                                    }};
constexpr const auto& json_record(std::type_identity<Probe>) { return kProbe; }

void check(bool ok) {
  if (!ok) std::abort();
}

// The lenient entry as two passes: skip it, then read its text alone.
struct TwoPassEntry {
  base::Result<Probe> record;
};
struct ProbeFeed {
  using Entry = Probe;
  static constexpr std::string_view kPage = "ProbePage";
  static constexpr std::string_view kMetadata = "ProbePageMetadata";
};
struct TwoPassFeed {
  using Entry = TwoPassEntry;
  static constexpr std::string_view kPage = "ProbePage";
  static constexpr std::string_view kMetadata = "ProbePageMetadata";
};

template <typename T>
std::string outcome(const base::Result<T>& r) {
  return r ? base::json::to_json(*r) : "error: " + r.error().message();
}

}  // namespace

template <>
struct base::json::Codec<TwoPassEntry> {
  static Result<TwoPassEntry> read(Reader& r) {
    r.peek();
    const size_t start = r.offset();
    TRY(r.skip_value());
    const std::string_view text = r.input().substr(start, r.offset() - start);
    return TwoPassEntry{parse<Probe>(text, r.checks_utf8() ? Reader::Input::kBytes : Reader::Input::kText)};
  }
  static Result<TwoPassEntry> from_value(const Value& v) { return TwoPassEntry{read_value<Probe>(v)}; }
  static void write(Writer& w, const TwoPassEntry& e) {
    if (e.record) {
      Codec<Probe>::write(w, *e.record);
    } else {
      w.null();
    }
  }
};

// GCC's comparison tracing also reports floating-point comparisons, which libFuzzer
// does not collect.
extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}

// g++ cannot emit the pc-guard coverage that libFuzzer reads, but it can call a hook at
// every basic block (-fsanitize-coverage=trace-pc). The hook counts the edge from the
// previous block to this one (the pair of return addresses, hashed) in libFuzzer's
// extra-counter section, which libFuzzer clears before each input and reads as coverage.
namespace {
constexpr std::size_t kEdgeCounters = std::size_t{1} << 16;
std::uintptr_t previous_block = 0;
}  // namespace
__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t kelva_edge_counters[kEdgeCounters];
extern "C" __attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  pc ^= pc >> 17;
  kelva_edge_counters[(pc ^ previous_block) & (kEdgeCounters - 1)]++;
  previous_block = pc >> 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  for (auto kind : {base::json::Reader::Input::kBytes, base::json::Reader::Input::kText}) {
    // Text input is promised to be UTF-8; when it is not, the writer's U+FFFD can merge
    // or reorder object keys, so a second writing may differ from the first.
    const bool utf8_input = kind == base::json::Reader::Input::kBytes || base::utf8::is_valid(in);
    auto v = base::json::parse_value(in, kind);
    if (v) {
      std::string out = base::json::to_json(*v);
      auto again = base::json::parse_value(out);
      check(again.has_value());
      if (utf8_input) check(base::json::to_json(*again) == out);
    } else {
      check(v.error().message().find(" at line ") != std::string::npos);
    }
    // Skipping ends where reading ends (reading may fail earlier on the nesting budget
    // or on UTF-8, which skipping does not check).
    base::json::Reader a(in, kind), b(in, kind);
    auto skipped = a.skip_value();
    auto read = b.read_value();
    if (read) check(skipped.has_value() && a.offset() == b.offset());
    // A record that reads writes text that reads back to the same record; the value
    // flavour reads the same record from the parsed tree.
    auto probe = base::json::parse<Probe>(in, kind);
    if (probe && utf8_input) {
      std::string out = base::json::to_json(*probe);
      auto back = base::json::parse<Probe>(out);
      check(back.has_value() && base::json::to_json(*back) == out);
      if (v) {
        auto from_value = base::json::read_value<Probe>(*v);
        check(from_value.has_value() && base::json::to_json(*from_value) == out);
      }
    }
    // Read over whatever the inputs before left (a failed read leaves a mix).
    static Probe held;
    auto over = base::json::parse_into(in, held, kind);
    check(over.has_value() == probe.has_value());
    if (over) {
      check(base::json::to_json(held) == base::json::to_json(*probe));
    } else {
      check(over.error().message() == probe.error().message());
    }
    // The lenient page, read fresh and over the previous page, against two passes.
    auto two_pass = base::json::parse<vantrel::records::FeedPage<TwoPassFeed>>(in, kind);
    auto lenient = base::json::parse<vantrel::records::LenientPage<ProbeFeed>>(in, kind);
    static vantrel::records::LenientPage<ProbeFeed> held_page;
    auto page_over = base::json::parse_into(in, held_page, kind);
    check(two_pass.has_value() == lenient.has_value() && two_pass.has_value() == page_over.has_value());
    if (!two_pass) {
      check(two_pass.error().message() == lenient.error().message() &&
            two_pass.error().message() == page_over.error().message());
    } else {
      const auto& want = two_pass->entries;
      check(want.size() == lenient->entries.size() && want.size() == held_page.entries.size());
      for (size_t i = 0; i < want.size(); ++i) {
        const std::string o = outcome(want[i].record);
        check(o == outcome(lenient->entries[i].record) && o == outcome(held_page.entries[i].record));
      }
      check(two_pass->metadata.after == held_page.metadata.after &&
            two_pass->metadata.before == held_page.metadata.before &&
            two_pass->metadata.limit == held_page.metadata.limit);
    }
  }
  return 0;
}
