// Time-based (version 1) UUIDs in the RFC 4122 layout: every task gets one as
// its identifier, and the translator puts part of a fresh one into output
// file names.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lib/base/clock.hpp"

namespace uuid {

struct UUID {
  std::array<uint8_t, 16> bytes{};

  // The 36-character lower-case text, groups of 8-4-4-4-12 hex digits.
  std::string String() const;
  // The first 18 characters of String(): the three timestamp groups.
  std::string Short() const;

  bool operator==(const UUID&) const = default;
};

// A UUID for the current time. Within one process the timestamps of New are
// strictly increasing, so two UUIDs of the process never share Short().
UUID New();

// A UUID for the time `t`, exactly.
UUID FromTime(base::TimePoint t);

// The 60-bit timestamp of `t`: 100-nanosecond intervals since 1582-10-15
// 00:00:00 UTC.
uint64_t Timestamp(base::TimePoint t);

// Lays out a UUID from its parts: the timestamp, the clock sequence (only its
// low 14 bits survive) and the six node bytes as given.
UUID Make(uint64_t timestamp, uint32_t clock_seq, const std::array<uint8_t, 6>& node);

}  // namespace uuid
