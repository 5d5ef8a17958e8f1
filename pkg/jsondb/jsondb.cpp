#include "pkg/jsondb/jsondb.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "lib/base/crash.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/rename.hpp"
#include "pkg/jsondb/data_file.hpp"
#include "pkg/jsondb/memory.hpp"

namespace jsondb {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr uint64_t kMaxFileSize = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kAutoCompactDeadKeys = 50000;
// Reads of the scan at open come in pieces of this size.
constexpr size_t kScanChunk = 64 << 10;

// The open data file and the number of its bytes the store has accounted
// for: every record read at open and every record appended since.
struct GFile {
  std::unique_ptr<DataFile> f;
  uint64_t cpos = 0;
};

// Where one live value lies (in the handle's one data file).
struct KeydirEntry {
  uint32_t vsz;
  uint32_t vpos;
};

// A growable run of bytes. Large runs live in a block of MapMemory (huge
// pages where the system has them); smaller ones grow on the heap with
// realloc. Fresh pages are most of what opening a large store costs where a
// page fault is dear, so a run that is told its size in advance never moves.
class Bytes {
 public:
  Bytes() = default;
  Bytes(Bytes&& o) noexcept { Take(o); }
  Bytes& operator=(Bytes&& o) noexcept {
    if (this != &o) {
      Release();
      Take(o);
    }
    return *this;
  }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  ~Bytes() { Release(); }

  char* data() { return p_; }
  const char* data() const { return p_; }
  size_t size() const { return size_; }

  // Room for `n` bytes in all, in a block of MapMemory where the system
  // gives one; otherwise nothing changes (the heap is left to grow as the
  // bytes come rather than asked for all of `n`).
  void ReserveMapped(size_t n) {
    if (n <= cap_) return;
    if (char* m = MapMemory(n)) {
      if (size_ > 0) std::memcpy(m, p_, size_);
      Release(size_);
      p_ = m;
      cap_ = n;
      mapped_ = true;
    }
  }

  // Room for `n` bytes in all.
  void Reserve(size_t n) {
    if (n <= cap_) return;
    if (n >= kMapFrom) {
      ReserveMapped(n);
      if (n <= cap_) return;
    }
    if (mapped_) {
      char* h = static_cast<char*>(std::malloc(n));
      if (!h) throw std::bad_alloc();
      std::memcpy(h, p_, size_);
      Release(size_);
      p_ = h;
    } else {
      void* h = std::realloc(p_, n);
      if (!h) throw std::bad_alloc();
      p_ = static_cast<char*>(h);
    }
    cap_ = n;
  }

  // `n` more bytes at the end, for the caller to fill.
  char* Extend(size_t n) {
    if (n > cap_ - size_) Reserve(std::max({size_ + n, cap_ * 2, size_t{256}}));
    if (mapped_ && size_ + n > prepared_) {
      // The pages ahead are asked for in one go rather than faulted in one
      // at a time.
      const size_t upto = std::min(cap_, std::max(size_ + n, prepared_) + kPrepareAhead);
      PrepareMemory(p_ + prepared_, upto - prepared_);
      prepared_ = upto;
    }
    char* at = p_ + size_;
    size_ += n;
    return at;
  }

  // Smaller runs do not pay for a block of their own, nor for the huge page
  // that would back it.
  static constexpr size_t kMapFrom = size_t{4} << 20;

 private:
  static constexpr size_t kPrepareAhead = size_t{256} << 10;

  void Take(Bytes& o) {
    p_ = std::exchange(o.p_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
    prepared_ = std::exchange(o.prepared_, 0);
    mapped_ = std::exchange(o.mapped_, false);
  }
  // Frees the memory (the caller keeps `size_`, `keep`, when it moves on).
  void Release(size_t keep = 0) {
    if (mapped_) {
      UnmapMemory(p_, cap_);
    } else {
      std::free(p_);
    }
    p_ = nullptr;
    size_ = keep;
    cap_ = 0;
    prepared_ = 0;
    mapped_ = false;
  }

  char* p_ = nullptr;
  size_t size_ = 0;
  size_t cap_ = 0;
  size_t prepared_ = 0;  // of a mapped block: bytes handed to PrepareMemory
  bool mapped_ = false;
};

// The live keys of every bucket. Each key is one record of one arena, in the
// order the keys came: the position of the bucket's next record, the value's
// position and length, the key's length (one byte, or 255 and four bytes)
// and its text, padded to 4 bytes; so a key costs little more than its text,
// and a bucket's keys are walked in the order they came. Per bucket, an
// open-addressing index of arena positions (in 4-byte units), with one byte
// of each key's hash beside it to pass over other keys without reading
// them, finds a key. Opening a standards database enters a couple of
// hundred thousand keys: a heap node per key, or tables much larger than
// the keys, would cost more than reading the file.
class Keydir {
  static constexpr uint32_t kNone = ~uint32_t{0};

