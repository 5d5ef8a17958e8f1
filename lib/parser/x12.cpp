#include "lib/parser/x12.hpp"
#include "lib/parser/short_copy.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace parser {
namespace {

// A byte that may go on a tag: a letter or digit.
inline bool IsTagByte(char b) {
  return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9');
}

// Writes "<e>:<c>" into `name`, reusing its storage.
void SetName(std::string* name, int e, int c) {
  char tmp[24];
  char* p = tmp + sizeof(tmp);
  auto put = [&p](int v) {
    unsigned u = static_cast<unsigned>(v);
    do {
      *--p = static_cast<char>('0' + u % 10);
      u /= 10;
    } while (u != 0);
  };
  put(c);
  *--p = ':';
  put(e);
  name->assign(p, tmp + sizeof(tmp));
}

// Copies `len` bytes into `s`, reusing its storage: a text that fits what
// `s` holds already costs one copy and no call into the library. The
// operation uses its own `len`: when the string has to grow, libstdc++ 12
// hands it the new capacity instead of the asked size.
inline void SetText(std::string* s, const char* text, std::size_t len) {
  s->resize_and_overwrite(len, [text, len](char* p, std::size_t) {
    CopyBytes(p, text, len);
    return len;
  });
}

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;

// The high bit of every byte of `w` that equals the byte repeated in
// `pattern`, and no other bit. Exact for every byte (no borrow runs from one
// byte into the next), so all hits of a word can be taken from one mask.
inline std::uint64_t EqualBytes(std::uint64_t w, std::uint64_t pattern) {
  const std::uint64_t x = w ^ pattern;
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// Up to eight bytes from `d` as one word, the first byte lowest; missing
// bytes are 0.
inline std::uint64_t LoadWord(const char* d, std::size_t len) {
  std::uint64_t w = 0;
  if (len >= 8) {
    std::memcpy(&w, d, 8);
  } else {
    std::memcpy(&w, d, len);
  }
  if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
  return w;
}

// The high bits of the byte masks of EqualBytes gathered into one byte, bit
// i for byte i, by a multiplication (the partial products never overlap, so
// nothing carries).
[[maybe_unused]] inline std::uint64_t GatherHighBits(std::uint64_t m) {
  return ((m >> 7) * 0x0102040810204080ULL) >> 56;
}

// Where in a block of up to 64 bytes the element separator, the component
// separator and the escape byte stand: bit i for byte i of the block. Bits
// past the end of the block are left for the caller to clear.
struct BlockMasks {
  std::uint64_t elem = 0;
  std::uint64_t sub = 0;
  std::uint64_t esc = 0;
};

#if defined(__SSE2__) && !defined(VN_PARSER_PORTABLE_SCAN)

// Sixteen bytes at a time. With `kPadded` (at least 15 bytes may be read
// after the data) a short tail is read in place; otherwise it is read as the
// last sixteen bytes of the data when there are that many, so nothing past
// the data is touched.
template <bool kPadded>
inline BlockMasks ScanBlock(const char* d, std::size_t n, std::size_t base, char sep1, char sep2,
                            char escape) {
  const __m128i v1 = _mm_set1_epi8(sep1);
  const __m128i v2 = _mm_set1_epi8(sep2);
  const __m128i ve = _mm_set1_epi8(escape);
  const std::size_t len = n - base < 64 ? n - base : 64;
  BlockMasks m;
  for (std::size_t k = 0; k < len; k += 16) {
    const std::size_t rem = len - k;
    __m128i v;
    unsigned shift = 0;
    if (kPadded || rem >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + base + k));
    } else if (n >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + n - 16));
      shift = static_cast<unsigned>(16 - rem);
    } else {
      alignas(16) char tmp[16] = {};
      std::memcpy(tmp, d + base + k, rem);
      v = _mm_load_si128(reinterpret_cast<const __m128i*>(tmp));
    }
    const auto bits = [&](__m128i sep) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sep))) >> shift)
             << k;
    };
    m.elem |= bits(v1);
    m.sub |= bits(v2);
    m.esc |= bits(ve);
  }
  return m;
}

#else

// Eight bytes at a time in a plain word.

template <bool kPadded>
inline BlockMasks ScanBlock(const char* d, std::size_t n, std::size_t base, char sep1, char sep2,
                            char escape) {
  const std::uint64_t w1 = kOnes * static_cast<unsigned char>(sep1);
  const std::uint64_t w2 = kOnes * static_cast<unsigned char>(sep2);
  const std::uint64_t we = kOnes * static_cast<unsigned char>(escape);
  const std::size_t len = n - base < 64 ? n - base : 64;
  BlockMasks m;
  for (std::size_t k = 0; k < len; k += 8) {
    const std::uint64_t w = LoadWord(d + base + k, kPadded ? 8 : len - k);
    m.elem |= GatherHighBits(EqualBytes(w, w1)) << k;
    m.sub |= GatherHighBits(EqualBytes(w, w2)) << k;
    m.esc |= GatherHighBits(EqualBytes(w, we)) << k;
  }
  return m;
}

#endif

