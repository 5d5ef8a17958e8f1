/*
 * Keeps job-server events in a mutex-guarded list with one wake flag. Push appends and calls the
 * wake only when none is outstanding, and Take empties the list and clears the flag, so each batch
 * costs one wake.
 */
#include "prod/vnserver/vnrungui/event_queue.hpp"

namespace vngui {

void EventQueue::SetWake(std::function<void()> wake) {
  bool now;
  {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
    // Events that came before there was anyone to wake.
    now = !pending_.empty() && !wakePosted_ && wake_;
    if (now) wakePosted_ = true;
  }
  // The wake is called after the lock is released, here and in Push, so it never runs with mu_
  // held.
  if (now) wake_();
}

serv::NotifyFunc EventQueue::Hook() {
  return [this](serv::NotifyEvent event, const std::string& name, int count) { Push(event, name, count); };
}

void EventQueue::Push(serv::NotifyEvent event, const std::string& name, int count) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    pending_.push_back(PendingEvent{event, name, count});
    if (wakePosted_ || !wake_) return;
    wakePosted_ = true;
    wake = wake_;
  }
  wake();
}

std::vector<PendingEvent> EventQueue::Take() {
  std::lock_guard lock(mu_);
  std::vector<PendingEvent> out(std::make_move_iterator(pending_.begin()), std::make_move_iterator(pending_.end()));
  pending_.clear();
  wakePosted_ = false;
  return out;
}

bool EventQueue::Empty() const {
  std::lock_guard lock(mu_);
  return pending_.empty();
}

}  // namespace vngui
