#include "pkg/ftpmove/ftpmove.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "lib/base/quote.hpp"
#include "lib/base/utf.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/match.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/path.hpp"
#include "lib/files/replace.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/filelock.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/random.hpp"
#include "lib/sys/rename.hpp"
#include "lib/sys/remove.hpp"
#include "pkg/ftpmove/sftp.hpp"

namespace ftpmove {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;
// The longest name a local file may have.
constexpr size_t kMaxNameLength = 255;
// One read of a local file being sent.
constexpr size_t kChunk = 256 * 1024;

// The local files to send, in name order: every match that is a regular
// file (one whose status cannot be read counts as one, and fails when it is
// opened). Folders are passed over; other kinds (a named pipe would hold the
// transfer for good) with a word to `skip`.
base::Result<std::vector<std::string>> localFiles(const std::string& localDir, const std::string& pattern,
                                                  const std::function<void(const std::string&, const std::string&)>& skip) {
  auto names = files::Glob(localDir, pattern);
  if (!names) return base::Fail(names.error());
  std::vector<std::string> out;
  for (const std::string& name : *names) {
    auto st = sys::StatPath(files::Join(localDir, name));
    if (st && st->kind == sys::FileKind::kFolder) continue;
    if (st && st->kind != sys::FileKind::kRegular) {
      skip(name, fmt::format("not a regular file ({}{})", st->link ? "symbolic link to a " : "",
                             sys::FileKindName(st->kind)));
      continue;
    }
    out.push_back(name);
  }
  return out;
}

// Whether a listed name matches; a malformed pattern matches nothing.
bool matches(const std::string& pattern, const std::string& name) {
  auto m = files::Match(pattern, name);
  return m && *m;
}

using Reader = std::function<base::Result<size_t>(char* p, size_t n)>;
using Sink = std::function<base::Error(const char* p, size_t n)>;

// Reads up to `n` bytes of `f` at `offset`, fewer only at its end.
base::Result<size_t> readFull(sys::SourceFile& f, uint64_t offset, char* p, size_t n) {
  size_t got = 0;
  while (got < n) {
    auto m = f.ReadAt(offset + got, p + got, n - got);
    if (!m) return base::Fail(m.error());
    if (*m == 0) break;
    got += *m;
  }
  return got;
}

// Compares a stream of bytes with a local file, from its start.
class SameAs {
 public:
  explicit SameAs(sys::SourceFile& f) : f_(f) {}
  // Takes the next bytes of the stream; false once they differ.
  bool Take(const char* p, size_t n) {
    if (!same_) return false;
    if (buf_.size() < n) buf_.resize(n);
    auto got = readFull(f_, offset_, buf_.data(), n);
    if (!got || *got != n || std::memcmp(buf_.data(), p, n) != 0) same_ = false;
    offset_ += n;
    return same_;
  }
  // Whether the whole stream so far is the whole file.
  bool Whole() {
    if (!same_) return false;
    auto info = f_.Info();
    return info && info->size == offset_;
  }