// Bit i set where byte i of the 64 bytes at `d` (all readable) is `b`.
inline std::uint64_t Mask64(const char* d, char b) {
#if defined(__SSE2__) && !defined(VN_PARSER_PORTABLE_SCAN)
  const __m128i v = _mm_set1_epi8(b);
  std::uint64_t m = 0;
  for (unsigned k = 0; k < 64; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + k));
    m |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, v)))) << k;
  }
  return m;
#else
  const std::uint64_t w = kOnes * static_cast<unsigned char>(b);
  std::uint64_t m = 0;
  for (unsigned k = 0; k < 64; k += 8) m |= GatherHighBits(EqualBytes(LoadWord(d + k, 8), w)) << k;
  return m;
#endif
}

// Where the element slots of `out` and their numbers are.
struct Slots {
  Element* elems;
  std::pair<int, int>* names;
  std::size_t size;
};

inline Slots SlotsOf(std::vector<Element>* out, ElementCache* cache) {
  return {out->data(), cache->names.data(), out->size()};
}

// One slot more at the end of `out`: a spare one when there is one.
[[gnu::noinline]] Slots GrowSlots(std::vector<Element>* out, ElementCache* cache) {
  if (cache->spare.empty()) {
    out->emplace_back();
    cache->names.emplace_back(-1, -1);
  } else {
    out->push_back(std::move(cache->spare.back()));
    cache->spare.pop_back();
    cache->names.push_back(cache->spare_names.back());
    cache->spare_names.pop_back();
  }
  return SlotsOf(out, cache);
}

// Keeps the first `n` slots of `out`; the others become spare.
[[gnu::noinline]] void MoveToSpare(std::vector<Element>* out, ElementCache* cache, std::size_t n) {
  while (out->size() > n) {
    cache->spare.push_back(std::move(out->back()));
    out->pop_back();
    cache->spare_names.push_back(cache->names.back());
    cache->names.pop_back();
  }
}

inline void TrimSlots(std::vector<Element>* out, ElementCache* cache, std::size_t n) {
  if (out->size() > n) MoveToSpare(out, cache, n);
}

// Fills the elements of `out` in place; the storage of earlier segments'
// elements is reused, so a steady stream of segments allocates little, and a
// slot whose element and component numbers are those it had before keeps its
// name. A Sink is a local of the split that fills it and hands its address
// to nothing, so its state stays in registers while texts are stored.
class Sink {
 public:
  // What a std::string holds without allocating in libstdc++; with a
  // smaller string the short copy below only grows it once.
  static constexpr std::size_t kShortText = 15;

  // `limit` is the end of the bytes that may be read: the data and, in the
  // reader's own buffers, some slack after it.
  // A text at least this long is left out of the split and handed to
  // `longs` (when given) for its caller to put in place.
  static constexpr std::size_t kLongText = 64u << 10;

  [[gnu::always_inline]] Sink(std::vector<Element>* out, ElementCache* cache, const char* limit,
                              std::vector<LongText>* longs = nullptr)
      : out_(out), cache_(cache), limit_(limit), longs_(longs) {
    // Slots of unknown history have no numbers.
    cache_->names.resize(out_->size(), {-1, -1});
    slots_ = SlotsOf(out_, cache_);
  }
  [[gnu::always_inline]] void Emit(int e, int c, const char* text, std::size_t len, bool sub) {
    if (n_ == slots_.size) slots_ = GrowSlots(out_, cache_);
    Element& el = slots_.elems[n_];
    std::pair<int, int>& slot = slots_.names[n_];
    if (slot.first != e || slot.second != c) {
      SetName(&el.Name, e, c);
      slot = {e, c};
    }
    if (len <= kShortText && static_cast<std::size_t>(limit_ - text) >= kShortText) {
      SetShortText(&el.Text, text, len);
    } else {
      SetText(&el.Text, text, len);
    }
    el.Sub = sub;
    el.SubIndex = c;
    ++n_;
  }
  [[gnu::always_inline]] void Emit(int e, int c, std::string_view text, bool sub) {
    Emit(e, c, text.data(), text.size(), sub);
  }
  // After Emit: the slots' names no longer follow a known shape.
  [[gnu::always_inline]] void Done() {
    cache_->shape_count = 0;
    TrimSlots(out_, cache_, n_);
  }

