#include "pkg/jsondb/jsondb.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <system_error>

#include "lib/base/crash.hpp"
#include "lib/base/quote.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/rename.hpp"
#include "pkg/jsondb/data_file.hpp"

namespace jsondb {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr uint64_t kMaxFileSize = std::numeric_limits<uint32_t>::max();
constexpr uint32_t kAutoCompactDeadKeys = 50000;
// Reads of the scan at open come in pieces of this size.
constexpr size_t kScanChunk = 256 << 10;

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

// The live keys of one bucket: dense entries with their key texts in one
// arena, and an open-addressing index over them. Opening a standards
// database enters a couple of hundred thousand keys; a heap node per key, or
// a sparse table of whole entries, would cost more than reading the file.
class BucketMap {
 public:
  BucketMap() : index_(kInitialSlots, kEmpty) {}

  const KeydirEntry* Find(std::string_view key) const {
    uint64_t slot = index_[Lookup(key, Hash(key))];
    return slot == kEmpty ? nullptr : &entries_[Pos(slot)].entry;
  }

  void Set(std::string_view key, KeydirEntry e) {
    const uint64_t h = Hash(key);
    size_t slot = Lookup(key, h);
    if (index_[slot] != kEmpty) {
      entries_[Pos(index_[slot])].entry = e;
      return;
    }
    if ((entries_.size() + 1) * 2 > index_.size()) {
      Grow();
      slot = Lookup(key, h);
    }
    index_[slot] = Slot(h, entries_.size());
    entries_.push_back(Entry{static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(key.size()), e});
    arena_.append(key);
  }

  void Erase(std::string_view key) {
    size_t slot = Lookup(key, Hash(key));
    if (index_[slot] == kEmpty) return;
    const size_t gone = Pos(index_[slot]);
    RemoveSlot(slot);
    // The last entry takes the place of the one removed.
    const size_t last = entries_.size() - 1;
    if (gone != last) {
      const Entry& moved = entries_[last];
      const uint64_t h = Hash(KeyOf(moved));
      index_[Lookup(KeyOf(moved), h)] = Slot(h, gone);
      entries_[gone] = moved;
    }
    entries_.pop_back();
  }

  // While a file is scanned: notes a record in file order (an empty value
  // deletes); Settle then builds the table from them. Resolving the records
  // of one bucket at a time keeps the working set small, and memory reached
  // at random is what an open of a large store waits for.
  void Append(std::string_view key, KeydirEntry e) {
    entries_.push_back(Entry{static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(key.size()), e});
    arena_.append(key);
  }

  void Settle() {
    Size(entries_.size());
    for (size_t n = 0; n < entries_.size(); ++n) {
      const Entry& e = entries_[n];
      const uint64_t h = Hash(KeyOf(e));
      const size_t slot = Lookup(KeyOf(e), h);
      if (index_[slot] != kEmpty) entries_[Pos(index_[slot])].entry.vsz = 0;  // superseded
      if (e.entry.vsz > 0) {
        index_[slot] = Slot(h, n);
      } else if (index_[slot] != kEmpty) {
        RemoveSlot(slot);
      }
    }
    // Deletion records, and the values that later records replaced, go.
    std::erase_if(entries_, [](const Entry& e) { return e.entry.vsz == 0; });
    Size(entries_.size());
    Reindex();
  }

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  template <typename F>
  void ForEach(F&& f) const {
    for (const Entry& e : entries_) f(KeyOf(e), e.entry);
  }

 private:
  // Room for more than 40 keys before the index first grows; at most half
  // its slots are used, which keeps probe runs short.
  static constexpr size_t kInitialSlots = 128;
  // An index slot: the top half of the key's hash, to pass over other keys
  // without touching their entries, and the entry's position. Entries keep
  // no hash: the few places that need one again compute it.
  static constexpr uint64_t kEmpty = ~uint64_t{0};
  static uint64_t Slot(uint64_t hash, size_t pos) { return (hash & 0xFFFFFFFF00000000u) | pos; }
  static size_t Pos(uint64_t slot) { return static_cast<size_t>(slot & 0xFFFFFFFFu); }

  struct Entry {
    uint32_t key_off;
    uint32_t key_len;
    KeydirEntry entry;
  };

  static uint64_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
  std::string_view KeyOf(const Entry& e) const { return std::string_view(arena_.data() + e.key_off, e.key_len); }

  // The index slot that holds `key`, or the empty slot where it would go.
  size_t Lookup(std::string_view key, uint64_t h) const {
    const size_t mask = index_.size() - 1;
    const uint64_t tag = h & 0xFFFFFFFF00000000u;
    for (size_t i = h & mask;; i = (i + 1) & mask) {
      const uint64_t at = index_[i];
      if (at == kEmpty) return i;
      if ((at & 0xFFFFFFFF00000000u) != tag) continue;
      if (KeyOf(entries_[Pos(at)]) == key) return i;
    }
  }

  // Backward-shift deletion keeps every probe run unbroken.
  void RemoveSlot(size_t hole) {
    const size_t mask = index_.size() - 1;
    for (size_t j = (hole + 1) & mask; index_[j] != kEmpty; j = (j + 1) & mask) {
      const size_t home = Hash(KeyOf(entries_[Pos(index_[j])])) & mask;
      // j stays when its home lies cyclically in (hole, j].
      const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
      if (!stays) {
        index_[hole] = index_[j];
        hole = j;
      }
    }
    index_[hole] = kEmpty;
  }

  void Grow() {
    index_.assign(index_.size() * 2, kEmpty);
    Reindex();
  }