 private:
  sys::SourceFile& f_;
  std::string buf_;
  uint64_t offset_ = 0;
  bool same_ = true;
};

// Stops a read-back whose bytes differ.
const base::Error& errDiffers() {
  static const base::Error kErr = base::Error::Sentinel("the bytes differ");
  return kErr;
}

// --- records of our own in the local folder -----------------------------------
//
// What a transfer keeps in the local folder while it is under way, in names
// of the reserved form of publishing temporaries (no listing of any task
// returns them):
//
//   .vnpub-send-<token>-<name>.tmp  a local file being sent; it was renamed
//                                   so before its upload began
//   .vnpub-recv-<token>-<name>.tmp  a received file, whole on the disk, not
//                                   published yet
//   .vnpub-note-<token>-<name>.tmp  a received file whose remote delete has
//                                   not been seen to succeed: which server,
//                                   folder and name, its size, time and
//                                   SHA-256
//
//   .vnpub-part-<token>.tmp          a received file or a note being written
//                                   (where the file system has no unnamed
//                                   files); one left by a kill is removed
//
// and the lock files ".vnpub-ftp-send-lock.tmp" and
// ".vnpub-ftp-recv-lock.tmp", held while a send or a receive works in the
// folder, so that one never takes up what another is doing.

constexpr std::string_view kPrefix = ".vnpub-";
constexpr std::string_view kSuffix = ".tmp";
constexpr std::string_view kSendWord = "send";
constexpr std::string_view kRecvWord = "recv";
constexpr std::string_view kNoteWord = "note";
constexpr std::string_view kPartPrefix = ".vnpub-part-";
constexpr std::string_view kSendLock = ".vnpub-ftp-send-lock.tmp";
constexpr std::string_view kRecvLock = ".vnpub-ftp-recv-lock.tmp";
constexpr size_t kTokenSize = 16;
// The biggest note that is read.
constexpr size_t kMaxNote = 64 * 1024;

std::string newToken() {
  auto bytes = sys::RandomBytes(kTokenSize / 2);
  std::string raw = bytes ? *bytes : std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  std::string out;
  for (unsigned char c : raw) {
    out += "0123456789abcdef"[c >> 4];
    out += "0123456789abcdef"[c & 15];
  }
  out.resize(kTokenSize, '0');
  return out;
}

// The name of a file being written, while it has no name of its own.
std::string partName() { return fmt::format("{}{}{}", kPartPrefix, newToken(), kSuffix); }

bool isPart(std::string_view entry) {
  return entry.starts_with(kPartPrefix) && entry.ends_with(kSuffix) &&
         entry.size() == kPartPrefix.size() + kTokenSize + kSuffix.size();
}

std::string reservedName(std::string_view word, std::string_view token, std::string_view name) {
  return fmt::format("{}{}-{}-{}{}", kPrefix, word, token, name, kSuffix);
}

// Whether a record for `name` has a name the local file system takes.
bool fitsReserved(const std::string& name) {
  std::string longest = reservedName(kSendWord, std::string(kTokenSize, '0'), name);
  if (files::kNativeStyle == files::Style::kWindows) return base::Utf16(longest).size() <= kMaxNameLength;
  return longest.size() <= kMaxNameLength;
}

struct Reserved {
  std::string token, name;
};

// The token and name of `entry` when it is a record of the kind `word`.
std::optional<Reserved> parseReserved(std::string_view word, std::string_view entry) {
  if (!entry.starts_with(kPrefix) || !entry.ends_with(kSuffix)) return std::nullopt;
  std::string_view rest = entry.substr(kPrefix.size(), entry.size() - kPrefix.size() - kSuffix.size());
  if (!rest.starts_with(word) || rest.size() < word.size() + kTokenSize + 3) return std::nullopt;
  rest.remove_prefix(word.size());
  if (rest[0] != '-' || rest[kTokenSize + 1] != '-') return std::nullopt;
  std::string_view token = rest.substr(1, kTokenSize);
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return Reserved{std::string(token), std::string(rest.substr(kTokenSize + 2))};
}

// The names in `folder` (records included), in name order.
std::vector<std::string> folderEntries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(files::Path(folder.empty() ? "." : folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    out.push_back(files::Utf8(it->path().filename()));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Gives `from` its own `name` in `folder`, or the next free numbered one
// (from the `first`); never replaces a file. The path it got.
base::Result<std::string> publishAs(const std::string& from, const std::string& folder, const std::string& name,
                                    int first = 1) {
  for (int n = first; n <= files::kMaxNumberedNames; ++n) {
    std::string path = files::Join(folder, files::NumberedName(name, n));
    auto moved = sys::RenameNoReplace(from, path, true);
    if (!moved) return base::Fail(moved.error());
    if (*moved) return path;
  }
  return base::Fail(base::Errorf("publish %s: no free name up to %s", files::Join(folder, name),
                                 files::NumberedName(name, files::kMaxNumberedNames)));
}

std::string hexOf(const unsigned char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += "0123456789abcdef"[p[i] >> 4];
    out += "0123456789abcdef"[p[i] & 15];
  }
  return out;
}

// A received file whose remote delete was not seen to succeed.
struct Note {
  std::string token;
  std::string peer, dir, name;  // the server (user@host:port), its folder, the file's name there
  uint64_t size = 0;
  int64_t mtime = 0;  // seconds since 1970 as the listing gave them; 0 when it gave none
  std::string sha256;
  std::string path;  // where it was published, once it was

  std::string File(const std::string& folder) const { return files::Join(folder, reservedName(kNoteWord, token, name)); }
};

// Values are one line each; a line break or "%" in one is written %0A, %0D,
// %25.
std::string escapeValue(std::string_view v) {
  std::string out;
  for (char c : v) {
    if (c == '\n') out += "%0A";
    else if (c == '\r') out += "%0D";
    else if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}

std::string unescapeValue(std::string_view v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '%' && v.substr(i, 3) == "%0A") out += '\n', i += 2;
    else if (v[i] == '%' && v.substr(i, 3) == "%0D") out += '\r', i += 2;
    else if (v[i] == '%' && v.substr(i, 3) == "%25") out += '%', i += 2;
    else out += v[i];
  }
  return out;
}

std::string noteText(const Note& n) {
  return fmt::format("received file, remote delete pending\npeer {}\ndir {}\nname {}\nsize {}\nmtime {}\nsha256 {}\npath {}\n",
                     escapeValue(n.peer), escapeValue(n.dir), escapeValue(n.name), n.size, n.mtime, n.sha256,
                     escapeValue(n.path));
}

std::optional<Note> parseNote(const std::string& text, const Reserved& r) {
  Note n;
  n.token = r.token;
  n.name = r.name;
  bool has_name = false, has_size = false, has_sha = false, has_peer = false;
  size_t pos = text.find('\n');
  if (pos == std::string::npos) return std::nullopt;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos + 1);
    if (end == std::string::npos) break;
    std::string_view line(text.data() + pos + 1, end - pos - 1);
    pos = end;
    size_t sp = line.find(' ');
    if (sp == std::string_view::npos) continue;
    std::string_view key = line.substr(0, sp), value = line.substr(sp + 1);
    if (key == "peer") n.peer = unescapeValue(value), has_peer = true;
    else if (key == "dir") n.dir = unescapeValue(value);
    else if (key == "name") has_name = unescapeValue(value) == r.name;
    else if (key == "path") n.path = unescapeValue(value);
    else if (key == "sha256") n.sha256 = std::string(value), has_sha = value.size() == 64;
    else if (key == "size" || key == "mtime") {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec != std::errc() || p != value.data() + value.size()) return std::nullopt;
      if (key == "size") n.size = static_cast<uint64_t>(v), has_size = v >= 0;
      else n.mtime = v;
    }
  }
  if (!has_name || !has_size || !has_sha || !has_peer) return std::nullopt;
  return n;
}