  // The same as Emit without the name; `component` tells whether a
  // component separator ended the text (false for the last element). The
  // names are set by PutDone, only when the segment's shape is new to the
  // slots. With `kPadded`, kShortText bytes may always be read after `text`.
  template <bool kPadded>
  [[gnu::always_inline]] void Put(int c, const char* text, std::size_t len, bool sub, bool component) {
    if (n_ == slots_.size) slots_ = GrowSlots(out_, cache_);
    Element& el = slots_.elems[n_];
    if (len <= kShortText && (kPadded || static_cast<std::size_t>(limit_ - text) >= kShortText)) {
      SetShortText(&el.Text, text, len);
    } else if (longs_ != nullptr && len >= kLongText && n_ > 0) [[unlikely]] {
      el.Text.clear();
      longs_->push_back({n_, text, len});
    } else {
      SetText(&el.Text, text, len);
    }
    el.Sub = sub;
    el.SubIndex = c;
    shape_ |= static_cast<std::uint64_t>(component) << (n_ & 63);
    ++n_;
  }
  void PutDone() {
    if (n_ > 64 || cache_->shape_count != n_ || cache_->shape != shape_) {
      // Every element starts at component 0, so the element numbers follow
      // from the component indexes.
      int e = -1;
      for (std::size_t k = 0; k < n_; ++k) {
        Element& el = slots_.elems[k];
        if (el.SubIndex == 0) ++e;
        std::pair<int, int>& slot = slots_.names[k];
        if (slot.first != e || slot.second != el.SubIndex) {
          SetName(&el.Name, e, el.SubIndex);
          slot = {e, el.SubIndex};
        }
      }
      cache_->shape_count = n_ <= 64 ? n_ : 0;
      cache_->shape = shape_;
    }
    TrimSlots(out_, cache_, n_);
  }

 private:
  // Every string holds at least kShortText bytes, so a short text is moved
  // in as a whole block of that size, the same two loads and stores whatever
  // its length; the string then ends at `len`.
  [[gnu::always_inline]] static void SetShortText(std::string* s, const char* text, std::size_t len) {
    s->resize_and_overwrite(kShortText, [text, len](char* p, std::size_t) {
      std::uint64_t a, b;
      std::memcpy(&a, text, 8);
      std::memcpy(&b, text + kShortText - 8, 8);
      std::memcpy(p, &a, 8);
      std::memcpy(p + kShortText - 8, &b, 8);
      return len;
    });
  }

  std::uint64_t shape_ = 0;

  std::vector<Element>* out_;
  ElementCache* cache_;
  const char* limit_;
  std::vector<LongText>* longs_;
  Slots slots_;
  std::size_t n_ = 0;
};

void extractHeader(std::string_view data, char sep1, char sep2, char escape, std::vector<Element>* out,
                   ElementCache* cache) {
  Sink sink(out, cache, data.data() + data.size());
  int e = 0;
  int c = 0;
  bool composite = false;
  std::size_t s = 0;
  unsigned char p = 255;
  const unsigned char esc = static_cast<unsigned char>(escape);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char b = data[i];
    if ((b == sep1 || b == sep2) && p != esc) {
      if (b != sep1) {
        // In the ISA the component separator is data: ISA16 holds it.
        sink.Emit(e, 0, data.substr(s), false);
        ++e;
        continue;
      }
      sink.Emit(e, c, data.substr(s, i - s), composite);
      ++e;
      c = 0;
      composite = false;
      s = i + 1;
    }
    p = static_cast<unsigned char>(b);
  }
  sink.Done();
}

// Splits outside the ISA. The separators of 64 bytes at a time are found at
// once, and the elements are taken from their positions in order, so the
// bytes between separators are never looked at one by one.
template <bool kPadded>
void extractBody(std::string_view data, std::size_t slack, char sep1, char sep2, char escape,
                 std::vector<Element>* out, ElementCache* cache, std::vector<LongText>* longs = nullptr) {
  const char* d = data.data();
  const std::size_t n = data.size();
  Sink sink(out, cache, d + n + slack, longs);
  int c = 0;
  bool composite = false;
  std::size_t s = 0;
  // A separator right after the escape byte is text; before the first byte
  // stands 255. `carry` is whether the byte before the block is the escape.
  std::uint64_t carry = static_cast<unsigned char>(escape) == 255 ? 1 : 0;
  for (std::size_t base = 0; base < n; base += 64) {
    const BlockMasks m = ScanBlock<kPadded>(d, n, base, sep1, sep2, escape);
    // When both separators are the same byte it separates elements.
    const std::uint64_t sub = m.sub & ~m.elem;
    std::uint64_t hits = (m.elem | sub) & ~((m.esc << 1) | carry);
    carry = m.esc >> 63;
    if (n - base < 64) hits &= (std::uint64_t{1} << (n - base)) - 1;
    while (hits != 0) {
      const int bit = std::countr_zero(hits);
      hits &= hits - 1;
      const std::size_t i = base + static_cast<std::size_t>(bit);
      const bool component = ((sub >> bit) & 1) != 0;
      if (component) composite = true;
      sink.Put<kPadded>(c, d + s, i - s, composite, component);
      if (component) {
        ++c;
      } else {
        c = 0;
        composite = false;
      }
      s = i + 1;
    }
  }
  sink.Put<kPadded>(c, d + s, n - s, composite, false);
  sink.PutDone();
}