  // An empty index with room for `n` keys.
  void Size(size_t n) {
    size_t slots = kInitialSlots;
    while (slots < 2 * n) slots *= 2;
    index_.assign(slots, kEmpty);
  }

  // Fills an empty index from the entries.
  void Reindex() {
    const size_t mask = index_.size() - 1;
    for (size_t n = 0; n < entries_.size(); ++n) {
      const uint64_t h = Hash(KeyOf(entries_[n]));
      size_t i = h & mask;
      while (index_[i] != kEmpty) i = (i + 1) & mask;
      index_[i] = Slot(h, n);
    }
  }

  std::vector<uint64_t> index_;
  std::vector<Entry> entries_;
  std::string arena_;  // key texts; a deleted key's bytes stay until the handle goes
};

// The buckets, few in number (one per record kind).
struct Keydir {
  std::vector<std::pair<std::string, BucketMap>> keys;
  size_t last = 0;  // records come in runs of one bucket

  BucketMap* Find(std::string_view name) {
    if (last < keys.size() && keys[last].first == name) return &keys[last].second;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].first == name) {
        last = i;
        return &keys[i].second;
      }
    }
    return nullptr;
  }
  void Set(std::string_view bucket, std::string_view key, KeydirEntry e) {
    BucketMap* b = Find(bucket);
    if (!b) {
      keys.emplace_back(std::string(bucket), BucketMap{});
      last = keys.size() - 1;
      b = &keys.back().second;
    }
    b->Set(key, e);
  }
  void Remove(std::string_view bucket, std::string_view key) {
    if (BucketMap* b = Find(bucket)) b->Erase(key);
  }
  // The records of a scan, in file order; Settle builds the tables.
  void Append(std::string_view bucket, std::string_view key, KeydirEntry e) {
    BucketMap* b = Find(bucket);
    if (!b) {
      keys.emplace_back(std::string(bucket), BucketMap{});
      last = keys.size() - 1;
      b = &keys.back().second;
    }
    b->Append(key, e);
  }
  void Settle() {
    for (auto& [name, b] : keys) b.Settle();
  }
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
    Active();
    base::Error err = gf_->f->Close();
    gf_.reset();
    return err;
  }

  std::pair<int, base::Error> Export(std::ostream& file, std::string_view bucket, std::string_view pattern) override {
    Active();
    std::vector<std::pair<std::string_view, KeydirEntry>> entries;
    if (BucketMap* b = keydir_.Find(bucket)) {
      b->ForEach([&](std::string_view k, KeydirEntry e) {
        if (files::Match(pattern, k, files::Style::kPosix).value_or(false)) entries.emplace_back(k, e);
      });
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    int count = 0;
    file << "{\n";
    for (const auto& [k, e] : entries) {
      base::Result<std::string> value = ReadValue(e);
      if (!value) return {count, value.error()};
      if (count > 0) file << ",\n";
      file << ' ' << base::Quote(k) << " : " << *value;
      ++count;
    }
    file << "\n}\n";
    file.flush();
    if (!file) return {count, base::Errorf("jsondb: export of bucket %s: write failed", base::Quote(bucket))};
    return {count, {}};
  }

  base::Result<std::string> GetRaw(std::string_view bucket, std::string_view key) override {
    Active();
    BucketMap* b = keydir_.Find(bucket);
    if (!b) return base::Fail(KeyNotFound);
    const KeydirEntry* e = b->Find(key);
    if (!e) return base::Fail(KeyNotFound);
    return ReadValue(*e);
  }

  std::vector<std::string> Keys(std::string_view bucket, std::string_view pattern) override {
    Active();
    std::vector<std::string> out;
    BucketMap* b = keydir_.Find(bucket);
    if (!b) return out;
    bool bad = false;
    b->ForEach([&](std::string_view k, KeydirEntry) {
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
    Active();
    std::vector<std::string> out;
    for (const auto& [name, keys] : keydir_.keys) {
      if (!keys.empty()) out.push_back(name);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  std::pair<uint32_t, uint32_t> Stats() const override { return {dead_keys_, cap_keys_}; }

  base::Error AutoCompact() override {
    Active();
    if (dead_keys_ > kAutoCompactDeadKeys) return Compact();
    return {};
  }

  base::Error Compact() override {
    Active();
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
    for (const auto& [bucket, keys] : keydir_.keys) {
      keys.ForEach([&](std::string_view key, KeydirEntry entry) {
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
    // usable on the old file when it did not.
    base::Error reopened = Load();
    return renamed ? renamed : reopened;
  }

  base::Error Delete(std::string_view bucket, std::string_view key) override {
    Active();
    return StoreData(bucket, key, {});
  }

  base::Error Flush() override {
    Active();
    return gf_->f->Sync();
  }

  std::pair<int, base::Error> Import(std::istream& reader, std::string_view bucket) override {
    Active();
    nlohmann::json doc;
    try {
      // One value is read; what follows it is left alone.
      reader >> doc;
    } catch (const nlohmann::json::exception& e) {
      return {0, base::Errorf("jsondb: import into bucket %s: %s", base::Quote(bucket), e.what())};
    }
    if (doc.is_null()) return {0, {}};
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
    Active();
    return StoreData(bucket, key, value);
  }

 private:
  void Active() const {
    if (!gf_) throw base::Crash("jsondb: active file is nil");
  }

  base::Error Fill() {
    base::Result<uint64_t> size = gf_->f->Size();
    if (!size) return size.error();
    size_ = *size;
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
    if (base::Error err = gf_->f->WriteAt(buf.data(), buf.size(), gf_->cpos); err) return err;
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
