// Errors as values: an empty Error means success.
#pragma once

#include <algorithm>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/printf.h>

namespace base {

class Error {
 public:
  // No error.
  Error() = default;
  // A plain error with its message.
  explicit Error(std::string message);
  // An error whose text is `message` and that wraps `cause`; Is() looks
  // through the wrap. The message is the whole text: callers that want the
  // cause's text in it put it there themselves (see Wrapf).
  Error(std::string message, Error cause);

  // A process-wide sentinel: compared by identity, never by text.
  static Error Sentinel(std::string message);

  explicit operator bool() const { return impl_ != nullptr; }
  bool ok() const { return impl_ == nullptr; }
  // The message; empty for no error.
  const std::string& message() const;
  // The wrapped cause, or no error.
  Error cause() const;

  // True when both are the same error object (or both are no error).
  bool SameAs(const Error& other) const { return impl_ == other.impl_; }

 private:
  struct Impl {
    std::string message;
    std::shared_ptr<const Impl> cause;
  };
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
};

// True when `err` or any error it wraps is `target` (by identity).
bool Is(const Error& err, const Error& target);

// An error made from a printf-style format.
template <typename... Args>
Error Errorf(std::string_view format, const Args&... args) {
  return Error(fmt::sprintf(format, args...));
}

// An error made from a printf-style format that wraps `cause`.
template <typename... Args>
Error Wrapf(Error cause, std::string_view format, const Args&... args) {
  return Error(fmt::sprintf(format, args...), std::move(cause));
}

template <typename T>
using Result = std::expected<T, Error>;

// Shorthand for returning an error from a function that returns Result<T>.
inline std::unexpected<Error> Fail(Error err) { return std::unexpected<Error>(std::move(err)); }

}  // namespace base

// "%v" and "%s" of an error print its message.
template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const base::Error& e, FormatContext& ctx) const {
    return fmt::formatter<std::string_view>::format(e.message(), ctx);
  }
};

// The same for the printf formats ("%s" and "%v" of an error).
template <>
struct fmt::printf_formatter<base::Error> {
  template <typename ParseContext>
  constexpr auto parse(ParseContext& ctx) {
    return ctx.begin();
  }
  template <typename FormatContext>
  auto format(const base::Error& e, FormatContext& ctx) const {
    return std::copy(e.message().begin(), e.message().end(), ctx.out());
  }
};
