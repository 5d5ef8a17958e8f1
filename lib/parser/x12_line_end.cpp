#include "lib/parser/x12_line_end.hpp"

namespace parser {
namespace {

constexpr std::size_t kTerminatorAt = 105;

// How many continuation bytes the UTF-8 sequence that `lead` starts has; 0
// for an ASCII byte or one that starts no sequence.
std::size_t ContinuationCount(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 1;
  if (lead >= 0xE0 && lead <= 0xEF) return 2;
  if (lead >= 0xF0 && lead <= 0xF4) return 3;
  return 0;
}

bool IsContinuation(char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; }

}  // namespace

LineEnd::LineEnd(std::string_view run, std::size_t tail) {
  len_ = run.size() < kMaxRun ? run.size() : kMaxRun;
  std::memcpy(run_, run.data(), len_);
  std::memcpy(&word_, run_, kMaxRun);
  tail_ = tail < len_ ? tail : len_;
  run_mask_ = Mask(len_);
  tail_mask_ = Mask(tail_);
}

LineEnd DetectLineEnd(std::string_view isa) {
  if (isa.size() <= kTerminatorAt) return {};
  const std::string_view after = isa.substr(kTerminatorAt + 1);
  const std::size_t limit = after.size() < LineEnd::kMaxRun ? after.size() : LineEnd::kMaxRun;
  // The rest of the terminator's character, as far as it is there.
  const std::size_t want = ContinuationCount(static_cast<unsigned char>(isa[kTerminatorAt]));
  std::size_t tail = 0;
  while (tail < want && tail < limit && IsContinuation(after[tail])) ++tail;

  for (std::size_t i = 0; i <= limit; ++i) {
    const std::string_view at = after.substr(i);
    if (at.starts_with("GS") || at.starts_with("TA1")) return LineEnd(after.substr(0, i), tail < i ? tail : i);
  }
  std::size_t n = tail;
  while (n < limit && (after[n] == '\r' || after[n] == '\n')) ++n;
  return LineEnd(after.substr(0, n), tail);
}

}  // namespace parser
