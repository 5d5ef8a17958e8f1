#include "pkg/jsondb/jsondb.hpp"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>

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
constexpr size_t kBucketRoom = 40;
constexpr uint32_t kAutoCompactDeadKeys = 50000;
// Reads of the scan at open come in pieces of this size.
constexpr size_t kScanChunk = 1 << 20;

// The open data file and the number of its bytes the store has accounted
// for: every record read at open and every record appended since.
struct GFile {
  std::unique_ptr<DataFile> f;
  uint64_t cpos = 0;
};

// Where one live value lies.
struct KeydirEntry {
  GFile* gf;
  uint32_t vsz;
  uint32_t vpos;
};

using BucketMap = std::unordered_map<std::string, KeydirEntry>;

struct Keydir {
  std::unordered_map<std::string, BucketMap> keys;

  BucketMap& Bucket(std::string_view name) {
    auto it = keys.find(std::string(name));
    if (it == keys.end()) {
      it = keys.emplace(std::string(name), BucketMap{}).first;
      it->second.reserve(kBucketRoom);
    }
    return it->second;
  }
  void Set(std::string_view bucket, std::string_view key, KeydirEntry e) {
    Bucket(bucket).insert_or_assign(std::string(key), e);
  }
  void Remove(std::string_view bucket, std::string_view key) {
    auto it = keys.find(std::string(bucket));
    if (it != keys.end()) it->second.erase(std::string(key));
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
    if (auto b = keydir_.keys.find(std::string(bucket)); b != keydir_.keys.end()) {
      for (const auto& [k, e] : b->second) {
        if (files::Match(pattern, k, files::Style::kPosix).value_or(false)) entries.emplace_back(k, e);
      }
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
    auto b = keydir_.keys.find(std::string(bucket));
    if (b == keydir_.keys.end()) return base::Fail(KeyNotFound);
    auto k = b->second.find(std::string(key));
    if (k == b->second.end()) return base::Fail(KeyNotFound);
    return ReadValue(k->second);
  }

  std::vector<std::string> Keys(std::string_view bucket, std::string_view pattern) override {
    Active();
    std::vector<std::string> out;
    auto b = keydir_.keys.find(std::string(bucket));
    if (b == keydir_.keys.end()) return out;
    for (const auto& [k, e] : b->second) {
      base::Result<bool> m = files::Match(pattern, k, files::Style::kPosix);
      // A malformed pattern matches nothing.
      if (!m) return {};
      if (*m) out.push_back(k);
    }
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
    for (const auto& [bucket, keys] : keydir_.keys) {
      for (const auto& [key, entry] : keys) {
        base::Result<std::string> value = ReadValue(entry);
        if (!value) return abandon(value.error());
        if (base::Error e = fresh.StoreData(bucket, key, *value); e) return abandon(e);
      }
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
        keydir_.Set(bucket, key, KeydirEntry{gf_.get(), v, static_cast<uint32_t>(vpos)});
      } else {
        keydir_.Remove(bucket, key);
        ++dead_keys_;
      }
      ++cap_keys_;
    }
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
    std::string buf(static_cast<size_t>(std::min<uint64_t>(e.vsz, avail)), '\0');
    base::Result<size_t> got = e.gf->f->ReadAt(buf.data(), buf.size(), e.vpos);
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
    std::memcpy(p, bucket.data(), bucket.size());
    p[bucket.size()] = '|';
    std::memcpy(p + bucket.size() + 1, key.data(), key.size());
    std::memcpy(p + k, value.data(), value.size());
    // Written where the accounted bytes end, so that the positions kept in
    // the directory are those of the file.
    if (base::Error err = gf_->f->WriteAt(buf.data(), buf.size(), gf_->cpos); err) return err;
    const uint64_t vpos = gf_->cpos + kHeaderSize + k;
    gf_->cpos += len;
    size_ = std::max(size_, gf_->cpos);
    if (value.empty()) {
      keydir_.Remove(bucket, key);
    } else {
      keydir_.Set(bucket, key, KeydirEntry{gf_.get(), static_cast<uint32_t>(value.size()), static_cast<uint32_t>(vpos)});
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
