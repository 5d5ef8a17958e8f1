/*
 * Builds errors as shared immutable records, so copies share one identity. A wrapping error holds
 * its cause's record, and Is walks that chain, comparing records by pointer and never by text.
 */
#include "lib/base/error.hpp"

namespace base {

Error::Error(std::string message)
    : impl_(std::make_shared<const Impl>(Impl{std::move(message), nullptr})) {}

Error::Error(std::string message, Error cause)
    : impl_(std::make_shared<const Impl>(Impl{std::move(message), cause.impl_})) {}

Error Error::Sentinel(std::string message) { return Error(std::move(message)); }

const std::string& Error::message() const {
  static const std::string kEmpty;
  return impl_ ? impl_->message : kEmpty;
}

Error Error::cause() const { return impl_ ? Error(impl_->cause) : Error(); }

bool Is(const Error& err, const Error& target) {
  // An empty target matches only an empty err, since the loop below never runs for an empty err.
  if (!target) return !err;
  for (Error e = err; e; e = e.cause()) {
    if (e.SameAs(target)) return true;
  }
  return false;
}

}  // namespace base