  struct Bucket {
    std::string name;
    uint32_t head = kNone;  // first and last record in the arena
    uint32_t tail = kNone;
    // The index: slots_n slots, then a tag byte per slot (read only where
    // the slot is taken); in the arena at index_at, or in `own` once it has
    // grown after the open.
    size_t slots_n = 0;
    size_t index_at = 0;
    std::unique_ptr<char[]> own;
    size_t live = 0;
    size_t records = 0;  // of the scan, until Settle
  };

 public:
  // Makes room for a scan of `file_size` bytes: every record of the file
  // takes at least 9 bytes there, and at most 16 bytes in the arena and 12
  // in its bucket's index. Room reserved but not used costs no memory.
  void ReserveFor(uint64_t file_size) {
    if (file_size > kMaxFile) return;
    const size_t bound = static_cast<size_t>(file_size / 9 * 28 + 64);
    if (bound >= Bytes::kMapFrom) arena_.ReserveMapped(bound);
  }

  bool Find(std::string_view bucket, std::string_view key, KeydirEntry* out) {
    Bucket* b = FindBucket(bucket);
    if (!b || b->slots_n == 0) return false;
    const uint32_t at = Slots(*b)[Lookup(*b, key, Hash(key))];
    if (at == kNone) return false;
    *out = At(at).entry;
    return true;
  }

  void Set(std::string_view bucket, std::string_view key, KeydirEntry e) {
    Bucket& b = MakeBucket(bucket);
    if ((b.live + 1) * 4 > b.slots_n * 3) Reindex(b, std::max(kMinSlots, b.slots_n * 2));
    const uint64_t h = Hash(key);
    const size_t slot = Lookup(b, key, h);
    if (Slots(b)[slot] != kNone) {
      PutEntry(Slots(b)[slot], e);
      return;
    }
    const uint32_t at = Add(key, e, kNone);
    Link(b, at);
    Slots(b)[slot] = at;
    Tags(b)[slot] = Tag(h);
    ++b.live;
  }

  void Remove(std::string_view bucket, std::string_view key) {
    Bucket* b = FindBucket(bucket);
    if (!b || b->slots_n == 0) return;
    const size_t slot = Lookup(*b, key, Hash(key));
    if (Slots(*b)[slot] == kNone) return;
    Kill(Slots(*b)[slot]);
    RemoveSlot(*b, slot);
    --b->live;
  }

  // While a file is scanned: notes a record in file order (an empty value
  // deletes). Settle then builds the indexes, each sized once for all the
  // records of its bucket.
  void Append(std::string_view bucket, std::string_view key, KeydirEntry e) {
    Bucket& b = MakeBucket(bucket);
    ++b.records;
    // Until Settle links the records, each holds its bucket's number.
    Add(key, e, static_cast<uint32_t>(&b - buckets_.data()));
  }

  void Settle() {
    // The indexes go after the records, in the room reserved for them.
    const size_t records_end = arena_.size();
    size_t total = 0;
    for (Bucket& b : buckets_) total += IndexBytes(IndexSlots(b.records));
    arena_.Extend(total);
    size_t room = records_end;
    for (Bucket& b : buckets_) {
      const size_t n = IndexSlots(b.records);
      b.slots_n = n;
      b.index_at = room;
      std::fill(Slots(b), Slots(b) + n, kNone);
      room += IndexBytes(n);
      b.records = 0;
    }
    for (size_t off = 0; off < records_end;) {
      const uint32_t at = static_cast<uint32_t>(off / 4);
      const Rec r = At(at);
      Bucket& b = buckets_[r.next];
      PutNext(at, kNone);
      Link(b, at);
      const uint64_t h = Hash(r.key);
      const size_t slot = Lookup(b, r.key, h);
      uint32_t* slots = Slots(b);
      if (slots[slot] != kNone) Kill(slots[slot]);  // superseded
      if (r.entry.vsz > 0) {
        if (slots[slot] == kNone) ++b.live;
        slots[slot] = at;
        Tags(b)[slot] = Tag(h);
      } else if (slots[slot] != kNone) {
        RemoveSlot(b, slot);
        --b.live;
      }
      off += r.size;
    }
  }

