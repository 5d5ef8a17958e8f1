/*
 * Keeps one process-wide state under a mutex: the folder that holds the key, found from the
 * application-data path on first need unless set, and the key read for each folder, cached for the
 * life of the process. Key() reads "claim.key" from that folder. When there is none, it writes 32
 * random bytes to a pending file and links it under that name; when the link does not take, it
 * loops to read the file that is there. Mac hashes zero-ended parts with HMAC-SHA-256 and returns
 * lower-case hex, and Sealed pairs it with Key(). Identity has a five-field decimal text form, and
 * Look and Stands compare a path's current stat with a stored identity, never following a link.
 */
#include "lib/seal/seal.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "lib/exe/appdata.hpp"
#include "lib/files/path.hpp"
#include "lib/files/publish.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/random.hpp"

namespace seal {

namespace {

constexpr std::string_view kKeyName = "claim.key";
// ReadKey refuses any file not of exactly this size, both by its stat and by the bytes it actually
// reads.
constexpr size_t kKeySize = 32;

// Every field is read and written only under mu. folder_set tells an unset folder from one set to
// the empty string, and keys lets a return to an earlier folder reuse its key without reading the
// file again.
struct State {
  std::mutex mu;
  bool folder_set = false;
  std::string folder;
  std::map<std::string, std::string> keys;  // by folder
};

// Never destroyed: job workers may outlive static destruction.
State& S() {
  static auto* s = new State();
  return *s;
}

// Under the state's mutex.
const std::string& FolderLocked(State& s) {
  // Only the first call without SetKeyFolder looks up the application-data path; SetKeyFolder also
  // sets folder_set, so after it that lookup never happens.
  if (!s.folder_set) {
    // A folder that cannot be made leaves its path; the key then cannot be
    // made either, and nothing is sealed.
    s.folder = exe::EnsureAppDataPath("quorvel", "corvane").first;
    s.folder_set = true;
  }
  return s.folder;
}

// The bytes of the key file: nullopt when there is none.
base::Result<std::optional<std::string>> ReadKey(const std::string& path) {
  auto info = sys::StatPath(path);
  if (!info) return base::Fail(info.error());
  // A path with no file and no link means no key has been made yet: an empty optional, not an
  // error. A link whose target is gone falls through to the refusal below.
  if (info->kind == sys::FileKind::kMissing && !info->link) return std::optional<std::string>();
  if (info->link || info->kind != sys::FileKind::kRegular || info->size != kKeySize) {
    return base::Fail(base::Errorf("%s is not a key of %d bytes", path, kKeySize));
  }
  std::ifstream in(files::Path(path), std::ios::binary);
  if (!in.is_open()) return base::Fail(base::Errorf("open %s: cannot be read", path));
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return base::Fail(base::Errorf("read %s: failed", path));
  // Checked again after reading, because the file can change between the stat and the read.
  if (bytes.size() != kKeySize) return base::Fail(base::Errorf("%s is not a key of %d bytes", path, kKeySize));
  return std::optional<std::string>(std::move(bytes));
}

// Two lower-case digits per byte, high half first: 0xA7 gives "a7".
std::string Hex(const unsigned char* p, size_t n) {
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += "0123456789abcdef"[p[i] >> 4];
    out += "0123456789abcdef"[p[i] & 15];
  }
  return out;
}

}  // namespace

std::string KeyFolder() {
  State& s = S();
  std::lock_guard g(s.mu);
  return FolderLocked(s);
}

void SetKeyFolder(std::string dir) {
  State& s = S();
  std::lock_guard g(s.mu);
  s.folder = std::move(dir);
  s.folder_set = true;
}

