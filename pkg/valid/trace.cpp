/*
 * A Trace is an immutable, shared list of segment texts; TraceLog keeps the most recent texts in a
 * ring and builds a Trace from it on demand. The snapshot and the ring share the same string
 * objects. Log overwrites a string in place only when nothing else holds it, so a Trace handed out
 * earlier keeps its texts.
 */
#include "pkg/valid/trace.hpp"

namespace valid {

Trace::Trace(const std::vector<std::string>& texts) {
  auto entries = std::make_shared<Entries>();
  for (const std::string& t : texts) entries->push_back(std::make_shared<const std::string>(t));
  entries_ = std::move(entries);
}

const std::string& Trace::back() const {
  // Allocated once and never freed, so the returned reference stays valid for the rest of the
  // process.
  static const std::string* const none = new std::string();
  return empty() ? *none : *entries_->back();
}

Trace::const_iterator Trace::begin() const {
  // For a trace with no entries, begin and end both come from this one empty vector, so they
  // compare equal and a loop runs zero times.
  static const Entries none;
  return const_iterator(entries_ ? entries_->begin() : none.begin());
}

Trace::const_iterator Trace::end() const {
  static const Entries none;
  return const_iterator(entries_ ? entries_->end() : none.end());
}

std::vector<std::string> Trace::Texts() const {
  std::vector<std::string> out;
  for (const std::string& t : *this) out.push_back(t);
  return out;
}

void TraceLog::Log(std::string_view text) {
  // Let go of the last snapshot first: a text that no item holds any more
  // is reused for the new one.
  snapshot_ = Trace();
  snapshot_ready_ = false;
  std::shared_ptr<std::string> slot;
  // Example with keep 3 and a ring of A, B, C: logging D pops A. If no Trace still holds A, its
  // string is overwritten with D, giving B, C, D.
  if (!ring_.empty() && ring_.size() >= keep_) {
    slot = std::move(ring_.front());
    ring_.pop_front();
    if (slot.use_count() != 1) slot.reset();
  }
  if (slot) {
    slot->assign(text);
  } else {
    slot = std::make_shared<std::string>(text);
  }
  ring_.push_back(std::move(slot));
}

const Trace& TraceLog::Snapshot() {
  if (!snapshot_ready_) {
    // The new vector copies the pointers, not the texts. It is rebuilt only after a Log, so
    // repeated Snapshot calls return the same shared Trace.
    auto entries = std::make_shared<Trace::Entries>(ring_.begin(), ring_.end());
    snapshot_.entries_ = std::move(entries);
    snapshot_ready_ = true;
  }
  return snapshot_;
}

}  // namespace valid
