// The scheduler loop: one thread, one timer armed for the earliest entry.
#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>

#include "lib/base/log.hpp"
#include "lib/cron/cron.hpp"

namespace cron {
namespace {

base::Result<std::thread> PlainThread(std::function<void()> body) {
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return base::Fail(base::Errorf("cannot start a thread: %s", e.what()));
  }
}

std::atomic<ThreadMaker> g_thread_maker{nullptr};

base::Result<std::thread> MakeThread(std::function<void()> body) {
  ThreadMaker maker = g_thread_maker.load();
  return (maker ? maker : PlainThread)(std::move(body));
}

// An action runs on its own thread; a throw there must not end the process.
base::Error RunJob(std::shared_ptr<cron::Job> job) {
  auto t = MakeThread([job = std::move(job)] {
    try {
      job->Run();
    } catch (const std::exception& e) {
      base::Logf("cron: panic running job: %s", e.what());
    } catch (...) {
      base::LogLine("cron: panic running job");
    }
  });
  if (!t) return base::Wrapf(t.error(), "cron: an action did not run: %s", t.error());
  t->detach();
  return {};
}

// Entries sorted by their next time; "never" goes last.
void SortEntries(std::vector<Entry>* entries) {
  std::stable_sort(entries->begin(), entries->end(), [](const Entry& a, const Entry& b) {
    if (IsZero(a.Next)) return false;
    if (IsZero(b.Next)) return true;
    return a.Next < b.Next;
  });
}

}  // namespace

void SetThreadMaker(ThreadMaker maker) { g_thread_maker = maker; }

Cron::~Cron() { Stop(); }

base::Error Cron::AddJob(std::string_view spec, std::shared_ptr<cron::Job> job) {
  auto schedule = Parse(spec);
  if (!schedule) return schedule.error();
  Schedule(std::move(*schedule), std::move(job));
  return {};
}

base::Error Cron::AddFunc(std::string_view spec, std::function<void()> fn) {
  return AddJob(spec, std::make_shared<FuncJob>(std::move(fn)));
}

void Cron::Schedule(std::shared_ptr<const cron::Schedule> schedule, std::shared_ptr<cron::Job> job) {
  Entry e{std::move(schedule), {}, {}, std::move(job)};
  std::unique_lock lock(mu_);
  if (!running_) {
    entries_.push_back(std::move(e));
    return;
  }
  add_.push_back(std::move(e));
  cv_.notify_all();
  cv_.wait(lock, [&] { return add_.empty() || !running_; });
}

std::vector<Entry> Cron::Entries() {
  std::unique_lock lock(mu_);
  if (!running_) return entries_;
  // One request at a time.
  cv_.wait(lock, [&] { return !snapshot_asked_ || !running_; });
  if (!running_) return entries_;
  snapshot_asked_ = true;
  snapshot_ready_ = false;
  cv_.notify_all();
  cv_.wait(lock, [&] { return snapshot_ready_ || !running_; });
  if (!snapshot_ready_) return entries_;
  std::vector<Entry> out = std::move(snapshot_);
  snapshot_asked_ = false;
  snapshot_ready_ = false;
  cv_.notify_all();
  return out;
}

base::Error Cron::Start() {
  std::lock_guard lock(mu_);
  if (running_ || thread_.joinable()) return {};
  auto t = MakeThread([this] { Loop(); });
  if (!t) return base::Wrapf(t.error(), "cron: the scheduler did not start: %s", t.error());
  // The loop waits for the lock held here before it looks at anything.
  thread_ = std::move(*t);
  running_ = true;
  return {};
}

void Cron::Stop() {
  std::thread t;
  {
    std::unique_lock lock(mu_);
    if (!running_) return;
    stop_asked_ = true;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !stop_asked_; });
    running_ = false;
    cv_.notify_all();
    t = std::move(thread_);
  }
  if (t.joinable()) t.join();
}

void Cron::Loop() {
  std::unique_lock lock(mu_);
  TimePoint now = base::Now();
  for (Entry& e : entries_) e.Next = e.Schedule->Next(now);

  for (;;) {
    SortEntries(&entries_);
    TimePoint effective;
    if (entries_.empty() || IsZero(entries_.front().Next)) {
      effective = now + std::chrono::hours(24 * 365 * 10);
    } else {
      effective = entries_.front().Next;
    }
    // The timer counts on the steady clock, so a wall clock that is set
    // back or forward does not make it fire early or late by that much.
    // Far-off times are re-armed when the wait runs out, so the timer's
    // own arithmetic never overflows.
    auto wait = std::min<std::chrono::nanoseconds>(effective - now, std::chrono::hours(24 * 365 * 10));
    auto deadline = std::chrono::steady_clock::now() + wait;
    bool asked = cv_.wait_until(lock, deadline, [&] { return stop_asked_ || !add_.empty() || (snapshot_asked_ && !snapshot_ready_); });

    if (!asked) {
      now = base::Now();
      if (wait < effective - now) continue;
      for (Entry& e : entries_) {
        if (e.Next != effective) break;
        if (base::Error err = RunJob(e.Job)) {
          // The handler only hands the failure on; it never calls back in.
          if (on_error_) {
            on_error_(err);
          } else {
            base::LogLine(err.message());
          }
        }
        e.Prev = e.Next;
        e.Next = e.Schedule->Next(effective);
      }
      continue;
    }
    if (stop_asked_) {
      stop_asked_ = false;
      cv_.notify_all();
      return;
    }
    if (!add_.empty()) {
      for (Entry& e : add_) {
        e.Next = e.Schedule->Next(now);
        entries_.push_back(std::move(e));
      }
      add_.clear();
      cv_.notify_all();
      now = base::Now();
    }
    if (snapshot_asked_ && !snapshot_ready_) {
      snapshot_ = entries_;
      snapshot_ready_ = true;
      cv_.notify_all();
      now = base::Now();
    }
  }
}

}  // namespace cron
