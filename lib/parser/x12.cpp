#include "lib/parser/x12.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace parser {
namespace {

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

// Copies `len` bytes into `s`, reusing its storage.
inline void SetText(std::string* s, const char* text, std::size_t len) {
  s->clear();
  s->append(text, len);
}

// The position of the first byte at or after `i` that is `a` or `b`, or `n`.
// Eight bytes are looked at a time.
inline std::size_t FindEither(const char* d, std::size_t i, std::size_t n, char a, char b) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const std::uint64_t wa = kOnes * static_cast<unsigned char>(a);
  const std::uint64_t wb = kOnes * static_cast<unsigned char>(b);
  while (i + 8 <= n) {
    std::uint64_t w;
    std::memcpy(&w, d + i, 8);
    const std::uint64_t xa = w ^ wa;
    const std::uint64_t xb = w ^ wb;
    // The lowest flagged byte is the first that equals a or b (the bytes
    // are read in little-endian order).
    const std::uint64_t z = ((xa - kOnes) & ~xa & kHigh) | ((xb - kOnes) & ~xb & kHigh);
    if (z != 0) return i + static_cast<std::size_t>(std::countr_zero(z) / 8);
    i += 8;
  }
  while (i < n && d[i] != a && d[i] != b) ++i;
  return i;
}

// Fills the elements of `out` in place; the storage of earlier segments'
// elements is reused, so a steady stream of segments allocates little, and a
// slot whose element and component numbers are those it had before keeps its
// name.
class Sink {
 public:
  Sink(std::vector<Element>* out, ElementCache* cache) : out_(out), cache_(cache) {
    // Slots of unknown history have no numbers.
    cache_->names.resize(out_->size(), {-1, -1});
    refresh();
  }
  [[gnu::always_inline]] void Emit(int e, int c, const char* text, std::size_t len, bool sub) {
    if (n_ == size_) grow();
    Element& el = elems_[n_];
    std::pair<int, int>& slot = names_[n_];
    if (slot.first != e || slot.second != c) {
      SetName(&el.Name, e, c);
      slot = {e, c};
    }
    SetText(&el.Text, text, len);
    el.Sub = sub;
    el.SubIndex = c;
    ++n_;
  }
  void Emit(int e, int c, std::string_view text, bool sub) { Emit(e, c, text.data(), text.size(), sub); }
  void Done() {
    while (out_->size() > n_) {
      cache_->spare.push_back(std::move(out_->back()));
      out_->pop_back();
      cache_->spare_names.push_back(cache_->names.back());
      cache_->names.pop_back();
    }
  }

 private:
  void grow() {
    if (cache_->spare.empty()) {
      out_->emplace_back();
      cache_->names.emplace_back(-1, -1);
      refresh();
      return;
    }
    out_->push_back(std::move(cache_->spare.back()));
    cache_->spare.pop_back();
    cache_->names.push_back(cache_->spare_names.back());
    cache_->spare_names.pop_back();
    refresh();
  }
  void refresh() {
    elems_ = out_->data();
    names_ = cache_->names.data();
    size_ = out_->size();
  }

  std::vector<Element>* out_;
  ElementCache* cache_;
  Element* elems_ = nullptr;
  std::pair<int, int>* names_ = nullptr;
  std::size_t size_ = 0;
  std::size_t n_ = 0;
};

bool IsBlank(char b) { return b == '\r' || b == '\n' || b == ' ' || b == '\t'; }

bool AllBlank(std::string_view s) {
  for (char b : s) {
    if (!IsBlank(b)) return false;
  }
  return true;
}

void extractHeader(std::string_view data, char sep1, char sep2, char escape, Sink& sink) {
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
}

void extractBody(std::string_view data, char sep1, char sep2, char escape, Sink& sink) {
  int e = 0;
  int c = 0;
  bool composite = false;
  std::size_t s = 0;
  const char* d = data.data();
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (;;) {
    i = FindEither(d, i, n, sep1, sep2);
    if (i == n) break;
    // A separator right after the escape byte is text (before the first
    // byte stands 255).
    const unsigned char prev = i > 0 ? static_cast<unsigned char>(d[i - 1]) : 255;
    if (prev == static_cast<unsigned char>(escape)) {
      ++i;
      continue;
    }
    const bool component = d[i] != sep1;
    if (component) composite = true;
    sink.Emit(e, c, d + s, i - s, composite);
    if (component) {
      ++c;
    } else {
      ++e;
      c = 0;
      composite = false;
    }
    s = ++i;
  }
  sink.Emit(e, c, d + s, n - s, composite);
}

}  // namespace

void extractInto(std::string_view data, char sep1, char sep2, char escape, bool header,
                 std::vector<Element>* out, ElementCache* cache) {
  ElementCache local;
  Sink sink(out, cache != nullptr ? cache : &local);
  if (header) {
    extractHeader(data, sep1, sep2, escape, sink);
  } else {
    extractBody(data, sep1, sep2, escape, sink);
  }
  sink.Done();
}