// Writes the note whole to the disk, in the place of an older one of it.
base::Error writeNote(const std::string& folder, const Note& n) {
  const std::string path = n.File(folder), text = noteText(n);
  auto f = sys::PendingFile::Create(folder, &partName, files::kModeShared, path);
  if (!f) return f.error();
  if (auto err = (*f)->Write(text.data(), text.size())) return err;
  if (auto err = (*f)->Sync()) return err;
  if (auto err = (*f)->Finish()) return err;
  std::string staging = files::Join(folder, partName());
  auto named = (*f)->LinkAs(staging, false);
  if (!named) return named.error();
  if (!*named) return base::Errorf("write %s: the temporary name is taken", path);
  if (auto err = sys::ReplaceRename(staging, path)) {
    (void)sys::RemovePath(staging);
    return err;
  }
  return sys::SyncFolder(folder);
}

// The bytes of a regular file of at most kMaxNote bytes (a named pipe is
// not waited on).
std::optional<std::string> readSmall(const std::string& path) {
  auto f = sys::SourceFile::Open(path);
  if (!f) return std::nullopt;
  std::string out(kMaxNote + 1, '\0');
  auto got = readFull(**f, 0, out.data(), out.size());
  if (!got || *got > kMaxNote) return std::nullopt;
  out.resize(*got);
  return out;
}

// A received file being written: not in the folder under any name until it
// is whole, counted and hashed as it comes.
class Incoming {
 public:
  Incoming() : md_(EVP_MD_CTX_new()) {}
  ~Incoming() {
    if (file_) file_->Discard();
    EVP_MD_CTX_free(md_);
  }
  Incoming(const Incoming&) = delete;
  Incoming& operator=(const Incoming&) = delete;

  base::Error Open(const std::string& folder, const std::string& name) {
    if (!md_ || EVP_DigestInit_ex(md_, EVP_sha256(), nullptr) != 1) return base::Error("sha256: cannot start");
    auto f = sys::PendingFile::Create(folder, &partName, files::kModeShared, files::Join(folder, name));
    if (!f) return f.error();
    file_ = std::move(*f);
    return {};
  }
  base::Error Write(const char* p, size_t n) {
    bytes_ += n;
    EVP_DigestUpdate(md_, p, n);
    return file_->Write(p, n);
  }
  uint64_t bytes() const { return bytes_; }
  std::string Digest() {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(md_, d, &n);
    return hexOf(d, n);
  }
  // Forces it to the disk and names it `path` (which must be free).
  base::Error Land(const std::string& path) {
    if (auto err = file_->Sync()) return err;
    if (auto err = file_->Finish()) return err;
    auto named = file_->LinkAs(path, true);
    if (!named) return named.error();
    if (!*named) return base::Errorf("publish %s: the name is taken", path);
    file_.reset();
    return {};
  }
  // Forces it to the disk and publishes it as `name` or the next free
  // numbered name: the path it got.
  base::Result<std::string> Publish(const std::string& folder, const std::string& name) {
    if (auto err = file_->Sync()) return base::Fail(err);
    if (auto err = file_->Finish()) return base::Fail(err);
    for (int n = 1; n <= files::kMaxNumberedNames; ++n) {
      std::string path = files::Join(folder, files::NumberedName(name, n));
      auto named = file_->LinkAs(path, true);
      if (!named) return base::Fail(named.error());
      if (*named) {
        file_.reset();
        return path;
      }
    }
    return base::Fail(base::Errorf("publish %s: no free name", files::Join(folder, name)));
  }

 private:
  EVP_MD_CTX* md_;
  std::unique_ptr<sys::PendingFile> file_;
  uint64_t bytes_ = 0;
};

// How a local file got to the server.
enum class Sent { kNow, kBefore };

}  // namespace

// What a send does to the server for one file.
struct RemoteFile {
  std::string shown;  // the remote path, for rows
  // Its size there; nullopt when there is none or the server cannot tell.
  std::function<std::optional<uint64_t>()> size;
  std::function<base::Error(const Sink&)> read_back;
  std::function<base::Error(const Reader&)> send;
};