// The views of the segment `data` outside the ISA into `out` (which only
// grows), found as extractBody finds the elements; returns how many. With
// `kPadded` 15 bytes may be read after the data.
template <bool kPadded>
std::size_t SplitViews(std::string_view data, char sep1, char sep2, char escape, std::vector<ElementView>* out) {
  const char* d = data.data();
  const std::size_t n = data.size();
  if (out->size() < 16) out->resize(16);
  ElementView* v = out->data();
  std::size_t cap = out->size();
  std::size_t k = 0;
  int e = 0;
  int c = 0;
  bool composite = false;
  std::size_t s = 0;
  std::uint64_t carry = static_cast<unsigned char>(escape) == 255 ? 1 : 0;
  for (std::size_t base = 0; base < n; base += 64) {
    const BlockMasks m = ScanBlock<kPadded>(d, n, base, sep1, sep2, escape);
    const std::uint64_t sub = m.sub & ~m.elem;
    std::uint64_t hits = (m.elem | sub) & ~((m.esc << 1) | carry);
    carry = m.esc >> 63;
    if (n - base < 64) hits &= (std::uint64_t{1} << (n - base)) - 1;
    // Room for every element a block can end (one per byte) and the last
    // one.
    if (k + 65 > cap) [[unlikely]] {
      out->resize(std::max(k + 65, 2 * cap));
      v = out->data();
      cap = out->size();
    }
    while (hits != 0) {
      const int bit = std::countr_zero(hits);
      hits &= hits - 1;
      const std::size_t i = base + static_cast<std::size_t>(bit);
      const bool component = ((sub >> bit) & 1) != 0;
      composite |= component;
      v[k++] = ElementView{std::string_view(d + s, i - s), e, c, composite};
      if (component) {
        ++c;
      } else {
        ++e;
        c = 0;
        composite = false;
      }
      s = i + 1;
    }
  }
  if (k == cap) {
    out->resize(2 * cap);
    v = out->data();
  }
  v[k++] = ElementView{std::string_view(d + s, n - s), e, c, composite};
  return k;
}

// The same for the ISA, as extractHeader splits it.
std::size_t HeaderViews(std::string_view data, char sep1, char sep2, char escape, std::vector<ElementView>* out) {
  std::size_t k = 0;
  auto emit = [&](std::string_view text, int e, int c, bool sub) {
    if (k == out->size()) out->resize(std::max<std::size_t>(16, 2 * out->size()));
    (*out)[k++] = ElementView{text, e, c, sub};
  };
  int e = 0;
  bool composite = false;
  std::size_t s = 0;
  unsigned char p = 255;
  const unsigned char esc = static_cast<unsigned char>(escape);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char b = data[i];
    if ((b == sep1 || b == sep2) && p != esc) {
      if (b != sep1) {
        emit(data.substr(s), e, 0, false);
        ++e;
        continue;
      }
      emit(data.substr(s, i - s), e, 0, composite);
      ++e;
      composite = false;
      s = i + 1;
    }
    p = static_cast<unsigned char>(b);
  }
  return k;
}

// extractInto for data after which `slack` more bytes may be read.
void extractPadded(std::string_view data, std::size_t slack, char sep1, char sep2, char escape, bool header,
                   std::vector<Element>* out, ElementCache* cache) {
  ElementCache local;
  if (cache == nullptr) cache = &local;
  if (header) {
    extractHeader(data, sep1, sep2, escape, out, cache);
  } else {
    if (slack >= Sink::kShortText) {
      extractBody<true>(data, slack, sep1, sep2, escape, out, cache);
    } else {
      extractBody<false>(data, slack, sep1, sep2, escape, out, cache);
    }
  }
}

}  // namespace

void extractInto(std::string_view data, char sep1, char sep2, char escape, bool header,
                 std::vector<Element>* out, ElementCache* cache) {
  extractPadded(data, 0, sep1, sep2, escape, header, out, cache);
}

std::vector<Element> extract(std::string_view data, char sep1, char sep2, char escape,
                             bool header) {
  std::vector<Element> out;
  extractInto(data, sep1, sep2, escape, header, &out);
  return out;
}

std::string ElementView::Name() const {
  std::string name;
  SetName(&name, Number, SubIndex);
  return name;
}

bool FixedISA(std::string_view isa) {
  constexpr std::size_t kLastSep = 103;
  constexpr int kElements = 16;
  if (isa.size() < kLastSep + 3) return false;
  const char elem = isa[3], sub = isa[kLastSep + 1], term = isa[kLastSep + 2];
  if (isa[kLastSep] != elem || sub == elem || term == elem || term == sub) return false;
  int seps = 0;
  for (std::size_t i = 3; i <= kLastSep; ++i) {
    if (isa[i] == elem) ++seps;
    if (isa[i] == term) return false;
  }
  return seps == kElements;
}

X12::X12(std::istream& in) : in_(in.rdbuf()), buf_(kBufferSize + kSlack) {}

X12::X12(std::istream& in, const X12& from) : X12(in) {
  ready_ = true;
  index_ = from.index_;
  after_iea_ = from.after_iea_;
  base_ = from.Offset();
  segm_sep_ = from.segm_sep_;
  elem_sep_ = from.elem_sep_;
  subelem_sep_ = from.subelem_sep_;
  line_end_ = from.line_end_;
}

X12::TagStore* X12::storeFor(TagKey key) {
  if (current_ != nullptr && current_->key == key) return current_;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    if (keys_[i] == key) return stores_[i].get();
  }
  // Past the limit every other tag shares the last store.
  if (stores_.size() == kMaxTags) return stores_.back().get();
  stores_.push_back(std::make_unique<TagStore>());
  stores_.back()->key = key;
  keys_.push_back(key);
  return stores_.back().get();
}

