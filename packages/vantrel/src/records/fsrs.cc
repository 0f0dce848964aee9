/*
 * Reads FSRS parameters with double weights and a signed count, turns them into a form with float
 * weights and an unsigned count, and writes and reads that second form as JSON. The result of
 * parse_fsrs_parameters holds the input for trained_parameters_from. Writing and reading the
 * second form share one field table, so both use the same keys.
 */
#include "vantrel/records/fsrs.h"

namespace vantrel::records {
namespace {

using base::json::field;

// The stored count is read back as an unsigned 32-bit integer.
struct StoredCountCodec {
  static base::Result<uint64_t> read(base::json::Reader& r) {
    // Read as 32 bits and then widened to the field's 64 bits; a failed read leaves through TRY
    // with its error.
    uint32_t n = TRY(r.read_u32());
    return n;
  }
  static void write(base::json::Writer& w, const uint64_t& v) { w.u64(v); }
};

constexpr base::json::Record kFsrsParametersParameters{
    "FsrsParametersParameters",
    {
        field<&FsrsParametersParameters::params>("params"),
        field<&FsrsParametersParameters::review_count>("review_count"),
        field<&FsrsParametersParameters::trained_at>("trained_at"),
    }};

constexpr base::json::Record kFsrsParameters{"FsrsParameters",
                                             {
                                                 field<&FsrsParameters::parameters>("parameters"),
                                             }};

// Keys are written in this order, so trained_at comes before review_count, unlike in the table for
// the parameters as received.
constexpr base::json::Record kTrainedParameters{
    "TrainedParameters",
    {
        field<&TrainedParameters::params>("params"),
        field<&TrainedParameters::trained_at>("trained_at"),
        field<&TrainedParameters::review_count, StoredCountCodec>("review_count"),
    }};

}  // namespace

const base::json::Record<FsrsParametersParameters, 3>& json_record(std::type_identity<FsrsParametersParameters>) {
  return kFsrsParametersParameters;
}
const base::json::Record<FsrsParameters, 1>& json_record(std::type_identity<FsrsParameters>) { return kFsrsParameters; }
const base::json::Record<TrainedParameters, 3>& json_record(std::type_identity<TrainedParameters>) {
  return kTrainedParameters;
}

base::Result<FsrsParameters> parse_fsrs_parameters(std::string_view body) {
  return base::json::parse<FsrsParameters>(body);
}

TrainedParameters trained_parameters_from(const FsrsParametersParameters& p) {
  TrainedParameters t;
  t.params.reserve(p.params.size());
  for (double w : p.params) t.params.push_back(static_cast<float>(w));
  t.trained_at = p.trained_at;
  // A negative count becomes 0. Without the test, casting -3 would wrap to 18446744073709551613.
  t.review_count = p.review_count < 0 ? 0 : static_cast<uint64_t>(p.review_count);
  return t;
}

void write_trained_parameters(std::string& out, const TrainedParameters& p) {
  base::json::Writer w(out);
  base::json::write(w, p);
}

base::Result<TrainedParameters> parse_trained_parameters(std::string_view text) {
  // kText takes the text as valid UTF-8 already, so the reader does not check it again.
  return base::json::parse<TrainedParameters>(text, base::json::Reader::Input::kText);
}

}  // namespace vantrel::records
