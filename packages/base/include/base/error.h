// Error values and the Result/TRY propagation used across every package.
//
// An Error is a chain of frames: the root cause first, each layer's context after
// it. It renders three ways:
//   message()  "{}"   the outermost text only
//   chain()    "{:#}" outermost, then each cause, joined with ": "
//   debug()    "{:?}" outermost, then a "Caused by:" list of the causes
// A frame may carry a typed payload (an API status and body, a silence marker, …)
// that callers find anywhere in the chain with find<T>().
#pragma once

#include <any>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

enum class ErrorKind {
  Other,
  Io,               // file system and OS calls
  Database,         // SQLite / SQLCipher
  NotFound,         // a looked-up record does not exist
  Parse,            // malformed input text (JSON, timestamps, UUIDs, …)
  InvalidArgument,  // a caller passed a value outside the contract
  Network,          // transport failure before an HTTP status was known
  Http,             // an HTTP status outside 2xx
  Timeout,          // a deadline passed
  Crypto,           // cipher or key failures
  Cancelled,        // work stopped on request
};

std::string_view error_kind_name(ErrorKind kind);

class Error {
 public:
  Error(ErrorKind kind, std::string message);
  template <typename... Args>
  static Error make(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
    return Error(kind, fmt::format(f, std::forward<Args>(args)...));
  }

  // Wraps this error in a new outer frame.
  Error context(std::string message) &&;
  Error context(std::string message) const&;
  // Attaches a payload to the outermost frame.
  template <typename T>
  Error with_payload(T value) && {
    frames_.back().payload = std::move(value);
    return std::move(*this);
  }

  ErrorKind kind() const { return kind_; }
  // The outermost text ("{}").
  const std::string& message() const { return frames_.back().message; }
  // The innermost (root) text.
  const std::string& root_message() const { return frames_.front().message; }
  // Outermost, then each cause: "a: b: c" ("{:#}").
  std::string chain() const;
  // Outermost, then "\n\nCaused by:" and the causes, numbered when more than one ("{:?}").
  std::string debug() const;
  // Messages from outermost to root.
  std::vector<std::string> messages() const;

  // Calls fn(const std::any&) for every frame that carries a payload, outermost first.
  // A callback that returns bool stops the walk by returning false.
  template <typename F>
  void visit_payloads(F&& fn) const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (!it->payload.has_value()) continue;
      if constexpr (std::is_void_v<std::invoke_result_t<F&, const std::any&>>) {
        fn(it->payload);
      } else if (!fn(it->payload)) {
        return;
      }
    }
  }

  // The first payload of type T, searching from the outermost frame inwards.
  template <typename T>
  const T* find() const {
    for (auto it = frames_.rbegin(); it != frames_.rend(); ++it) {
      if (const T* p = std::any_cast<T>(&it->payload)) return p;
    }
    return nullptr;
  }

 private:
  struct Frame {
    std::string message;
    std::any payload;
  };
  ErrorKind kind_;
  std::vector<Frame> frames_;  // front: root cause, back: outermost context
};

template <typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
template <typename... Args>
std::unexpected<Error> fail(ErrorKind kind, fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected<Error>(Error::make(kind, f, std::forward<Args>(args)...));
}

namespace detail {
template <typename T>
T unwrap(std::expected<T, Error>&& r) {
  return std::move(*r);
}
inline void unwrap(std::expected<void, Error>&&) {}
}  // namespace detail

}  // namespace base

// TRY(expr): evaluates a Result; on error returns it from the enclosing function,
// otherwise yields the value. TRY_CTX(expr, fmt, args...) adds a context frame first.
#define TRY(expr)                                                               \
  __extension__({                                                               \
    auto kelva_try_r_ = (expr);                                                 \
    if (!kelva_try_r_) return std::unexpected(std::move(kelva_try_r_).error()); \
    ::base::detail::unwrap(std::move(kelva_try_r_));                            \
  })

#define TRY_CTX(expr, ...)                                                                                          \
  __extension__({                                                                                                   \
    auto kelva_try_r_ = (expr);                                                                                     \
    if (!kelva_try_r_) return std::unexpected(std::move(kelva_try_r_).error().context(::fmt::format(__VA_ARGS__))); \
    ::base::detail::unwrap(std::move(kelva_try_r_));                                                                \
  })

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  // "{}" prints the outermost message; use .chain() / .debug() for the other forms.
  auto format(const base::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};