std::vector<Element> extract(std::string_view data, char sep1, char sep2, char escape,
                             bool header) {
  std::vector<Element> out;
  extractInto(data, sep1, sep2, escape, header, &out);
  return out;
}

X12::X12(std::istream& in) : in_(in.rdbuf()), buf_(kBufferSize) {}

X12::TagStore* X12::storeFor(std::string_view tag) {
  if (current_ != nullptr && current_->tag == tag) return current_;
  for (auto& st : stores_) {
    if (st->tag == tag) return st.get();
  }
  // Past the limit every other tag shares the last store.
  if (stores_.size() == kMaxTags) return stores_.back().get();
  stores_.push_back(std::make_unique<TagStore>());
  stores_.back()->tag.assign(tag.data(), tag.size());
  return stores_.back().get();
}

std::size_t X12::fill(std::size_t n) {
  while (end_ - pos_ < n && !eof_) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
    }
    if (end_ == buf_.size()) break;
    std::streamsize got =
        in_ ? in_->sgetn(buf_.data() + end_, static_cast<std::streamsize>(buf_.size() - end_)) : 0;
    if (got <= 0) {
      eof_ = true;
    } else {
      end_ += static_cast<std::size_t>(got);
    }
  }
  return end_ - pos_;
}

base::Error X12::detect() {
  if (fill(kHeaderSize) < kHeaderSize) return ErrNoX12Seps;
  const char* h = buf_.data() + pos_;
  if (std::memcmp(h, "ISA", 3) != 0) return ErrNoISA;
  elem_sep_ = h[3];
  subelem_sep_ = h[104];
  segm_sep_ = h[105];
  // The line end after the ISA is the CR and LF run that follows its
  // terminator. Taking only these bytes keeps an ISA that is followed by
  // another segment than GS (a TA1, say) from eating into every later
  // segment.
  crlf_bytes_.clear();
  for (std::size_t i = 106; i < 110 && (h[i] == '\r' || h[i] == '\n'); ++i) {
    crlf_bytes_.push_back(h[i]);
  }
  crlf_count_ = crlf_bytes_.size();
  return {};
}

bool X12::readChunk(std::string_view* chunk, bool* terminated) {
  pending_.clear();
  for (;;) {
    if (pos_ == end_ && fill(1) == 0) break;
    const char* start = buf_.data() + pos_;
    const std::size_t avail = end_ - pos_;
    const void* hit = std::memchr(start, segm_sep_, avail);
    if (hit != nullptr) {
      const std::size_t len = static_cast<std::size_t>(static_cast<const char*>(hit) - start) + 1;
      pos_ += len;
      *terminated = true;
      if (pending_.empty()) {
        *chunk = std::string_view(start, len);
      } else {
        pending_.append(start, len);
        *chunk = pending_;
      }
      return true;
    }
    pending_.append(start, avail);
    pos_ = end_;
  }
  *terminated = false;
  *chunk = pending_;
  return !pending_.empty();
}

bool X12::Scan() {
  if (!ready_) {
    ready_ = true;
    err_ = detect();
  }
  if (err_ || done_) return false;
  std::string_view chunk;
  bool terminated = false;
  if (!readChunk(&chunk, &terminated)) {
    done_ = true;
    return false;
  }
  // Line breaks, blanks or tabs after the last terminator are the end of the
  // file, not a segment.
  if (!terminated && AllBlank(chunk)) {
    done_ = true;
    return false;
  }
  if (terminated) chunk.remove_suffix(1);
  // The line-end run is removed unread; a chunk shorter than the run cannot
  // hold it and is kept whole.
  if (index_ > 0 && chunk.size() >= crlf_count_) chunk.remove_prefix(crlf_count_);
  ++index_;
  // The storage is chosen by the bytes before the first separator: any
  // choice gives the same elements, a good one only saves work.
  const std::size_t tag_end = FindEither(chunk.data(), 0, chunk.size() < 8 ? chunk.size() : 8, elem_sep_, subelem_sep_);
  TagStore* store = storeFor(chunk.substr(0, tag_end));
  if (store != current_) {
    if (current_ != nullptr) std::swap(current_->elems, segm_.Elems);
    std::swap(store->elems, segm_.Elems);
    current_ = store;
  }
  extractInto(chunk, elem_sep_, subelem_sep_, '\0', index_ == 1, &segm_.Elems, &store->cache);
  segm_.Index = index_;
  if (segm_.Elems.empty()) {
    segm_.Name.clear();
    segm_.Text.clear();
  } else {
    const std::string& tag = segm_.Elems[0].Text;
    SetText(&segm_.Name, tag.data(), tag.size());
    SetText(&segm_.Text, tag.data(), tag.size());
  }
  segm_.Raw.assign(chunk.data(), chunk.size());
  return true;
}

}  // namespace parser