std::size_t X12::fill(std::size_t n) {
  while (end_ - pos_ < n && !eof_) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      base_ += static_cast<std::int64_t>(pos_);
      pos_ = 0;
      marked_ = false;
    }
    if (end_ == kBufferSize) break;
    std::streamsize got =
        in_ ? in_->sgetn(buf_.data() + end_, static_cast<std::streamsize>(kBufferSize - end_)) : 0;
    if (got <= 0) {
      eof_ = true;
      if (const auto* source = dynamic_cast<const ReadErrorSource*>(in_)) read_err_ = source->ReadError();
    } else {
      end_ += static_cast<std::size_t>(got);
    }
    marked_ = false;
  }
  return end_ - pos_;
}

void X12::markTerminators() {
  // buf_ is a whole number of 64-byte blocks (and slack), so every block
  // can be read whole; what stands after end_ is cleared.
  static_assert(kBufferSize % 64 == 0);
  const std::size_t words = (end_ + 63) / 64;
  for (std::size_t w = 0; w < words; ++w) terms_[w] = Mask64(buf_.data() + 64 * w, segm_sep_);
  if (end_ % 64 != 0) terms_[words - 1] &= (std::uint64_t{1} << (end_ % 64)) - 1;
  marked_ = true;
}

[[gnu::always_inline]] inline std::size_t X12::findTerminator(std::size_t from) {
  if (!marked_) markTerminators();
  std::size_t w = from / 64;
  const std::size_t words = (end_ + 63) / 64;
  if (w >= words) return end_;
  std::uint64_t bits = terms_[w] & (~std::uint64_t{0} << (from % 64));
  for (;;) {
    if (bits != 0) return 64 * w + static_cast<std::size_t>(std::countr_zero(bits));
    if (++w >= words) return end_;
    bits = terms_[w];
  }
}

base::Error X12::detect() {
  // A byte-order mark before the ISA is not part of the interchange.
  const std::size_t head = fill(kUtf8Bom.size());
  const std::size_t bom = BomLength(std::string_view(buf_.data() + pos_, head));
  if (fill(bom + kHeaderSize) < bom + kHeaderSize) return read_err_ ? read_err_ : ErrNoX12Seps;
  pos_ += bom;
  const char* h = buf_.data() + pos_;
  if (std::memcmp(h, "ISA", 3) != 0) return ErrNoISA;
  if (!FixedISA(std::string_view(h, kHeaderSize))) return ErrBadISA;
  elem_sep_ = h[3];
  subelem_sep_ = h[104];
  segm_sep_ = h[105];
  line_end_ = DetectLineEnd(std::string_view(h, kHeaderSize));
  return {};
}

base::Error X12::laterHeaderError(std::int64_t at, const char* why) {
  return base::Errorf("parser: the interchange that starts at byte %d %s", at, why);
}

base::Error X12::nextHeader() {
  after_iea_ = false;
  // What stands before the tag: the line-end run and blanks, however many.
  constexpr std::size_t kLook = 64;
  std::size_t avail = fill(kLook);
  std::size_t skip = line_end_.Skip(std::string_view(buf_.data() + pos_, avail));
  while (skip == avail && !eof_ && avail < kBufferSize) {
    avail = fill(std::min(avail + kLook, kBufferSize));
    skip = line_end_.Skip(std::string_view(buf_.data() + pos_, avail));
  }
  if (skip == avail && avail == kBufferSize) return {};
  avail = fill(std::min(skip + kUtf8Bom.size() + kHeaderSize, kBufferSize));
  std::string_view at(buf_.data() + pos_ + skip, avail - skip);
  const std::size_t bom = BomLength(at);
  at.remove_prefix(bom);
  // "ISA" and a separator: "ISAX" is no header.
  if (!at.starts_with("ISA") || (at.size() > 3 && IsTagByte(at[3]))) return {};
  const std::int64_t where = Offset() + static_cast<std::int64_t>(skip + bom);
  constexpr std::size_t kIsa = 106;
  if (at.size() < kIsa) return laterHeaderError(where, "ends within its ISA header");
  if (!FixedISA(at)) {
    return laterHeaderError(where, "has an ISA header without its fixed layout, so its separators cannot be found");
  }
  elem_sep_ = at[3];
  subelem_sep_ = at[104];
  segm_sep_ = at[105];
  line_end_ = DetectLineEnd(at.substr(0, std::min(at.size(), kHeaderSize)));
  pos_ += skip + bom;
  marked_ = false;
  header_next_ = true;
  return {};
}

void X12::appendPending(const char* bytes, std::size_t len) {
  // Room for the slack too, so that adding it later moves nothing.
  const std::size_t need = pending_.size() + len + kSlack;
  if (pending_.capacity() < need) pending_.reserve(std::max(need, 2 * pending_.capacity()));
  pending_.append(bytes, len);
}

