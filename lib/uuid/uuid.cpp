/*
 * Builds version-1 UUIDs. Timestamp turns a time point into 100-nanosecond ticks since the
 * Gregorian epoch. Make packs the ticks, a clock sequence and a node into the RFC 4122 byte
 * layout. New and FromTime feed Make a shared counter and a fresh random node on each call.
 */
#include "lib/uuid/uuid.hpp"

#include <atomic>
#include <chrono>

#include "lib/sys/random.hpp"

namespace uuid {

namespace {

// Seconds from 1582-10-15 00:00:00 UTC (the Gregorian reform) to 1970-01-01.
constexpr int64_t kGregorianToUnix = 12219292800;

// Bumped by every New and FromTime; Make keeps only its low 14 bits, so the sequence wraps every
// 16384 UUIDs.
std::atomic<uint32_t> clock_seq{0};
// The last timestamp New handed out; the next one is later.
std::atomic<uint64_t> last_timestamp{0};

std::array<uint8_t, 6> Node() {
  std::array<uint8_t, 6> node{};
  // A failed random source leaves the node zero rather than failing the UUID:
  // the timestamp and sequence still tell UUIDs apart.
  (void)sys::RandomFill(node.data(), node.size());
  return node;
}

}  // namespace

// Splits the nanoseconds into whole seconds and a non-negative remainder, so times before 1970
// round down: 1 ns before the Unix epoch gives secs -1 and frac 999999999, hence 12219292800*10^7
// - 1.
uint64_t Timestamp(base::TimePoint t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    --secs;
  }
  return static_cast<uint64_t>(secs + kGregorianToUnix) * 10'000'000u + static_cast<uint64_t>(frac / 100);
}

// Bytes 0-3 take timestamp bits 0-31, bytes 4-5 bits 32-47, bytes 6-7 bits 48-59 under version
// nibble 1; byte 8 holds variant bits 10 over sequence bits 8-13.
UUID Make(uint64_t ts, uint32_t seq, const std::array<uint8_t, 6>& node) {
  UUID u;
  auto& b = u.bytes;
  b[0] = static_cast<uint8_t>(ts >> 24);
  b[1] = static_cast<uint8_t>(ts >> 16);
  b[2] = static_cast<uint8_t>(ts >> 8);
  b[3] = static_cast<uint8_t>(ts);
  b[4] = static_cast<uint8_t>(ts >> 40);
  b[5] = static_cast<uint8_t>(ts >> 32);
  b[6] = static_cast<uint8_t>(((ts >> 56) & 0x0F) | 0x10);
  b[7] = static_cast<uint8_t>(ts >> 48);
  b[8] = static_cast<uint8_t>(((seq >> 8) & 0x3F) | 0x80);
  b[9] = static_cast<uint8_t>(seq);
  for (size_t i = 0; i < 6; ++i) b[10 + i] = node[i];
  return u;
}

// The timestamp is exactly t's and is not kept apart from New's; two calls for one t differ only
// in sequence and node.
UUID FromTime(base::TimePoint t) { return Make(Timestamp(t), ++clock_seq, Node()); }

// When another thread has moved last_timestamp, the failed exchange reloads last and next is
// recomputed; a tick not above last becomes last + 1.
UUID New() {
  uint64_t ts = Timestamp(base::Now());
  uint64_t last = last_timestamp.load(std::memory_order_relaxed);
  uint64_t next;
  do {
    next = ts > last ? ts : last + 1;
  } while (!last_timestamp.compare_exchange_weak(last, next, std::memory_order_relaxed));
  return Make(next, ++clock_seq, Node());
}

std::string UUID::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s.push_back(kHex[bytes[i] >> 4]);
    s.push_back(kHex[bytes[i] & 0x0F]);
  }
  return s;
}

std::string UUID::Short() const { return String().substr(0, 18); }

}  // namespace uuid