namespace {

// Sends the local file at `path` and checks that the server took it whole
// (where it tells the size) and that it stayed what it was: the same file
// under that name, of the same size and modification time.
//
// A file `resumed` from an earlier send that was cut off after its upload
// began is not sent again when the server lets it be read back and its
// bytes are exactly this file's: then it went whole before. In every other
// case (nothing there, another size, a server that refuses the read-back or
// fails it) it is sent.
// Error texts name the file by its own name, `label`.
base::Result<Sent> sendFile(const std::string& path, const std::string& label, bool resumed, const RemoteFile& remote) {
  auto src = sys::SourceFile::Open(path);
  if (!src) return base::Fail(src.error());
  auto before = (*src)->Info();
  if (!before) return base::Fail(before.error());
  Sent how = Sent::kNow;
  if (resumed) {
    if (std::optional<uint64_t> there = remote.size(); there && *there == before->size) {
      SameAs same(**src);
      base::Error read = remote.read_back([&](const char* p, size_t n) {
        return same.Take(p, n) ? base::Error() : errDiffers();
      });
      if (!read && same.Whole()) how = Sent::kBefore;
    }
  }
  if (how == Sent::kNow) {
    uint64_t offset = 0;
    Reader reader = [&](char* p, size_t n) -> base::Result<size_t> {
      auto got = (*src)->ReadAt(offset, p, n);
      if (got) offset += *got;
      return got;
    };
    if (auto err = remote.send(reader)) return base::Fail(err);
    if (offset != before->size) {
      return base::Fail(base::Wrapf(files::ErrSourceChanged(), "send %s: the file changed while it was sent; it is kept",
                                    label));
    }
    // The completion reply says the server took what it was sent; its size
    // says it holds it whole.
    if (std::optional<uint64_t> there = remote.size(); there && *there != before->size) {
      return base::Fail(base::Errorf("send %s: the server holds %d bytes of its %d after the upload; it is kept", label,
                                     *there, before->size));
    }
  }
  auto after = (*src)->Info();
  if (!after) return base::Fail(after.error());
  auto named = sys::StatPath(path);
  if (!after->Unchanged(*before) || !named || !named->SameFile(*before)) {
    return base::Fail(
        base::Wrapf(files::ErrSourceChanged(), "send %s: the file changed while it was sent; it is kept", label));
  }
  return how;
}

}  // namespace

// One name of a remote listing.
struct Listed {
  std::string name;
  bool file = true;      // not a folder (over FTP also not a link)
  bool receive = true;   // a kind of entry that is received
  std::optional<uint64_t> size;
  int64_t mtime = 0;     // seconds since 1970; 0 when the listing gives none
};

// What a receive does to the server.
struct RemoteFolder {
  std::function<std::string(const std::string& name)> shown;
  std::function<base::Error(const std::string& name, const Sink&)> download;
  std::function<std::optional<uint64_t>(const std::string& name)> size;
  std::function<base::Error(const std::string& name)> remove;
};

// Whether `name` holds a control character: a C0 code, DEL, or a C1 code
// in its UTF-8 form (U+0080 to U+009F; terminals take U+009B as ESC [).
static bool hasControl(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 32 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < name.size()) {
      auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string unsafeName(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "not a file name";
  if (name.find('\0') != std::string::npos) return "name holds a NUL";
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return "name holds a path separator";
  }
  // A command line cannot carry it, and a job log row would break at it.
  if (name.find_first_of("\r\n") != std::string::npos) return "name holds a line break";
  // Escape sequences would reach a terminal that shows the log; a tab or
  // another control code has no place in a file name that a partner sends.
  if (hasControl(name)) return "name holds a control character";
  // Files being written here have names of this form; no listing shows them.
  if (files::IsPublishTemp(name)) return "name of the reserved form of files being written";
  // The file systems' bound on one name: 255 bytes, on Windows 255 UTF-16
  // units.
  if (files::kNativeStyle != files::Style::kWindows) {
    if (name.size() > kMaxNameLength) return fmt::format("name too long for a local file ({} bytes)", name.size());
    return "";
  }
  if (size_t units = base::Utf16(name).size(); units > kMaxNameLength) {
    return fmt::format("name too long for a local file ({} characters)", units);
  }
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 32 || std::string_view("<>:\"|?*").find(c) != std::string_view::npos) {
      return "name holds a character that Windows file names cannot";
    }
  }
  if (name.back() == '.' || name.back() == ' ') return "name ends in a dot or blank";
  // Device names stand for devices in every folder, with any extension.
  std::string stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  bool device = std::find(plain.begin(), plain.end(), stem) != plain.end();
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9') {
    device = true;
  }
  if (device) return "name of a Windows device";
  return "";
}

Client::~Client() = default;

void Client::skip(const std::string& name, const std::string& why) {
  // A name holding control codes is shown with them escaped.
  if (OnSkip) OnSkip(hasControl(name) ? base::Quote(name) : name, why);
}

