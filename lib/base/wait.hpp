// Waits that a stop ends at once. Every wait of the system goes through these,
// so a job's stop wakes whatever the job is waiting on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

#include "lib/base/error.hpp"

namespace base {

using Duration = std::chrono::nanoseconds;

// What an operation reports when its stop token is already stopped
// ("context canceled"): one error, compared by identity, for every package.
const Error& ErrContextCanceled();

// Sleeps for `d`. Returns true when the time ran out, false at once when
// `st` is (or becomes) stopped.
bool SleepFor(std::stop_token st, Duration d);

// A wake-up that several sources share: each source calls Notify when it has
// something, and one waiter waits for any of them, for a stop or for a time.
// Notifications are counted, so one that comes before the wait is not lost.
class Signal {
 public:
  void Notify();
  // Waits until notified since the last wait, stopped, or `timeout` passed
  // (none: no time limit). Returns true when notified.
  bool Wait(std::stop_token st, std::optional<Duration> timeout = std::nullopt);

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  unsigned long pending_ = 0;
};

// A queue of one place. TryPut never blocks: a value that finds the place
// taken is dropped.
template <typename T>
class OneSlot {
 public:
  explicit OneSlot(Signal* also_notify = nullptr) : also_notify_(also_notify) {}

  bool TryPut(T value) {
    {
      std::lock_guard lock(mu_);
      if (value_) return false;
      value_.emplace(std::move(value));
    }
    cv_.notify_all();
    if (also_notify_) also_notify_->Notify();
    return true;
  }

  // Takes the value without waiting.
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    std::optional<T> out;
    out.swap(value_);
    return out;
  }

  // Waits for a value; nothing when stopped or when `timeout` passed.
  std::optional<T> Take(std::stop_token st, std::optional<Duration> timeout = std::nullopt) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return value_.has_value(); };
    if (timeout) {
      cv_.wait_for(lock, st, *timeout, ready);
    } else {
      cv_.wait(lock, st, ready);
    }
    std::optional<T> out;
    out.swap(value_);
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<T> value_;
  Signal* also_notify_;
};

// An unbounded queue whose Put wakes a shared Signal; used where a platform
// source (folder events, errors) feeds a waiter that also waits on others.
template <typename T>
class Queue {
 public:
  explicit Queue(Signal* also_notify = nullptr) : also_notify_(also_notify) {}
  void Put(T value) {
    {
      std::lock_guard lock(mu_);
      items_.push_back(std::move(value));
    }
    cv_.notify_all();
    if (also_notify_) also_notify_->Notify();
  }
  std::optional<T> TryTake() {
    std::lock_guard lock(mu_);
    if (items_.empty()) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }
  std::optional<T> Take(std::stop_token st, std::optional<Duration> timeout = std::nullopt) {
    std::unique_lock lock(mu_);
    auto ready = [&] { return !items_.empty(); };
    bool ok = timeout ? cv_.wait_for(lock, st, *timeout, ready) : cv_.wait(lock, st, ready);
    if (!ok) return std::nullopt;
    T v = std::move(items_.front());
    items_.pop_front();
    return v;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::deque<T> items_;
  Signal* also_notify_;
};

}  // namespace base
