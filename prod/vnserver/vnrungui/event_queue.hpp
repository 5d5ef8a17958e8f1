// Job-server events on their way to the GUI thread. The job server's hook
// runs on the thread that started a job (with the job server's lock held)
// or on a job's worker; it only appends the event here and wakes the GUI
// thread, which takes the events in the order they were raised.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/serv/runtime.hpp"

namespace vngui {

struct PendingEvent {
  serv::NotifyEvent event;
  std::string name;
  int count = 0;
};

class EventQueue {
 public:
  // `wake` asks the GUI thread to come and take the events (for instance by
  // posting a message to the main window); it must not block. It is called
  // once for a run of events until the GUI thread has taken them.
  void SetWake(std::function<void()> wake);

  // The job server's notification hook.
  serv::NotifyFunc Hook();
  void Push(serv::NotifyEvent event, const std::string& name, int count);

  // Every pending event, oldest first; the next Push wakes again.
  std::vector<PendingEvent> Take();
  bool Empty() const;

 private:
  mutable std::mutex mu_;
  std::deque<PendingEvent> pending_;
  bool wakePosted_ = false;
  std::function<void()> wake_;
};

}  // namespace vngui