// Whose notes of received files are whose: the protocol, the user and the
// host, not the port (a server that moves to another port keeps them; a
// note is matched on a file's name, size, time and bytes as well).
static std::string peerOf(std::string_view protocol, const std::string& user, const std::string& addr) {
  size_t colon = addr.rfind(':');
  return fmt::format("{}:{}@{}", protocol, user, colon == std::string::npos ? addr : addr.substr(0, colon));
}

base::Result<std::unique_ptr<Client>> ConnectFTP(const std::string& addr, const std::string& user,
                                                 const std::string& password, bool ssl, std::stop_token stop) {
  auto conn = ftp::DialTimeout(addr, kConnectTimeout, ssl, std::move(stop));
  if (!conn) return base::Fail(conn.error());
  (*conn)->DisableEPSV = true;
  if (auto err = (*conn)->Login(user, password)) {
    (*conn)->Quit();
    return base::Fail(err);
  }
  std::unique_ptr<Client> c(new Client());
  c->ftpclient_ = std::move(*conn);
  c->peer_ = peerOf("ftp", user, addr);
  return c;
}

base::Result<std::unique_ptr<Client>> ConnectSFTP(const std::string& addr, const std::string& user,
                                                  const std::string& password, const std::string& knownHosts,
                                                  std::stop_token stop) {
  auto s = sftp::Client::Connect(addr, user, password, knownHosts, std::move(stop));
  if (!s) return base::Fail(s.error());
  std::unique_ptr<Client> c(new Client());
  c->sftp_ = true;
  c->sclient_ = std::move(*s);
  c->peer_ = peerOf("sftp", user, addr);
  return c;
}

void Client::watch(std::stop_token ctx) {
  if (ftpclient_) ftpclient_->SetStop(ctx);
  if (sclient_) sclient_->SetStop(ctx);
}

Moved Client::SendDir(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                      const std::string& remoteDir) {
  watch(ctx);
  return sftp_ ? sendDirSFTP(ctx, localDir, pattern, remoteDir) : sendDirFTP(ctx, localDir, pattern, remoteDir);
}

Moved Client::ReceiveDir(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                         const std::string& remoteDir) {
  watch(ctx);
  return sftp_ ? receiveDirSFTP(ctx, localDir, pattern, remoteDir)
               : receiveDirFTP(ctx, localDir, pattern, remoteDir);
}

base::Error Client::Close() {
  if (sftp_) return sclient_ ? sclient_->Close() : base::Error();
  return ftpclient_ ? ftpclient_->Quit() : base::Error();
}

