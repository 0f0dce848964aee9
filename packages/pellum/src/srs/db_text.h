// Reading the database's text forms of timestamps ("%F %T%.f%:z") and dates ("%F").
// Kept private to the scheduling code until the shared column decoders exist.
#pragma once

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/time.h"

namespace pellum::srs::detail {

base::Result<base::Timestamp> parse_db_timestamp(std::string_view text);
base::Result<base::Date> parse_db_date(std::string_view text);

}  // namespace pellum::srs::detail