[[gnu::always_inline]] inline bool X12::readChunk(std::string_view* chunk, bool* terminated) {
  in_pending_ = false;
  bool tried_long = false;
  for (;;) {
    if (pos_ == end_ && fill(1) == 0) break;
    const char* start = buf_.data() + pos_;
    const std::size_t hit = findTerminator(pos_);
    if (hit != end_) {
      const std::size_t len = hit - pos_ + 1;
      pos_ += len;
      *terminated = true;
      if (!in_pending_) {
        *chunk = std::string_view(start, len);
      } else {
        appendPending(start, len);
        *chunk = std::string_view(pending_.data(), pending_.size());
        pending_.append(kSlack, '\0');
      }
      return true;
    }
    if (!in_pending_) {
      pending_.clear();
      in_pending_ = true;
    }
    // A segment that proves long is read again whole, at its size.
    if (!tried_long && pending_.size() + (end_ - pos_) >= kLongSegment) {
      tried_long = true;
      if (readLong(chunk, terminated)) return true;
      if (read_err_) break;
      if (pos_ == end_) continue;
      start = buf_.data() + pos_;
    }
    appendPending(start, end_ - pos_);
    pos_ = end_;
  }
  *terminated = false;
  if (!in_pending_) return false;
  *chunk = std::string_view(pending_.data(), pending_.size());
  pending_.append(kSlack, '\0');
  return !chunk->empty();
}

bool X12::readLong(std::string_view* chunk, bool* terminated) {
  using pos_type = std::streambuf::pos_type;
  if (!seekable_ || in_ == nullptr || eof_) return false;
  const pos_type now = in_->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
  if (now == pos_type(-1)) {
    seekable_ = false;
    return false;
  }
  // Where the segment starts in the input, and what pending_ and the buffer
  // hold of it (no terminator there).
  const std::int64_t at = base_ + static_cast<std::int64_t>(pos_) - static_cast<std::int64_t>(pending_.size());
  if (static_cast<std::int64_t>(now) != base_ + static_cast<std::int64_t>(end_)) return false;
  std::size_t len = pending_.size() + (end_ - pos_);
  bool term = false;
  // Reading on uses the buffer, whose bytes are all of this segment.
  for (;;) {
    const std::streamsize got = in_->sgetn(buf_.data(), static_cast<std::streamsize>(kBufferSize));
    if (got <= 0) {
      if (const auto* source = dynamic_cast<const ReadErrorSource*>(in_)) read_err_ = source->ReadError();
      break;
    }
    const void* hit = std::memchr(buf_.data(), segm_sep_, static_cast<std::size_t>(got));
    if (hit != nullptr) {
      len += static_cast<std::size_t>(static_cast<const char*>(hit) - buf_.data());
      term = true;
      break;
    }
    len += static_cast<std::size_t>(got);
  }
  // The buffer is given up either way: reading goes on from the stream.
  pos_ = end_ = 0;
  marked_ = false;
  if (read_err_) {
    eof_ = true;
    return false;
  }
  if (in_->pubseekpos(static_cast<pos_type>(at), std::ios_base::in) != static_cast<pos_type>(at)) {
    read_err_ = base::Error("parser: cannot read the input again from a place");
    eof_ = true;
    return false;
  }
  const std::size_t want = len + (term ? 1 : 0);
  // A fresh string of that size: what was gathered goes.
  std::string().swap(pending_);
  std::size_t got_total = 0;
  pending_.resize_and_overwrite(want + kSlack, [&](char* p, std::size_t) {
    while (got_total < want) {
      const std::streamsize n = in_->sgetn(p + got_total, static_cast<std::streamsize>(want - got_total));
      if (n <= 0) break;
      got_total += static_cast<std::size_t>(n);
    }
    return got_total;
  });
  base_ = at + static_cast<std::int64_t>(got_total);
  in_pending_ = true;
  // The same bytes as the first time: the segment, whole.
  if (got_total == want && (!term || pending_.back() == segm_sep_)) {
    *terminated = term;
    *chunk = std::string_view(pending_.data(), pending_.size());
    pending_.append(kSlack, '\0');
    if (!term) eof_ = true;
    return true;
  }
  // The input changed meanwhile: what came is gathered on as it comes.
  if (const auto* source = dynamic_cast<const ReadErrorSource*>(in_)) read_err_ = source->ReadError();
  return false;
}

// The first element's text as extract finds it, for a segment read
// without its elements: up to the first separator that does not follow the
// escape byte; in the ISA a component separator there takes in the rest.
static std::string_view FirstElement(std::string_view data, char sep1, char sep2, bool header) {
  unsigned char p = 255;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char b = data[i];
    if ((b == sep1 || b == sep2) && p != 0) return header && b != sep1 ? data : data.substr(0, i);
    p = static_cast<unsigned char>(b);
  }
  return header ? std::string_view() : data;
}