// A remote folder and a name: "/" and "" give "/name", not "//name".
static std::string remotePath(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// --- both protocols ------------------------------------------------------------

// What an earlier receive into `localDir` left: notes (into *notes), and
// files received whole but not published. One with its note is published
// (its remote delete may have been done; the name goes into *names); one
// without was never noted, so its remote file was not deleted and it is
// received again. A file or note that a kill cut off while it was written
// is removed. The caller holds the receive lock.
static base::Error finishReceived(const std::string& localDir, const SavedAs& saved_as, Names* names,
                                  std::vector<Note>* notes) {
  std::vector<std::pair<Reserved, std::string>> landed;
  std::set<std::string> noted;  // the tokens of every note, also of one that cannot be read
  for (const std::string& entry : folderEntries(localDir)) {
    if (auto r = parseReserved(kNoteWord, entry)) {
      noted.insert(r->token);
      auto text = readSmall(files::Join(localDir, entry));
      if (!text) continue;
      if (auto n = parseNote(*text, *r)) notes->push_back(std::move(*n));
    } else if (auto d = parseReserved(kRecvWord, entry)) {
      // Only a regular file is one that a receive landed; anything else
      // under such a name is left as it is.
      std::string path = files::Join(localDir, entry);
      if (auto st = sys::StatPath(path); st && st->kind == sys::FileKind::kRegular && !st->link) {
        landed.push_back({*d, path});
      }
    } else if (isPart(entry)) {
      // Being written when a kill came; no receive writes here now.
      (void)sys::RemovePath(files::Join(localDir, entry));
    }
  }
  for (auto& [r, path] : landed) {
    // Only a file that was never noted is dropped: a note that cannot be
    // read may be of a file whose remote copy is gone, and that file is
    // published rather than lost.
    if (!noted.contains(r.token)) {
      (void)sys::RemovePath(path);
      continue;
    }
    auto got = publishAs(path, localDir, r.name);
    if (!got) return got.error();
    if (files::Base(*got) != r.name && saved_as) saved_as(r.name, *got);
    names->push_back(r.name);
    auto n = std::find_if(notes->begin(), notes->end(), [&](const Note& x) { return x.token == r.token; });
    if (n != notes->end()) {
      n->path = *got;
      (void)writeNote(localDir, *n);
    }
  }
  return {};
}

Moved FinishReceived(std::stop_token ctx, const std::string& localDir, const SavedAs& saved_as) {
  Names names;
  // No folder holds nothing to finish (a receive into it fails on its own).
  auto st = sys::StatPath(localDir.empty() ? "." : localDir);
  if (!st || st->kind != sys::FileKind::kFolder) return {names, {}};
  auto lock = sys::LockFile(files::Join(localDir, kRecvLock), ctx);
  if (!lock) return {names, lock.error()};
  std::vector<Note> notes;
  base::Error err = finishReceived(localDir, saved_as, &names, &notes);
  return {names, err};
}

// Every local file is marked as being sent, by a rename in its own folder,
// before its upload begins, and deleted only once the server confirmed it
// whole. A marked file found at the start (the runner was killed, or the
// local delete failed) was ours: it is sent again unless the server lets it
// be read back and holds exactly its bytes. A file that was never marked is
// always sent, whatever the server holds under its name.
Moved Client::sendAll(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                      const std::function<RemoteFile(const std::string&)>& remote) {
  Names names;
  // A folder that cannot be listed says so before its lock is taken.
  if (auto files = localFiles(localDir, pattern, [](auto&, auto&) {}); !files) return {names, files.error()};
  auto lock = sys::LockFile(files::Join(localDir, kSendLock), ctx);
  if (!lock) return {names, lock.error()};
  struct Work {
    std::string name, path;
    bool resumed;
  };
  std::vector<Work> work;
  for (const std::string& entry : folderEntries(localDir)) {
    auto r = parseReserved(kSendWord, entry);
    if (!r || !matches(pattern, r->name)) continue;
    // A send marks only what it sends; whatever else stands under such a
    // name is passed over as a match of its kind is, and the pass goes on.
    std::string path = files::Join(localDir, entry);
    auto st = sys::StatPath(path);
    if (st && st->kind == sys::FileKind::kFolder) continue;
    if (st && st->kind != sys::FileKind::kRegular) {
      skip(r->name, fmt::format("not a regular file ({}{})", st->link ? "symbolic link to a " : "",
                                sys::FileKindName(st->kind)));
      continue;
    }
    work.push_back({r->name, path, true});
  }
  auto files = localFiles(localDir, pattern, [this](auto& n, auto& w) { skip(n, w); });
  if (!files) return {names, files.error()};
  for (const std::string& name : *files) work.push_back({name, files::Join(localDir, name), false});

  for (Work& w : work) {
    if (ctx.stop_requested()) return {names, base::ErrContextCanceled()};
    const std::string own = files::Join(localDir, w.name);
    bool marked = w.resumed;
    if (!w.resumed && fitsReserved(w.name)) {
      std::string mark;
      for (int tries = 0; tries < 10 && !marked; ++tries) {
        mark = files::Join(localDir, reservedName(kSendWord, newToken(), w.name));
        auto renamed = sys::RenameNoReplace(w.path, mark, true);
        if (!renamed) {
          auto st = sys::StatPath(w.path);
          // Taken by another program since it was listed.
          if (st && st->kind == sys::FileKind::kMissing && !st->link) break;
          return {names, renamed.error()};
        }
        marked = *renamed;
      }
      if (!marked) continue;
      w.path = mark;
    }
    // A file whose mark would not fit the file system's bound on names is
    // sent under its own name (a kill between its upload and its delete
    // sends it once more).
    RemoteFile rf = remote(w.name);
    auto sent = sendFile(w.path, own, w.resumed, rf);
    if (!sent) {
      // It goes back to its own name, to be sent at the next pass, or to
      // the next free numbered one when a file took its name meanwhile: two
      // files are never sent under one name, the later over the earlier.
      if (marked) (void)publishAs(w.path, localDir, w.name);
      return {names, sent.error()};
    }
    if (*sent == Sent::kBefore) {
      if (OnSentBefore) OnSentBefore(w.name, rf.shown);
    } else {
      names.push_back(w.name);
    }
    // A file that took the name while this one was marked would be sent
    // under it over this one, which the partner may not have taken yet: it
    // gets the next free numbered name, as it would have had the name
    // stayed taken. Before the mark goes, so that a kill keeps that true.
    if (marked) {
      if (auto st = sys::StatPath(own); st && st->kind == sys::FileKind::kRegular) {
        (void)publishAs(own, localDir, w.name, 2);
      }
    }
    if (auto rm = sys::RemovePath(w.path)) return {names, rm};
  }
  return {names, {}};
}

// A received file is first written whole to the disk under a reserved name
// together with a note of what it is (server, folder, name, size, time and
// SHA-256); then the remote file is deleted, then the file is published and,
// once the delete succeeded, the note goes. A note that stays (the delete
// failed, or the runner was killed before it was seen to succeed) makes the
// next pass delete a remote file that matches it without publishing it
// again; any other remote file is received, also when its bytes equal a
// local file's.
Moved Client::receiveAll(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                         const std::string& remoteDir, const std::vector<Listed>& list, const RemoteFolder& remote) {
  Names names;
  auto lock = sys::LockFile(files::Join(localDir, kRecvLock), ctx);
  if (!lock) return {names, lock.error()};

  std::vector<Note> notes;
  if (auto err = finishReceived(localDir, OnSavedAs, &names, &notes)) return {names, err};
  auto ours = [&](const Note& n) { return n.peer == peer_ && n.dir == remoteDir; };
  auto dropNote = [&](const Note& n) {
    (void)sys::RemovePath(n.File(localDir));
    notes.erase(std::remove_if(notes.begin(), notes.end(), [&](const Note& x) { return x.token == n.token; }),
                notes.end());
  };

  // A note whose file the server no longer lists is of a file that is gone
  // there. (A listed size is not trusted for this: some servers list other
  // sizes than the bytes they send, and the note holds the bytes.)
  for (const Note& n : std::vector<Note>(notes)) {
    if (!ours(n)) continue;
    if (std::none_of(list.begin(), list.end(), [&](const Listed& e) { return e.name == n.name; })) dropNote(n);
  }

  for (const Listed& e : list) {
    if (!matches(pattern, e.name)) continue;
    if (ctx.stop_requested()) return {names, base::ErrContextCanceled()};
    if (!e.receive) continue;
    if (std::string why = unsafeName(e.name); !why.empty()) {
      skip(e.name, why);
      continue;
    }
    Incoming in;
    if (auto err = in.Open(localDir, e.name)) return {names, err};
    if (auto err = remote.download(e.name, [&](const char* p, size_t n) { return in.Write(p, n); })) {
      return {names, err};
    }
    // The bytes received must be the size that the listing or the server
    // gives: a data connection closed early with a good completion reply
    // brings a cut file. A listing that was wrong is put right by the
    // server's own answer.
    if (!e.size || *e.size != in.bytes()) {
      std::optional<uint64_t> told = remote.size(e.name);
      if (!told && e.size) told = e.size;
      if (told && *told != in.bytes()) {
        return {names, base::Errorf("receive %s: %d bytes arrived of the %d that the server gives as its size; the "
                                    "transfer was cut short, nothing is published and the remote file stays",
                                    remote.shown(e.name), in.bytes(), *told)};
      }
    }
    std::string digest = in.Digest();
    const Note* before = nullptr;
    for (const Note& n : notes) {
      if (ours(n) && n.name == e.name && n.size == in.bytes() && n.sha256 == digest &&
          (n.mtime == 0 || e.mtime == 0 || n.mtime == e.mtime)) {
        before = &n;
      }
    }
    if (before) {
      // Received before, and its delete did not happen then.
      Note n = *before;
      if (auto err = remote.remove(e.name)) return {names, err};
      if (OnReceivedBefore) OnReceivedBefore(e.name, n.path.empty() ? remote.shown(e.name) : n.path);
      dropNote(n);
      continue;
    }
    // Another file of that name than the one noted: the note is spent.
    std::vector<Note> spent;
    for (const Note& n : notes) {
      if (ours(n) && n.name == e.name) spent.push_back(n);
    }
    if (!fitsReserved(e.name)) {
      // No record fits the file system's bound on names: published first,
      // then deleted remotely (a failed delete receives it once more).
      auto got = in.Publish(localDir, e.name);
      if (!got) return {names, got.error()};
      if (files::Base(*got) != e.name && OnSavedAs) OnSavedAs(e.name, *got);
      names.push_back(e.name);
      for (const Note& n : spent) dropNote(n);
      if (auto err = remote.remove(e.name)) return {names, err};
      continue;
    }
    Note note{newToken(), peer_, remoteDir, e.name, in.bytes(), e.mtime, digest, ""};
    std::string landing = files::Join(localDir, reservedName(kRecvWord, note.token, e.name));
    if (auto err = in.Land(landing)) return {names, err};
    if (auto err = writeNote(localDir, note)) {
      (void)sys::RemovePath(landing);
      (void)sys::RemovePath(note.File(localDir));
      return {names, err};
    }
    base::Error deleted = remote.remove(e.name);
    auto got = publishAs(landing, localDir, e.name);
    if (!got) return {names, got.error()};
    if (files::Base(*got) != e.name && OnSavedAs) OnSavedAs(e.name, *got);
    names.push_back(e.name);
    for (const Note& n : spent) dropNote(n);
    if (deleted) {
      note.path = *got;
      (void)writeNote(localDir, note);
      return {names, deleted};
    }
    (void)sys::RemovePath(note.File(localDir));
  }
  return {names, {}};
}

// --- FTP ---------------------------------------------------------------------

Moved Client::sendDirFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                         const std::string& remoteDir) {
  if (!remoteDir.empty() && remoteDir != ".") {
    if (auto err = ftpclient_->ChangeDir(remoteDir)) return {{}, err};
  }
  std::unique_ptr<char[]> buf;
  return sendAll(ctx, localDir, pattern, [&](const std::string& name) {
    RemoteFile rf;
    rf.shown = remoteDir.empty() || remoteDir == "." ? name : remotePath(remoteDir, name);
    rf.size = [this, name]() -> std::optional<uint64_t> {
      // No such file, or a server without SIZE: unknown.
      auto size = ftpclient_->FileSize(name);
      if (!size || *size < 0) return std::nullopt;
      return static_cast<uint64_t>(*size);
    };
    rf.read_back = [this, name, &buf](const Sink& sink) -> base::Error {
      auto r = ftpclient_->Retr(name);
      if (!r) return r.error();
      if (!buf) buf.reset(new char[kChunk]);
      base::Error err;
      for (;;) {
        auto n = (*r)->Read(buf.get(), kChunk);
        if (!n) {
          err = n.error();
          break;
        }
        if (*n == 0 || (err = sink(buf.get(), *n))) break;
      }
      // Its completion reply keeps the connection in step, also after a
      // read-back that stopped early.
      base::Error done = (*r)->Close();
      return err ? err : done;
    };
    rf.send = [this, name](const Reader& read) {
      struct FileSource : ftp::Source {
        const Reader& read;
        explicit FileSource(const Reader& r) : read(r) {}
        base::Result<size_t> Read(char* buf, size_t n) override { return read(buf, n); }
      } src(read);
      return ftpclient_->Stor(name, src);
    };
    return rf;
  });
}

