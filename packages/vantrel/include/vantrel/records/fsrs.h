// The trained FSRS parameters: `FsrsParameters` as the API answers the parameter pull,
// and `TrainedParameters`, the record stored under "fsrs_parameters:{user id}".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_record.h"
#include "base/time.h"

namespace vantrel::records {

struct FsrsParametersParameters {
  // As trained, unchecked: the scheduler decides whether it takes the list (it falls
  // back to its defaults for a length or a value it refuses).
  std::vector<double> params;
  int32_t review_count = 0;
  base::Timestamp trained_at;
};

struct FsrsParameters {
  std::optional<FsrsParametersParameters> parameters;
};

struct TrainedParameters {
  std::vector<float> params;
  base::Timestamp trained_at;
  uint64_t review_count = 0;
};

const base::json::Record<FsrsParametersParameters, 3>& json_record(std::type_identity<FsrsParametersParameters>);
const base::json::Record<FsrsParameters, 1>& json_record(std::type_identity<FsrsParameters>);
const base::json::Record<TrainedParameters, 3>& json_record(std::type_identity<TrainedParameters>);

base::Result<FsrsParameters> parse_fsrs_parameters(std::string_view body);

// The stored record of the pulled parameters: weights narrowed to the nearest 32-bit
// float (one beyond its range becomes infinite and is written as null), a negative
// count stored as 0.
TrainedParameters trained_parameters_from(const FsrsParametersParameters& p);
// Appends {"params":[...],"trained_at":"...","review_count":N}.
void write_trained_parameters(std::string& out, const TrainedParameters& p);
// Reads the stored text back (keys in any order, unknown keys skipped; the count as
// an unsigned 32-bit integer).
base::Result<TrainedParameters> parse_trained_parameters(std::string_view text);

}  // namespace vantrel::records
