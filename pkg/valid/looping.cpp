// Placing each segment in the transaction set's schema, and counting the
// repeats of segments and loops against the schema's limits.
#include <algorithm>

#include <fmt/printf.h>

#include "pkg/valid/errors.hpp"
#include "pkg/valid/runner.hpp"

namespace valid {

std::vector<std::string> Runner::GetXPathParts(std::string_view xpath) { return validstd::XPathParts(xpath); }

base::Error Runner::ValidateLooping() {
  const std::string_view id = segmId();
  const std::string_view prev = prevId_;
  base::Error order;
  if (TagIs(id, "ISA")) {
    if (!prev.empty() && !TagIs(prev, "IEA")) order = ErrISAOrderMsg;
  } else if (TagIs(id, "IEA")) {
    // Interchange acknowledgements stand between the ISA and the groups.
    // A set outside any group drew its item at its ST already.
    if (!TagIs(prev, "GE") && !TagIs(prev, "TA1") && !(TagIs(prev, "SE") && strayedSet_)) order = ErrIEAOrderMsg;
  } else if (TagIs(id, "GS")) {
    if (!TagIs(prev, "GE") && !TagIs(prev, "ISA") && !TagIs(prev, "TA1")) order = ErrGSOrderMsg;
  } else if (TagIs(id, "GE")) {
    if (!TagIs(prev, "SE")) order = ErrGEOrderMsg;
  } else if (TagIs(id, "ST")) {
    if (!TagIs(prev, "SE") && !TagIs(prev, "GS")) order = ErrSTOrderMsg;
  }
  if (!order && TagIs(prev, "SE") && !TagIs(id, "ST") && !TagIs(id, "GE") && !(TagIs(id, "IEA") && strayedSet_)) {
    order = ErrSEOrderMsg;
  }
  if (order) {
    if (trailerMissing_) {
      // The code of the missing trailer answers it.
      Fault(-1, "", kSegmentLoopingError, order.message());
    } else if (id == "ST" && !inGroup_) {
      // A set outside any group cannot be acknowledged in one.
      Fault(isaAt_, "024", kSegmentLoopingError, order.message());
    } else {
      Add(kSegmentLoopingError, order.message(), "", {});
    }
    return order;
  }

  if (IsEnvelope() || !meta_ || static_cast<size_t>(pathIndex_) >= meta_->XPaths.size()) return {};
  const validstd::WalkPlan& w = *plan_;
  // The place of the segment among the candidates of position `from`, or
  // -1.
  auto find = [&](int from) __attribute__((always_inline)) {
    int m = -1;
    if (!id.empty() && id.find('/') == std::string_view::npos) {
      // A candidate ends with "/" and the tag exactly when its last name is
      // the tag.
      const int t = tag_ ? tag_->walk_tag : -1;
      if (t >= 0) m = w.first_match[static_cast<size_t>(from) * w.tag_count + t];
    } else {
      std::string suffix(1, '/');
      suffix.append(id);
      const std::vector<int>& cs = w.candidates[from];
      for (size_t k = 0; k < cs.size(); ++k) {
        if (meta_->XPaths[cs[k]].ends_with(suffix)) {
          m = static_cast<int>(k);
          break;
        }
      }
    }
    return m;
  };
  // Whether placing at `m` from `from` passes a mandatory segment, and
  // whether it wraps round past the set's own ST or SE.
  auto passes = [&](int from, int m, bool wrap_only) {
    for (int k : w.missing[from]) {
      if (k >= m) break;
      const std::string& x = meta_->XPaths[w.candidates[from][k]];
      if (!wrap_only || x == "/ST" || x == "/SE") return true;
    }
    return false;
  };
  int c = pathIndex_;
  int match = find(c);
  if (resume_ >= 0) {
    // After a segment out of sequence, the next one goes on from it where
    // it follows it directly (a member of the loop it starts), else from
    // where the walk stood before it: a segment in its place after one
    // out of sequence is not out of place, and nothing before it missing.
    if (match < 0 || passes(c, match, false)) {
      const int back = find(resume_);
      if (back >= 0 && !passes(resume_, back, true)) {
        c = pathIndex_ = resume_;
        match = back;
      }
    }
    resume_ = -1;
  }
  prev_ = c;
  const std::vector<int>& cand = w.candidates[c];
  // What the acknowledgements say of the segments the placement passes:
  // each is missing where the segment was expected (AK3 code 3), unless the
  // walk had to wrap round past the set's own ST or SE to place it (the
  // segment is out of sequence, 7) or could not place it at all (the
  // segment's own code: 1 for a tag the release does not know, 6 for one
  // of its segments that the set does not hold, 2 for one of the set's
  // that cannot stand there); then the segment is the one finding, and
  // nothing is missing.
  //
  // A set without loop nesting knows where its loops start, not which loop
  // holds which: the first segment of a loop that the walk could reach only
  // by wrapping round, or not at all, enters that loop, as where a loop
  // nests deeper than the copies in the table. Nothing is missing on the
  // way: after the first loop start no row is mandatory, and those before
  // it were passed already.
  auto enter_loop = [&] {
    const int e = w.loop_entry.empty() || !tag_ || tag_->walk_tag < 0 ? -1 : w.loop_entry[tag_->walk_tag];
    if (e >= 0) curr_ = pathIndex_ = e;
    return e >= 0;
  };
  int own = 0;
  if (match < 0) {
    if (enter_loop()) return {};
    own = !tag_ || tag_->walk_tag < 0 ? 1 : 2;
  } else {
    for (int k : w.missing[c]) {
      if (k >= match) break;
      const std::string& x = meta_->XPaths[cand[k]];
      if (x == "/ST" || x == "/SE") {
        if (enter_loop()) return {};
        own = 7;
      }
    }
  }
  if (own == 7) {
    // A segment whose place the set has passed already: one finding, at
    // its own place, and no segment on the way is missing because of it.
    // The segment after it goes on from here or from where the walk stood
    // before (see resume_).
    resume_ = c;
    curr_ = cand[match];
    pathIndex_ = curr_;
    ack_.segmentCode = 7;
    Add(kSegmentLoopingError,
        fmt::sprintf("Segment %s is out of sequence: its place in the transaction set was passed already.",
                     QuoteStart(id)),
        "", {});
    return {};
  }
  if (own) {
    // A segment the walk cannot place is its one finding; the mandatory
    // segments on the way are not missing because of it.
    if (own == 1) {
      // A tag the release defines for other sets is a segment that is not
      // in this set (6); any other is no segment ID the release knows (1).
      // Without a definition in the set its elements cannot be checked
      // either.
      unplaced_ = true;
      const bool defined = !id.empty() && Validation::SegmentDefined(release_, id);
      ack_.segmentCode = defined ? 6 : 1;
      Add(kSegmentLoopingError,
          id.empty()  ? std::string("Unrecognized segment ID: the segment has no tag.")
          : defined   ? fmt::sprintf("Segment %s is not in the defined transaction set.", QuoteStart(id))
                      : fmt::sprintf("Unrecognized segment ID: %s is not a segment of this transaction set.",
                                     QuoteStart(id)),
          "", {});
    } else {
      ack_.segmentCode = own;
      Add(kSegmentLoopingError, "Unexpected segment is not in the transaction schema or in the wrong loop.", "", {});
    }
    return ErrUnexpected;
  }
  for (int k : w.missing[c]) {
    if (k >= match) break;
    const std::string& missing = meta_->XPaths[cand[k]];
    ack_.segmentCode = 3;
    ack_.missing = missing;
    Add(kMandatorySegmentMissing, fmt::sprintf("Mandatory segment missing at %s.", missing), "", {});
  }
  curr_ = cand[match];
  pathIndex_ = curr_;
  return {};
}

void Runner::ResetRepeatCounts() {
  counters_.assign(plan_ ? plan_->limits.size() : 0, Counter{});
  active_.clear();
  over_.clear();
}

void Runner::SetLoopCount(int entry, int64_t value) {
  counters_[entry].loop = value;
  const validstd::RepeatCount& lim = plan_->limits[entry];
  auto set = [entry](std::vector<int>& v, bool in) {
    auto it = std::lower_bound(v.begin(), v.end(), entry);
    const bool there = it != v.end() && *it == entry;
    if (in && !there) v.insert(it, entry);
    if (!in && there) v.erase(it);
  };
  set(active_, value > 0);
  set(over_, lim.LoopStart == 1 && lim.LoopMaxRpt != -1 && value > lim.LoopMaxRpt);
}

bool Runner::LoopLeft(int entry) const {
  return plan_->LeavesLoop(prev_, curr_, plan_->entry_path[entry]);
}

void Runner::ValidateRepeats() {
  if (IsEnvelope() || !meta_) return;
  const validstd::WalkPlan& w = *plan_;
  const int pe = prev_ >= 0 ? w.entry[prev_] : -1;
  const int ce = curr_ >= 0 ? w.entry[curr_] : -1;
  // The first segment placed in a set is never a repeat, not even of the
  // position the set starts from.
  if (placed_ && curr_ == prev_) {
    if (ce < 0) return;
    Counter& c = counters_[ce];
    ++c.segm;
    const validstd::RepeatCount& lim = w.limits[ce];
    const bool loop = lim.LoopStart == 1;
    const int64_t limit = loop ? lim.LoopMaxRpt : lim.SegmMaxRpt;
    // A segment's first occurrence counts 1, so that a maximum use of N
    // accepts N occurrences. A loop's first segment keeps the count of its
    // repeats: its first pass over the limit is the loop's item alone.
    const int64_t count = loop ? c.segm : c.segm + 1;
    if (limit != -1 && count > limit) {
      ack_.segmentCode = loop ? 4 : 5;
      Add(kSegmentRepeatsError,
          fmt::sprintf("Segment repeat too many times. Max allowed: %d, repeated: %d", limit, count), "", {});
    }
  } else if (pe >= 0) {
    counters_[pe].segm = 0;
  }
  placed_ = true;

  if (ce >= 0 && w.limits[ce].LoopStart == 1) SetLoopCount(ce, counters_[ce].loop + 1);

  // A loop over its limit is reported at every segment until it is left.
  for (int e : over_) {
    // Listed once per pass over the limit, at the loop's first segment.
    ack_.segmentCode = 4;
    ack_.listed = e == ce;
    Add(kSegmentRepeatsError,
        fmt::sprintf("Loop repeated too many times. Max allowed: %d, repeated: %d", w.limits[e].LoopMaxRpt,
                     counters_[e].loop),
        "", {});
  }

  // Loops left start their count again; a move leaves none unless the
  // previous position stands inside a loop.
  if (prev_ < 0 || w.parts[prev_].size() < 2) return;
  for (size_t i = 0; i < active_.size();) {
    const int e = active_[i];
    if (LoopLeft(e)) {
      SetLoopCount(e, 0);  // removes it from active_
    } else {
      ++i;
    }
  }
}

std::vector<std::string> Runner::GetExitLoops() const {
  std::vector<std::string> out;
  if (!meta_) return out;
  const std::string_view prev = prevPath();
  const std::vector<std::string> parts = validstd::XPathParts(currPath());
  for (size_t i = prev.size(); i-- > 1;) {
    if (prev[i] != '/') continue;
    const std::string_view p = prev.substr(0, i);
    for (const std::string& x : meta_->XPaths) {
      // The loop itself or one under it: its path followed by "/".
      if (!(x == p || (x.starts_with(p) && x.size() > p.size() && x[p.size()] == '/'))) continue;
      const validstd::RepeatCount* rc = meta_->Repeats(x);
      if (!rc || rc->LoopStart != 1) continue;
      if (std::find(parts.begin(), parts.end(), x) != parts.end()) continue;
      out.push_back(x);
    }
  }
  return out;
}

int64_t Runner::LoopRpt(std::string_view xpath) const {
  if (!meta_) return 0;
  const int i = meta_->FindXPathIndex(xpath);
  const int e = i >= 0 ? plan_->entry[i] : -1;
  return e >= 0 ? counters_[e].loop : 0;
}

int64_t Runner::SegmRpt(std::string_view xpath) const {
  if (!meta_) return 0;
  const int i = meta_->FindXPathIndex(xpath);
  const int e = i >= 0 ? plan_->entry[i] : -1;
  return e >= 0 ? counters_[e].segm : 0;
}

}  // namespace valid
