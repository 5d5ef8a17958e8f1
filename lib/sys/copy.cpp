#include "lib/sys/copy.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include <fmt/format.h>

namespace sys {

const base::Error ErrSameFile = base::Error::Sentinel("source and destination are the same file");

std::string CopyTempName(std::string_view base) {
  // Keep the name short enough for any file system: at most 64 bytes of the
  // original name, cut before a UTF-8 continuation byte.
  size_t keep = base.size() < 64 ? base.size() : 64;
  while (keep > 0 && keep < base.size() && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) --keep;
  static const uint64_t seed = [] {
    std::random_device rd;
    return (uint64_t{rd()} << 32) ^ rd() ^
           static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }();
  static std::atomic<uint64_t> counter{0};
  uint64_t n = seed + 0x9E3779B97F4A7C15ull * (counter.fetch_add(1) + 1);
  n ^= n >> 31;
  return fmt::format(".{}.{:012x}.tmp", base.substr(0, keep), n & 0xFFFFFFFFFFFFull);
}

}  // namespace sys
