/*
 * Builds, extends and renders errors that carry a kind and a stack of messages. Frames are kept
 * innermost first: the constructor pushes the root message and a context call pushes on top of it,
 * so the renderers walk the vector backwards to print the outermost message first. The constructor
 * leaves one frame in place, which debug relies on when it reads the last one.
 */
#include "base/error.h"

namespace base {

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Other: return "other";
    case ErrorKind::Io: return "io";
    case ErrorKind::Database: return "database";
    case ErrorKind::NotFound: return "not_found";
    case ErrorKind::Parse: return "parse";
    case ErrorKind::InvalidArgument: return "invalid_argument";
    case ErrorKind::Network: return "network";
    case ErrorKind::Http: return "http";
    case ErrorKind::Timeout: return "timeout";
    case ErrorKind::Crypto: return "crypto";
    case ErrorKind::Cancelled: return "cancelled";
  }
  return "other";
}

Error::Error(ErrorKind kind, std::string message) : kind_(kind) { frames_.push_back(Frame{std::move(message), {}}); }

Error Error::context(std::string message) && {
  frames_.push_back(Frame{std::move(message), {}});
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  return std::move(copy).context(std::move(message));
}

std::vector<std::string> Error::messages() const {
  std::vector<std::string> out;
  out.reserve(frames_.size());
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) out.push_back(it->message);
  return out;
}

std::string Error::chain() const {
  std::string out;
  for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
    // The iterator test keeps the separator after an empty outermost message, where out alone
    // would still look untouched.
    if (!out.empty() || it != frames_.rbegin()) out += ": ";
    out += it->message;
  }
  return out;
}

std::string Error::debug() const {
  std::string out = frames_.back().message;
  if (frames_.size() == 1) return out;
  out += "\n\nCaused by:";
  const size_t causes = frames_.size() - 1;
  size_t n = 0;
  for (auto it = frames_.rbegin() + 1; it != frames_.rend(); ++it, ++n) {
    // A single cause is printed bare; two or more are numbered from 0, the outermost cause first.
    if (causes == 1) {
      out += "\n    " + it->message;
    } else {
      out += fmt::format("\n    {}: {}", n, it->message);
    }
  }
  return out;
}

}  // namespace base