[[gnu::always_inline]] inline void X12::setTag(std::string_view chunk, bool header, std::uint64_t w, TagKey key, std::size_t tag_len) {
  // Outside the ISA, a tag shorter than eight bytes without a 0 byte (the
  // escape) is the first element's text exactly, so its key tells whether
  // Name and Text (always the same tag) need writing.
  const bool plain_tag =
      !header && tag_len < 8 && (EqualBytes(w, 0) & ((std::uint64_t{1} << (8 * tag_len)) - 1)) == 0;
  if (plain_tag) {
    if (!(name_key_ == key)) {
      SetText(&segm_.Name, chunk.data(), tag_len);
      SetText(&segm_.Text, chunk.data(), tag_len);
      name_key_ = key;
    }
    return;
  }
  std::string_view tag;
  if (tags_only_) {
    tag = FirstElement(chunk, elem_sep_, subelem_sep_, header);
  } else if (views_mode_) {
    if (n_views_ > 0) tag = views_[0].Text;
  } else if (!segm_.Elems.empty()) {
    tag = segm_.Elems[0].Text;
  }
  SetText(&segm_.Name, tag.data(), tag.size());
  SetText(&segm_.Text, tag.data(), tag.size());
  name_key_.len = kNoKey;
}

[[gnu::always_inline]] inline void X12::setRaw(std::string_view chunk, std::size_t skip) {
  if (in_pending_) {
    // The gathered bytes become Raw; the storage Raw had is kept for the
    // next long segment unless it is large.
    pending_.resize(skip + chunk.size());
    pending_.erase(0, skip);
    segm_.Raw.swap(pending_);
    if (pending_.capacity() > kKeepCapacity) std::string().swap(pending_);
  } else {
    if (segm_.Raw.capacity() > kKeepCapacity && chunk.size() <= kKeepCapacity) std::string().swap(segm_.Raw);
    SetText(&segm_.Raw, chunk.data(), chunk.size());
  }
}

bool X12::Scan() {
  if (!ready_) {
    ready_ = true;
    err_ = detect();
  }
  if (err_ || done_) return false;
  if (views_mode_) [[unlikely]] endViews();
  if (after_iea_) [[unlikely]] {
    if ((err_ = nextHeader())) {
      done_ = true;
      return false;
    }
  }
  const std::int64_t chunk_at = Offset();
  std::string_view chunk;
  bool terminated = false;
  const bool got = readChunk(&chunk, &terminated);
  // A read that failed is an error, and what it cut off no segment.
  if (read_err_) [[unlikely]] err_ = read_err_;
  if (!got || err_) [[unlikely]] {
    done_ = true;
    return false;
  }
  if (terminated) chunk.remove_suffix(1);
  // What stands before a later segment's tag is not the segment's own.
  std::size_t skip = index_ > 0 ? line_end_.Skip(chunk) : 0;
  // Line breaks, blanks or tabs after the last terminator are the end of the
  // file, not a segment.
  if (!terminated && skip == chunk.size()) [[unlikely]] {
    done_ = true;
    return false;
  }
  chunk.remove_prefix(skip);
  ++index_;
  // The storage is chosen by the bytes before the first separator (eight
  // at most): any choice gives the same elements, a good one only saves
  // work.
  const std::size_t head = chunk.size() < 8 ? chunk.size() : 8;
  const std::uint64_t w = LoadWord(chunk.data(), head);
  std::uint64_t seps = EqualBytes(w, kOnes * static_cast<unsigned char>(elem_sep_)) |
                       EqualBytes(w, kOnes * static_cast<unsigned char>(subelem_sep_));
  if (head < 8) seps &= (std::uint64_t{1} << (8 * head)) - 1;
  const std::size_t tag_len = seps != 0 ? static_cast<std::size_t>(std::countr_zero(seps) / 8) : head;
  const std::uint64_t tag_bytes = tag_len < 8 ? w & ((std::uint64_t{1} << (8 * tag_len)) - 1) : w;
  const TagKey key{tag_bytes, static_cast<std::uint32_t>(tag_len)};
  bool header = index_ == 1 || header_next_;
  header_next_ = false;
  if (!header && chunk.size() >= 3 && std::memcmp(chunk.data(), "ISA", 3) == 0 &&
      (chunk.size() == 3 || !IsTagByte(chunk[3]))) [[unlikely]] {
    // A header no IEA announced: read as one where it has the fixed layout
    // of the separators in use; any other would be split wrongly.
    if (!terminated || chunk.size() != 105 || !FixedISA(std::string_view(chunk.data(), 106)) ||
        chunk[3] != elem_sep_ || chunk[104] != subelem_sep_) {
      err_ = laterHeaderError(chunk_at + static_cast<std::int64_t>(skip),
                              "has an ISA header that is not of the separators in use, and no IEA before it");
      done_ = true;
      return false;
    }
    header = true;
  }
  after_iea_ = key == TagKey{0x414549, 3};
  if (views_mode_) {
    viewSegment(chunk, header, w, key, tag_len);
    return true;
  }
  if (tags_only_) {
    if (!segm_.Elems.empty()) segm_.Elems.clear();
    segm_.Index = index_;
    setTag(chunk, header, w, key, tag_len);
    setRaw(chunk, skip);
    return true;
  }
  // Segments mostly come in the same order again and again (PO1, PID, SDQ,
  // PO1 ...): the store that followed the current one last time is tried
  // first.
  TagStore* store = current_ != nullptr ? current_->next : nullptr;
  if (store == nullptr || !(store->key == key)) {
    store = storeFor(key);
    if (current_ != nullptr) current_->next = store;
  }
  if (store != current_) {
    if (current_ != nullptr) std::swap(current_->elems, segm_.Elems);
    std::swap(store->elems, segm_.Elems);
    current_ = store;
  }
  // The chunk lies in buf_ or pending_, both with kSlack bytes after it.
  const bool clip = clip_long_ && in_pending_ && !header && chunk.size() >= kLongSegment;
  if (header) {
    extractHeader(chunk, elem_sep_, subelem_sep_, '\0', &segm_.Elems, &store->cache);
  } else {
    static_assert(kSlack >= Sink::kShortText);
    longs_.clear();
    extractBody<true>(chunk, kSlack, elem_sep_, subelem_sep_, '\0', &segm_.Elems, &store->cache,
                      clip ? &longs_ : nullptr);
  }
  segm_.Index = index_;
  setTag(chunk, header, w, key, tag_len);
  if (clip) {
    keepLong(chunk);
  } else {
    setRaw(chunk, skip);
  }
  return true;
}