  bool Has(std::string_view bucket) { return FindBucket(bucket) != nullptr; }

  // The live keys of a bucket in the order they came.
  template <typename F>
  void ForEach(std::string_view bucket, F&& f) {
    if (const Bucket* b = FindBucket(bucket)) ForEach(*b, f);
  }

  // Every bucket's name, and whether it holds live keys.
  template <typename F>
  void ForEachBucket(F&& f) const {
    for (const Bucket& b : buckets_) f(std::string_view(b.name), b.live > 0);
  }

 private:
  // Room for more than 40 keys once an index grows.
  static constexpr size_t kMinSlots = 64;
  // Larger files are not scanned to the end (records past 4 GiB fail).
  static constexpr uint64_t kMaxFile = uint64_t{1} << 32;

  struct Rec {
    std::string_view key;
    KeydirEntry entry;
    uint32_t next;
    size_t size;  // in the arena, with the padding
  };

  static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  static uint8_t Tag(uint64_t h) { return static_cast<uint8_t>(h); }
  static size_t Padded(size_t n) { return (n + 3) & ~size_t{3}; }
  // A scan's index: at most two thirds full, and never without an empty
  // slot.
  static size_t IndexSlots(size_t records) { return records + records / 2 + 1; }
  static size_t IndexBytes(size_t slots) { return Padded(slots * 5); }

  uint32_t* Slots(const Bucket& b) const {
    char* p = b.own ? b.own.get() : const_cast<char*>(arena_.data()) + b.index_at;
    return reinterpret_cast<uint32_t*>(p);
  }
  uint8_t* Tags(const Bucket& b) const { return reinterpret_cast<uint8_t*>(Slots(b) + b.slots_n); }

  Bucket* FindBucket(std::string_view name) {
    if (last_ < buckets_.size() && buckets_[last_].name == name) return &buckets_[last_];
    auto it = bucket_index_.find(name);
    if (it == bucket_index_.end()) return nullptr;
    last_ = it->second;
    return &buckets_[last_];
  }
  Bucket& MakeBucket(std::string_view name) {
    if (Bucket* b = FindBucket(name)) return *b;
    buckets_.emplace_back().name = std::string(name);
    last_ = buckets_.size() - 1;
    bucket_index_.emplace(std::string(name), last_);
    return buckets_.back();
  }

  template <typename F>
  void ForEach(const Bucket& b, F& f) const {
    for (uint32_t at = b.head; at != kNone;) {
      const Rec r = At(at);
      if (r.entry.vsz > 0) f(r.key, r.entry);
      at = r.next;
    }
  }

  Rec At(uint32_t unit) const {
    const char* p = arena_.data() + size_t{unit} * 4;
    Rec r;
    std::memcpy(&r.next, p, 4);
    std::memcpy(&r.entry.vpos, p + 4, 4);
    std::memcpy(&r.entry.vsz, p + 8, 4);
    size_t len = static_cast<unsigned char>(p[12]);
    size_t head = 13;
    if (len == 255) {
      uint32_t l;
      std::memcpy(&l, p + 13, 4);
      len = l;
      head = 17;
    }
    r.key = std::string_view(p + head, len);
    r.size = Padded(head + len);
    return r;
  }
  void PutNext(uint32_t unit, uint32_t next) { std::memcpy(arena_.data() + size_t{unit} * 4, &next, 4); }
  void PutEntry(uint32_t unit, KeydirEntry e) {
    char* p = arena_.data() + size_t{unit} * 4;
    std::memcpy(p + 4, &e.vpos, 4);
    std::memcpy(p + 8, &e.vsz, 4);
  }
  // Marks a record dead; its bytes stay until the handle goes.
  void Kill(uint32_t unit) { PutEntry(unit, KeydirEntry{0, At(unit).entry.vpos}); }