base::Result<std::string> Key() {
  State& s = S();
  std::lock_guard g(s.mu);
  // The lock is held for the whole call, file creation included, so threads of one process never
  // make two keys. Between processes, the link step decides which key is kept.
  const std::string dir = FolderLocked(s);
  if (auto it = s.keys.find(dir); it != s.keys.end()) return it->second;
  const std::string path = files::Join(dir, kKeyName);
  auto fail = [&](const base::Error& e) { return base::Fail(base::Wrapf(e, "claim key: %s", e.message())); };
  // At most three rounds of read-then-make. Each lost race loops back to read the file that was
  // linked in its place.
  for (int tries = 0; tries < 3; ++tries) {
    auto have = ReadKey(path);
    if (!have) return fail(have.error());
    if (*have) {
      // Only a key that was read or made is cached; a failure is not, so a later call tries again.
      s.keys.emplace(dir, **have);
      return **have;
    }
    auto fresh = sys::RandomBytes(kKeySize);
    if (!fresh) return fail(fresh.error());
    auto f = sys::PendingFile::Create(dir, &files::PublishTempName, 0600, path);
    if (!f) return fail(f.error());
    base::Error err = (*f)->Write(fresh->data(), fresh->size());
    // Write, sync and finish run in this order, and the first error skips the rest.
    if (!err) err = (*f)->Sync();
    if (!err) err = (*f)->Finish();
    if (err) return fail(err);
    auto linked = (*f)->LinkAs(path, true);
    if (!linked) return fail(linked.error());
    if (*linked) {
      s.keys.emplace(dir, *fresh);
      return *fresh;
    }
    // Another process made it first: that one is read.
  }
  return fail(base::Errorf("%s cannot be made", path));
}

std::string Mac(std::string_view key, std::initializer_list<std::string_view> parts, size_t hex_digits) {
  std::string data;
  for (std::string_view p : parts) {
    data += p;
    // The zero byte ends each part: {"ab","c"} hashes "ab\0c\0", while {"a","bc"} hashes
    // "a\0bc\0".
    data += '\0';
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), md, &len);
  // (hex_digits + 1) / 2 bytes are hex-encoded and then cut. For example, 7 digits takes 4 bytes,
  // which give 8 digits, cut to 7. len caps the result at 64 digits for SHA-256.
  return Hex(md, std::min<size_t>(len, (hex_digits + 1) / 2)).substr(0, hex_digits);
}

std::string Sealed(std::initializer_list<std::string_view> parts, size_t hex_digits) {
  auto key = Key();
  // Any error from Key() gives "", and SameSeal never matches an empty seal.
  if (!key) return "";
  return Mac(*key, parts, hex_digits);
}

bool SameSeal(std::string_view a, std::string_view b) {
  // The constant-time compare runs only when the lengths agree; a length mismatch returns at once.
  return !a.empty() && a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Identity::Text() const { return fmt::format("{} {} {} {} {}", volume, id, size, mtime_ns, ctime_ns); }

// Accepts exactly five decimal fields separated by single spaces, with nothing after the last.
// from_chars takes a leading '-' only for the two signed time fields, and it takes no '+' or
// leading space.
std::optional<Identity> Identity::Parse(std::string_view text) {
  Identity id;
  auto field = [&](auto& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    if (ec != std::errc() || p == text.data()) return false;
    text.remove_prefix(static_cast<size_t>(p - text.data()));
    return true;
  };
  auto blank = [&] {
    if (text.empty() || text[0] != ' ') return false;
    text.remove_prefix(1);
    return true;
  };
  if (!field(id.volume) || !blank() || !field(id.id) || !blank() || !field(id.size) || !blank() ||
      !field(id.mtime_ns) || !blank() || !field(id.ctime_ns) || !text.empty()) {
    return std::nullopt;
  }
  return id;
}

Identity Of(const sys::FileInfo& info) {
  return Identity{info.volume, info.id, info.size, info.mtime_ns, info.ctime_ns};
}

base::Result<std::optional<Identity>> Look(const std::string& path) {
  auto info = sys::StatPath(path);
  if (!info) return base::Fail(info.error());
  // A link or a file that is not regular is success with no identity, not an error.
  if (info->link || info->kind != sys::FileKind::kRegular) return std::optional<Identity>();
  return std::optional<Identity>(Of(*info));
}

bool Stands(const std::string& path, const Identity& id) {
  auto now = Look(path);
  // A stat error or the absence of a regular file makes this false.
  return now && *now && **now == id;
}

}  // namespace seal