namespace {
int64_t unixSeconds(base::TimePoint t) {
  if (t == ftp::kZeroTime) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}
}  // namespace

Moved Client::receiveDirFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                            const std::string& remoteDir) {
  if (!remoteDir.empty() && remoteDir != ".") {
    if (auto err = ftpclient_->ChangeDir(remoteDir)) return {{}, err};
  }
  auto entries = ftpclient_->List(".");
  if (!entries) return {{}, entries.error()};
  std::vector<Listed> list;
  for (const ftp::Entry& e : *entries) {
    Listed l{e.Name, e.Type == ftp::EntryTypeFile, e.Type == ftp::EntryTypeFile, std::nullopt, unixSeconds(e.Time)};
    if (e.HasSize && e.Type == ftp::EntryTypeFile) l.size = e.Size;
    list.push_back(std::move(l));
  }
  std::unique_ptr<char[]> buf(new char[kChunk]);
  RemoteFolder rf;
  rf.shown = [&](const std::string& name) {
    return remoteDir.empty() || remoteDir == "." ? name : remotePath(remoteDir, name);
  };
  rf.download = [&](const std::string& name, const Sink& sink) -> base::Error {
    auto r = ftpclient_->Retr(name);
    if (!r) return r.error();
    base::Error copy;
    for (;;) {
      auto n = (*r)->Read(buf.get(), kChunk);
      if (!n) {
        copy = n.error();
        break;
      }
      if (*n == 0) break;
      if ((copy = sink(buf.get(), *n))) break;
    }
    // The completion reply says whether the server sent the whole file.
    base::Error done = (*r)->Close();
    return copy ? copy : done;
  };
  rf.size = [&](const std::string& name) -> std::optional<uint64_t> {
    auto size = ftpclient_->FileSize(name);
    if (!size || *size < 0) return std::nullopt;
    return static_cast<uint64_t>(*size);
  };
  rf.remove = [&](const std::string& name) { return ftpclient_->Delete(name); };
  return receiveAll(ctx, localDir, pattern, remoteDir, list, rf);
}