  void Link(Bucket& b, uint32_t at) {
    if (b.tail == kNone) {
      b.head = at;
    } else {
      PutNext(b.tail, at);
    }
    b.tail = at;
  }

  // Appends a record and returns its position in 4-byte units. Each record
  // stands for at least 9 bytes of a file below 4 GiB (or of an append to
  // it) and takes at most 28 bytes with its index slots, so positions stay
  // below kNone.
  uint32_t Add(std::string_view key, KeydirEntry e, uint32_t next) {
    const size_t head = key.size() < 255 ? 13 : 17;
    const size_t size = Padded(head + key.size());
    const size_t off = arena_.size();
    if ((off + size) / 4 >= kNone) throw base::Crash("jsondb: key directory too large");
    char* p = arena_.Extend(size);
    std::memcpy(p, &next, 4);
    std::memcpy(p + 4, &e.vpos, 4);
    std::memcpy(p + 8, &e.vsz, 4);
    if (head == 13) {
      p[12] = static_cast<char>(key.size());
    } else {
      p[12] = static_cast<char>(255);
      const uint32_t l = static_cast<uint32_t>(key.size());
      std::memcpy(p + 13, &l, 4);
    }
    std::copy(key.begin(), key.end(), p + head);
    std::fill(p + head + key.size(), p + size, '\0');
    return static_cast<uint32_t>(off / 4);
  }

  // Where a hash starts its probe run: the top half of the hash scaled to
  // the number of slots, which need not be a power of two.
  static size_t Home(const Bucket& b, uint64_t h) { return static_cast<size_t>(((h >> 32) * b.slots_n) >> 32); }
  static size_t Next(const Bucket& b, size_t i) { return i + 1 == b.slots_n ? 0 : i + 1; }

  // The slot that holds `key`, or the empty slot where it would go.
  size_t Lookup(const Bucket& b, std::string_view key, uint64_t h) const {
    const uint8_t tag = Tag(h);
    const uint32_t* slots = Slots(b);
    const uint8_t* tags = Tags(b);
    for (size_t i = Home(b, h);; i = Next(b, i)) {
      const uint32_t at = slots[i];
      if (at == kNone) return i;
      if (tags[i] == tag && At(at).key == key) return i;
    }
  }

  // Backward-shift deletion keeps every probe run unbroken.
  void RemoveSlot(Bucket& b, size_t hole) {
    uint32_t* slots = Slots(b);
    uint8_t* tags = Tags(b);
    for (size_t j = Next(b, hole); slots[j] != kNone; j = Next(b, j)) {
      const size_t home = Home(b, Hash(At(slots[j]).key));
      // j stays when its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        slots[hole] = slots[j];
        tags[hole] = tags[j];
        hole = j;
      }
    }
    slots[hole] = kNone;
  }

  // A new index of `n` slots over the bucket's live records. (The old one,
  // if in the arena, stays there unused.)
  void Reindex(Bucket& b, size_t n) {
    b.own.reset(new char[IndexBytes(n)]);
    b.slots_n = n;
    uint32_t* slots = Slots(b);
    uint8_t* tags = Tags(b);
    std::fill(slots, slots + n, kNone);
    for (uint32_t at = b.head; at != kNone;) {
      const Rec r = At(at);
      if (r.entry.vsz > 0) {
        const uint64_t h = Hash(r.key);
        size_t i = Home(b, h);
        while (slots[i] != kNone) i = Next(b, i);
        slots[i] = at;
        tags[i] = Tag(h);
      }
      at = r.next;
    }
  }

  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // The records, then the indexes that Settle made.
  Bytes arena_;
  std::vector<Bucket> buckets_;
  // Bucket names to their place in buckets_: a store may have many buckets.
  std::unordered_map<std::string, size_t, NameHash, std::equal_to<>> bucket_index_;
  size_t last_ = 0;  // records come in runs of one bucket
};

uint32_t BigEndian32(const char* p) {
  auto b = reinterpret_cast<const unsigned char*>(p);
  return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | uint32_t{b[3]};
}

void PutBigEndian32(char* p, uint32_t v) {
  p[0] = static_cast<char>(v >> 24);
  p[1] = static_cast<char>(v >> 16);
  p[2] = static_cast<char>(v >> 8);
  p[3] = static_cast<char>(v);
}

// `s` as a JSON string, in double quotes: control characters (and DEL, the
// C1 controls and the two Unicode line separators) as escapes. JSON text is
// UTF-8, so bytes that are not are refused rather than passed on.
base::Result<std::string> JsonString(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    int width = 0;
    const char32_t r = base::DecodeRune(s.substr(i), &width);
    if (r == base::kRuneError && width == 1) {
      return base::Fail(base::Errorf("key %s is not valid UTF-8 (byte %d)", base::Quote(s), static_cast<int>(i)));
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (r < 0x20 || (r >= 0x7F && r < 0xA0) || r == 0x2028 || r == 0x2029) {
          out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r));
        } else {
          out.append(s.substr(i, static_cast<size_t>(width)));
        }
    }
    i += static_cast<size_t>(width);
  }
  out += '"';
  return out;
}

