/*
 * Implements stop-aware sleeping and the counted Signal on condition_variable_any, whose
 * stop_token waits return as soon as a stop is requested.
 */
#include "lib/base/wait.hpp"

namespace base {

const Error& ErrContextCanceled() {
  // Allocated once and never freed, so the reference stays valid through shutdown and every caller
  // compares against one object.
  static const Error* err = new Error(Error::Sentinel("context canceled"));
  return *err;
}

bool SleepFor(std::stop_token st, Duration d) {
  if (st.stop_requested()) return false;
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  // wait_for with a predicate that is never true returns only on stop or time.
  cv.wait_for(lock, st, d, [] { return false; });
  return !st.stop_requested();
}

void Signal::Notify() {
  {
    std::lock_guard lock(mu_);
    ++pending_;
  }
  cv_.notify_all();
}

bool Signal::Wait(std::stop_token st, std::optional<Duration> timeout) {
  std::unique_lock lock(mu_);
  auto ready = [&] { return pending_ > 0; };
  bool ok = timeout ? cv_.wait_for(lock, st, *timeout, ready) : cv_.wait(lock, st, ready);
  // Resetting to zero merges every notification since the last wait into one wake-up.
  if (ok) pending_ = 0;
  return ok;
}

}  // namespace base