// --- SFTP --------------------------------------------------------------------

Moved Client::sendDirSFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                          const std::string& remoteDir) {
  return sendAll(ctx, localDir, pattern, [&](const std::string& name) {
    RemoteFile rf;
    std::string remote = remotePath(remoteDir, name);
    rf.shown = remote;
    rf.size = [this, remote]() -> std::optional<uint64_t> {
      auto size = sclient_->Size(remote);
      return size ? *size : std::nullopt;
    };
    rf.read_back = [this, remote](const Sink& sink) { return sclient_->Download(remote, sink); };
    rf.send = [this, remote](const Reader& read) { return sclient_->Upload(remote, read); };
    return rf;
  });
}

Moved Client::receiveDirSFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                             const std::string& remoteDir) {
  auto entries = sclient_->ReadDir(remoteDir);
  if (!entries) return {{}, entries.error()};
  std::vector<Listed> list;
  for (const sftp::DirEntry& e : *entries) {
    bool file = !e.folder;
    // A link is received as the file it leads to; one that leads to no
    // regular file (a folder, or nothing) is passed over as a folder is.
    if (file && e.link && matches(pattern, e.name) && unsafeName(e.name).empty()) {
      auto size = sclient_->Size(remotePath(remoteDir, e.name));
      if (size && !*size) file = false;
    }
    list.push_back(Listed{e.name, file, file, std::nullopt, 0});
  }
  RemoteFolder rf;
  rf.shown = [&](const std::string& name) { return remotePath(remoteDir, name); };
  rf.download = [&](const std::string& name, const Sink& sink) {
    return sclient_->Download(remotePath(remoteDir, name), sink);
  };
  rf.size = [&](const std::string& name) -> std::optional<uint64_t> {
    auto size = sclient_->Size(remotePath(remoteDir, name));
    return size ? *size : std::nullopt;
  };
  rf.remove = [&](const std::string& name) { return sclient_->Remove(remotePath(remoteDir, name)); };
  return receiveAll(ctx, localDir, pattern, remoteDir, list, rf);
}

}  // namespace ftpmove