void X12::endViews() {
  // The views of the last segment end here; storage a long one needed goes
  // with them.
  n_views_ = 0;
  raw_ = {};
  if (pending_.capacity() > kKeepCapacity) std::string().swap(pending_);
  if (side_.capacity() > kKeepCapacity) std::string().swap(side_);
}

// Kept out of Scan, so that the copying reader's code stays as it was.
[[gnu::noinline]] void X12::viewSegment(std::string_view chunk, bool header, std::uint64_t w, TagKey key,
                                        std::size_t tag_len) {
  segm_.Index = index_;
  if (!tags_only_) {
    // The chunk lies in buf_ or pending_, both with kSlack bytes after it.
    static_assert(kSlack >= 15);
    n_views_ = header ? HeaderViews(chunk, elem_sep_, subelem_sep_, '\0', &views_)
                      : SplitViews<true>(chunk, elem_sep_, subelem_sep_, '\0', &views_);
  }
  setTag(chunk, header, w, key, tag_len);
  raw_ = chunk;
}

void X12::keepLong(std::string_view chunk) {
  // Raw only begins the segment.
  if (segm_.Raw.capacity() > kKeepCapacity) std::string().swap(segm_.Raw);
  SetText(&segm_.Raw, chunk.data(), std::min(chunk.size(), kClippedRaw));
  if (longs_.empty()) return;
  // The longest text keeps the bytes where they were read (pending_ holds
  // the whole segment); the others are copied out of them first.
  std::size_t best = 0;
  for (std::size_t i = 1; i < longs_.size(); ++i) {
    if (longs_[i].len > longs_[best].len) best = i;
  }
  for (std::size_t i = 0; i < longs_.size(); ++i) {
    if (i != best) SetText(&segm_.Elems[longs_[i].slot].Text, longs_[i].text, longs_[i].len);
  }
  const LongText& l = longs_[best];
  const std::size_t at = static_cast<std::size_t>(l.text - pending_.data());
  pending_.resize(at + l.len);
  pending_.erase(0, at);
  segm_.Elems[l.slot].Text.swap(pending_);
  // What the element held before goes, unless it is small.
  if (pending_.capacity() > kKeepCapacity) {
    std::string().swap(pending_);
  } else {
    pending_.clear();
  }
  longs_.clear();
}

std::string X12::TakeText(std::size_t elem) {
  std::string out;
  if (!views_mode_) {
    if (elem < segm_.Elems.size()) out.swap(segm_.Elems[elem].Text);
    return out;
  }
  if (elem >= n_views_) return out;
  ElementView& v = views_[elem];
  const char* p = pending_.data();
  auto in_pending = [&](std::string_view t) {
    return in_pending_ && !t.empty() && t.data() >= p && t.data() + t.size() <= p + pending_.size();
  };
  if (!in_pending(v.Text)) {
    out.assign(v.Text);
    v.Text = {};
    return out;
  }
  // The segment's storage goes to the element: what else of the segment
  // is still to be seen is copied out of it first, into room reserved at
  // once, so that the copies stay where they are put.
  const std::string_view raw = raw_.substr(0, kClippedRaw);
  std::size_t need = in_pending(raw) ? raw.size() : 0;
  for (std::size_t k = 0; k < n_views_; ++k) {
    if (k != elem && in_pending(views_[k].Text)) need += views_[k].Text.size();
  }
  side_.clear();
  side_.reserve(need);
  auto keep = [&](std::string_view* t) {
    if (!in_pending(*t)) return;
    const std::size_t at = side_.size();
    side_.append(*t);
    *t = std::string_view(side_).substr(at, t->size());
  };
  for (std::size_t k = 0; k < n_views_; ++k) {
    if (k != elem) keep(&views_[k].Text);
  }
  raw_ = raw;
  keep(&raw_);
  const std::size_t at = static_cast<std::size_t>(v.Text.data() - p);
  const std::size_t len = v.Text.size();
  out.swap(pending_);
  out.resize(at + len);
  out.erase(0, at);
  v.Text = {};
  in_pending_ = false;
  return out;
}

void X12::UseViews() {
  views_mode_ = true;
  segm_.Raw.clear();
  segm_.Elems.clear();
}

}  // namespace parser