// The bucket is the text before the first "|", the key the text between the
// first and the second.
bool SplitFullKey(std::string_view full, std::string_view* bucket, std::string_view* key) {
  size_t bar = full.find('|');
  if (bar == std::string_view::npos) return false;
  *bucket = full.substr(0, bar);
  std::string_view rest = full.substr(bar + 1);
  *key = rest.substr(0, rest.find('|'));
  return true;
}

// Sequential reads over the data file in large pieces; the scan at open
// touches every record, and one read call per header would cost more than
// the rest of the open together.
class ScanReader {
 public:
  ScanReader(DataFile* f, uint64_t size) : f_(f), size_(size) {}

  // The `n` bytes at `pos`, which the caller has checked to lie inside the
  // file.
  base::Result<std::string_view> At(uint64_t pos, size_t n) {
    if (pos >= start_ && pos + n <= start_ + buf_.size()) {
      return std::string_view(buf_.data() + (pos - start_), n);
    }
    size_t want = std::max(n, static_cast<size_t>(std::min<uint64_t>(kScanChunk, size_ - pos)));
    buf_.resize(want);
    base::Result<size_t> got = f_->ReadAt(buf_.data(), want, pos);
    if (!got) return base::Fail(got.error());
    buf_.resize(*got);
    start_ = pos;
    if (*got < n) return base::Fail(base::Errorf("read %s: unexpected end of file", f_->path()));
    return std::string_view(buf_.data(), n);
  }

 private:
  DataFile* f_;
  uint64_t size_;
  uint64_t start_ = 0;
  std::string buf_;
};

class Conn final : public RWDatabase {
 public:
  Conn(std::string file, bool writable) : file_(std::move(file)), writable_(writable) {}

  // Opens the file and builds the key directory.
  base::Error Load() {
    base::Result<std::unique_ptr<DataFile>> f =
        DataFile::Open(file_, writable_ ? DataFile::Mode::kReadWrite : DataFile::Mode::kReadOnly);
    if (!f) return f.error();
    gf_ = std::make_unique<GFile>();
    gf_->f = std::move(*f);
    keydir_ = Keydir{};
    base::Error err = Fill();
    if (err) {
      gf_->f->Close();
      gf_.reset();
    }
    return err;
  }

  // A fresh, empty file for compaction.
  base::Error Create() {
    base::Result<std::unique_ptr<DataFile>> f = DataFile::Open(file_, DataFile::Mode::kFresh);
    if (!f) return f.error();
    gf_ = std::make_unique<GFile>();
    gf_->f = std::move(*f);
    return {};
  }

  ~Conn() override {
    if (gf_) gf_->f->Close();
  }

  base::Error Close() override {
    if (!gf_ && broken_) {
      // Nothing is open: the reopen after a compaction failed.
      broken_ = {};
      return {};
    }
    Active();
    base::Error err = gf_->f->Close();
    gf_.reset();
    return err;
  }

