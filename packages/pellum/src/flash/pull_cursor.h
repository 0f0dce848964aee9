// The cursor a pull returns: the newest server time among the records it received,
// starting from nothing, but never at or past a record whose local write failed, so
// that the next pull (which asks for changes after the cursor) gets that record again.
#pragma once

#include <optional>
#include <vector>

#include "base/time.h"

namespace pellum::flash {

class PullCursor {
 public:
  // A record taken in (written, or left alone on purpose).
  void taken(base::Timestamp server_time) { times_.push_back(server_time); }
  // A record whose local write failed.
  void failed(base::Timestamp server_time) {
    if (!first_failure_ || server_time < *first_failure_) first_failure_ = server_time;
  }
  // Nothing when no record below the first failure was taken.
  std::optional<base::Timestamp> result() const {
    std::optional<base::Timestamp> newest;
    for (const base::Timestamp& t : times_) {
      if (first_failure_ && !(t < *first_failure_)) continue;
      if (!newest || *newest < t) newest = t;
    }
    return newest;
  }

 private:
  std::vector<base::Timestamp> times_;
  std::optional<base::Timestamp> first_failure_;
};

}  // namespace pellum::flash