  std::pair<int, base::Error> Export(std::ostream& file, std::string_view bucket, std::string_view pattern) override {
    if (base::Error err = Usable()) return {0, err};
    std::vector<std::pair<std::string_view, KeydirEntry>> entries;
    keydir_.ForEach(bucket, [&](std::string_view k, KeydirEntry e) {
      if (files::Match(pattern, k, files::Style::kPosix).value_or(false)) entries.emplace_back(k, e);
    });
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    // Every key is checked before anything is written: a key that JSON
    // cannot hold must not leave half an export behind.
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& [k, e] : entries) {
      base::Result<std::string> name = JsonString(k);
      if (!name) return {0, base::Wrapf(name.error(), "jsondb: export of bucket %s: %s", base::Quote(bucket), name.error())};
      names.push_back(std::move(*name));
    }
    int count = 0;
    file << "{\n";
    for (size_t i = 0; i < entries.size(); ++i) {
      base::Result<std::string> value = ReadValue(entries[i].second);
      if (!value) return {count, value.error()};
      if (count > 0) file << ",\n";
      file << ' ' << names[i] << " : " << *value;
      ++count;
    }
    file << "\n}\n";
    file.flush();
    if (!file) return {count, base::Errorf("jsondb: export of bucket %s: write failed", base::Quote(bucket))};
    return {count, {}};
  }

  base::Result<std::string> GetRaw(std::string_view bucket, std::string_view key) override {
    if (base::Error err = Usable()) return base::Fail(err);
    KeydirEntry e;
    if (!keydir_.Find(bucket, key, &e)) return base::Fail(KeyNotFound);
    return ReadValue(e);
  }

  std::vector<std::string> Keys(std::string_view bucket, std::string_view pattern) override {
    if (Usable()) return {};
    std::vector<std::string> out;
    bool bad = false;
    keydir_.ForEach(bucket, [&](std::string_view k, KeydirEntry) {
      if (bad) return;
      base::Result<bool> m = files::Match(pattern, k, files::Style::kPosix);
      // A malformed pattern matches nothing.
      if (!m) bad = true;
      else if (*m) out.emplace_back(k);
    });
    if (bad) out.clear();
    return out;
  }

  std::vector<std::string> Buckets() override {
    if (Usable()) return {};
    std::vector<std::string> out;
    keydir_.ForEachBucket([&](std::string_view name, bool live) {
      if (live) out.emplace_back(name);
    });
    std::sort(out.begin(), out.end());
    return out;
  }

  std::pair<uint32_t, uint32_t> Stats() const override { return {dead_keys_, cap_keys_}; }

  base::Error AutoCompact() override {
    if (base::Error err = Usable()) return err;
    if (dead_keys_ > kAutoCompactDeadKeys) return Compact();
    return {};
  }

  base::Error Compact() override {
    if (base::Error err = Usable()) return err;
    const std::string tmp = file_ + "~";
    // A "~" file left by an earlier compaction that did not finish must not
    // bring its records back: the new file starts empty.
    Conn fresh(tmp, true);
    base::Error err = fresh.Create();
    if (err) return err;
    auto abandon = [&](base::Error e) {
      fresh.gf_->f->Close();
      fresh.gf_.reset();
      std::error_code ec;
      std::filesystem::remove(files::Path(tmp), ec);
      return e;
    };
    base::Error failed;
    std::vector<std::string> buckets;
    keydir_.ForEachBucket([&](std::string_view name, bool) { buckets.emplace_back(name); });
    for (const std::string& bucket : buckets) {
      keydir_.ForEach(bucket, [&](std::string_view key, KeydirEntry entry) {
        if (failed) return;
        base::Result<std::string> value = ReadValue(entry);
        if (!value) {
          failed = value.error();
        } else {
          failed = fresh.StoreData(bucket, key, *value);
        }
      });
      if (failed) return abandon(failed);
    }
    if (base::Error e = fresh.gf_->f->Sync(); e) return abandon(e);
    if (base::Error e = fresh.gf_->f->Close(); e) return abandon(e);
    fresh.gf_.reset();
    gf_->f->Close();
    gf_.reset();
    base::Error renamed = sys::ReplaceRename(tmp, file_);
    if (renamed) {
      std::error_code ec;
      std::filesystem::remove(files::Path(tmp), ec);
    }
    // Reopened whether or not the rename went through: the handle stays
    // usable on the old file when it did not. When the reopen fails, every
    // later call reports that (the handle is not the caller's mistake).
    base::Error reopened = Load();
    if (reopened) {
      broken_ = base::Wrapf(reopened, "jsondb: store %s is not open: its reopen after compaction failed: %s", file_,
                            reopened);
    }
    return renamed ? renamed : reopened;
  }

  base::Error Delete(std::string_view bucket, std::string_view key) override {
    if (base::Error err = Usable()) return err;
    return StoreData(bucket, key, {});
  }

  base::Error Flush() override {
    if (base::Error err = Usable()) return err;
    return gf_->f->Sync();
  }

  std::pair<int, base::Error> Import(std::istream& reader, std::string_view bucket) override {
    if (base::Error err = Usable()) return {0, err};
    std::string text(std::istreambuf_iterator<char>(reader), {});
    if (reader.bad()) return {0, base::Errorf("jsondb: import into bucket %s: read failed", base::Quote(bucket))};
    nlohmann::json doc;
    try {
      // The input is one JSON value and nothing else: whatever follows it
      // (a second object, a line of junk) would otherwise be dropped
      // without a word.
      doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      return {0, base::Errorf("jsondb: import into bucket %s: %s", base::Quote(bucket), e.what())};
    }
    if (!doc.is_object()) {
      return {0, base::Errorf("jsondb: import into bucket %s: the input is not a JSON object", base::Quote(bucket))};
    }
    int count = 0;
    for (const auto& [name, value] : doc.items()) {
      if (base::Error err = Put(bucket, name, value); err) return {count, err};
      ++count;
    }
    return {count, {}};
  }

 protected:
  base::Error PutEncoded(std::string_view bucket, std::string_view key, std::string value) override {
    if (base::Error err = Usable()) return err;
    return StoreData(bucket, key, value);
  }

 private:
  void Active() const {
    if (!gf_) throw base::Crash("jsondb: active file is nil");
  }
  // None when the handle is open; the error of a failed reopen after a
  // compaction; a crash for a handle that was closed.
  base::Error Usable() const {
    if (!gf_ && broken_) return broken_;
    Active();
    return {};
  }

  base::Error Fill() {
    base::Result<uint64_t> size = gf_->f->Size();
    if (!size) return size.error();
    size_ = *size;
    keydir_.ReserveFor(size_);
    ScanReader reader(gf_->f.get(), size_);
    cap_keys_ = 0;
    dead_keys_ = 0;
    uint64_t pos = 0;
    // Where a last record cut short by an unfinished write starts.
    std::optional<uint64_t> cut;
    while (pos < size_) {
      const uint64_t rec = pos;
      const uint64_t left = size_ - pos;
      if (left < kHeaderSize) {
        // A read-write open drops a header cut short by an append that did
        // not finish: a store must open again after a crash.
        if (writable_) {
          cut = rec;
          break;
        }
        return base::Errorf("jsondb: invalid header size. Expected %d got %d bytes", kHeaderSize, left);
      }
      base::Result<std::string_view> header = reader.At(pos, kHeaderSize);
      if (!header) return header.error();
      const uint32_t k = BigEndian32(header->data());
      const uint32_t v = BigEndian32(header->data() + 4);
      pos += kHeaderSize;
      const uint64_t key_left = size_ - pos;
      if (k > 0 && key_left == 0) {
        // The file ends right after a header: the open ends there.
        pos = rec;
        if (writable_) cut = rec;
        break;
      }
      if (k > key_left) {
        // The same for a key cut short; but lengths that no append could
        // have written (a record past 4 GiB) are damage, not a cut.
        if (writable_ && rec + kHeaderSize + k + v <= kMaxFileSize) {
          pos = rec;
          cut = rec;
          break;
        }
        return base::Errorf("jsondb: invalid key size. Expected %d got %d bytes", int64_t{k}, key_left);
      }
      base::Result<std::string_view> full = reader.At(pos, k);
      if (!full) return full.error();
      const uint64_t vpos = pos + k;
      if (vpos > kMaxFileSize) return base::Errorf("jsondb: record at offset %d lies beyond 4 GiB", rec);
      pos = vpos + v;
      std::string_view bucket, key;
      if (!SplitFullKey(*full, &bucket, &key)) {
        return base::Errorf("jsondb: invalid key at offset %d: no \"|\" between bucket and key", rec);
      }
      if (v > 0) {
        if (writable_ && pos > size_) {
          cut = rec;  // the value runs past the end of the file
          break;
        }
      } else {
        ++dead_keys_;
      }
      keydir_.Append(bucket, key, KeydirEntry{v, static_cast<uint32_t>(vpos)});
      ++cap_keys_;
    }
    keydir_.Settle();
    gf_->cpos = pos;
    if (cut) {
      // Appends go after the last whole record; a cut record left in place
      // would swallow them at the next open.
      if (base::Error err = gf_->f->Truncate(*cut); err) return err;
      size_ = *cut;
      gf_->cpos = *cut;
    }
    return {};
  }

  base::Result<std::string> ReadValue(const KeydirEntry& e) {
    // Never allocate more than the file can hold: a damaged length must not
    // cost gigabytes.
    uint64_t avail = e.vpos < size_ ? size_ - e.vpos : 0;
    std::string buf;
    base::Result<size_t> got;
    buf.resize_and_overwrite(static_cast<size_t>(std::min<uint64_t>(e.vsz, avail)), [&](char* p, size_t n) {
      got = gf_->f->ReadAt(p, n, e.vpos);
      return got ? *got : 0;
    });
    if (!got) return base::Fail(got.error());
    if (*got < e.vsz) return base::Fail(base::Errorf("jsondb: expected %d bytes got %d, pos %d", int64_t{e.vsz}, *got, int64_t{e.vpos}));
    return buf;
  }

  // Appends one record; an empty value deletes the key.
  base::Error StoreData(std::string_view bucket, std::string_view key, std::string_view value) {
    if (bucket.find('|') != std::string_view::npos || key.find('|') != std::string_view::npos) {
      return base::Errorf("jsondb: bucket %s and key %s must not contain \"|\"", base::Quote(bucket), base::Quote(key));
    }
    const uint64_t k = bucket.size() + 1 + key.size();
    const uint64_t len = kHeaderSize + k + value.size();
    if (gf_->cpos + len > kMaxFileSize) {
      return base::Errorf("jsondb: record for key %s would take the store past 4 GiB", base::Quote(key));
    }
    std::string buf(static_cast<size_t>(len), '\0');
    PutBigEndian32(buf.data(), static_cast<uint32_t>(k));
    PutBigEndian32(buf.data() + 4, static_cast<uint32_t>(value.size()));
    char* p = buf.data() + kHeaderSize;
    std::copy(bucket.begin(), bucket.end(), p);
    p[bucket.size()] = '|';
    std::copy(key.begin(), key.end(), p + bucket.size() + 1);
    std::copy(value.begin(), value.end(), p + k);
    // Written where the accounted bytes end, so that the positions kept in
    // the directory are those of the file.
    if (base::Error err = gf_->f->WriteAt(buf.data(), buf.size(), gf_->cpos); err) {
      // What part of the record reached the file is cut off again: left
      // there, a torn record would stand in front of every later append.
      if (base::Error cut = gf_->f->Truncate(gf_->cpos)) {
        return base::Errorf("%s; the part written could not be cut off again: %s", err.message(), cut.message());
      }
      return err;
    }
    const uint64_t vpos = gf_->cpos + kHeaderSize + k;
    gf_->cpos += len;
    size_ = std::max(size_, gf_->cpos);
    if (value.empty()) {
      keydir_.Remove(bucket, key);
    } else {
      keydir_.Set(bucket, key, KeydirEntry{static_cast<uint32_t>(value.size()), static_cast<uint32_t>(vpos)});
    }
    return {};
  }

  std::string file_;
  bool writable_;
  std::unique_ptr<GFile> gf_;
  base::Error broken_;  // why the handle is not open after a compaction
  Keydir keydir_;
  uint64_t size_ = 0;  // the file's size as far as the store knows it
  uint32_t cap_keys_ = 0;
  uint32_t dead_keys_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<RWDatabase>> Open(const std::string& path) {
  auto c = std::make_unique<Conn>(path, true);
  if (base::Error err = c->Load(); err) return base::Fail(err);
  return std::unique_ptr<RWDatabase>(std::move(c));
}

base::Result<std::unique_ptr<Database>> OpenReadOnly(const std::string& path) {
  auto c = std::make_unique<Conn>(path, false);
  if (base::Error err = c->Load(); err) return base::Fail(err);
  return std::unique_ptr<Database>(std::move(c));
}

}  // namespace jsondb
