#include "pkg/ftpmove/ftpmove.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "lib/base/utf.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/match.hpp"
#include "lib/files/publish.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/copy.hpp"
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

// How a local file got to the server.
enum class Sent { kNow, kBefore };

// Sends one local file and checks that it stayed what it was: the same file
// under its name, of the same size and modification time. A file that
// changed is kept, to be sent again.
//
// First the server is asked for a file of that name (`remote_size`): a send
// whose local delete did not happen (the runner was stopped between the two)
// left it there whole, and a partner must not get it twice. Of the same size
// it is taken as sent before, unless the server lets it be read back
// (`read_back`) and its bytes differ: then it is another file of that name,
// and this one is sent.
base::Result<Sent> sendFile(const std::string& path, const std::function<std::optional<uint64_t>()>& remote_size,
                            const std::function<base::Error(const Sink&)>& read_back,
                            const std::function<base::Error(const Reader&)>& send) {
  auto src = sys::SourceFile::Open(path);
  if (!src) return base::Fail(src.error());
  auto before = (*src)->Info();
  if (!before) return base::Fail(before.error());
  Sent how = Sent::kNow;
  if (std::optional<uint64_t> there = remote_size(); there && *there == before->size) {
    SameAs same(**src);
    base::Error read = read_back([&](const char* p, size_t n) {
      return same.Take(p, n) ? base::Error() : errDiffers();
    });
    // A read-back that the server refuses leaves the size to decide.
    if (!base::Is(read, errDiffers()) && (read || same.Whole())) how = Sent::kBefore;
  }
  if (how == Sent::kNow) {
    uint64_t offset = 0;
    Reader reader = [&](char* p, size_t n) -> base::Result<size_t> {
      auto got = (*src)->ReadAt(offset, p, n);
      if (got) offset += *got;
      return got;
    };
    if (auto err = send(reader)) return base::Fail(err);
  }
  auto after = (*src)->Info();
  if (!after) return base::Fail(after.error());
  auto named = sys::StatPath(path);
  if (!after->Unchanged(*before) || !named || !named->SameFile(*before)) {
    return base::Fail(
        base::Wrapf(files::ErrSourceChanged(), "send %s: the file changed while it was sent; it is kept", path));
  }
  return how;
}


}  // namespace

// The receiving side of one file: published in the local folder only once
// it is whole, and on the disk before the remote file is deleted.
//
// While it is written it is compared with the files that stand under its
// name and its numbered names ("a_2.edi", ... up to the first free one, where
// it would go): a file that was received before and whose remote delete
// failed (the server died in between) comes again, and when its bytes stand
// here already it is not published a second time, as a copy is not.
class Landing {
 public:
  base::Error Open(const std::string& folder, const std::string& name) {
    for (int n = 1; n <= kMaxTwins; ++n) {
      std::string path = files::Join(folder, files::NumberedName(name, n));
      auto st = sys::StatPath(path);
      if (!st || st->kind == sys::FileKind::kMissing) break;
      if (st->kind != sys::FileKind::kRegular) continue;
      if (auto f = sys::SourceFile::Open(path)) {
        twins_.push_back({std::move(*f), nullptr});
        twins_.back().same = std::make_unique<SameAs>(*twins_.back().file);
      }
    }
    return w_.Open(folder, name, files::PublishOptions{.sync = true});
  }
  base::Error Write(const char* p, size_t n) {
    for (Twin& t : twins_) t.same->Take(p, n);
    return w_.Write(std::string_view(p, n));
  }
  // The file that holds exactly the bytes written, if one stands here; the
  // file written is dropped then.
  std::optional<std::string> Received() {
    for (Twin& t : twins_) {
      if (t.same->Whole()) {
        w_.Abandon();
        return t.file->path();
      }
    }
    return std::nullopt;
  }
  // The path the file got.
  base::Result<std::string> Commit() { return w_.Commit(); }

 private:
  // How many taken names are compared; a folder that holds more of one name
  // is not looked at further.
  static constexpr int kMaxTwins = 64;
  struct Twin {
    std::unique_ptr<sys::SourceFile> file;
    std::unique_ptr<SameAs> same;
  };
  std::vector<Twin> twins_;
  files::PublishWriter w_;
};

std::string unsafeName(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "not a file name";
  if (name.find('\0') != std::string::npos) return "name holds a NUL";
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return "name holds a path separator";
  }
  // A command line cannot carry it, and a job log row would break at it.
  if (name.find_first_of("\r\n") != std::string::npos) return "name holds a line break";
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
  if (OnSkip) OnSkip(name, why);
}

base::Error Client::publish(Landing& land, const std::string& name) {
  if (auto there = land.Received()) {
    if (OnReceivedBefore) OnReceivedBefore(name, *there);
    return {};
  }
  auto path = land.Commit();
  if (!path) return path.error();
  if (files::Base(*path) != name && OnSavedAs) OnSavedAs(name, *path);
  return {};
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

// --- FTP ---------------------------------------------------------------------

Moved Client::sendDirFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                         const std::string& remoteDir) {
  Names names;
  if (!remoteDir.empty() && remoteDir != ".") {
    if (auto err = ftpclient_->ChangeDir(remoteDir)) return {names, err};
  }
  auto files = localFiles(localDir, pattern, [this](auto& n, auto& w) { skip(n, w); });
  if (!files) return {names, files.error()};
  std::unique_ptr<char[]> buf;
  for (const std::string& name : *files) {
    if (ctx.stop_requested()) return {names, base::ErrContextCanceled()};
    std::string path = files::Join(localDir, name);
    auto remote_size = [&]() -> std::optional<uint64_t> {
      // No such file, or a server without SIZE: the file is sent.
      auto size = ftpclient_->FileSize(name);
      if (!size || *size < 0) return std::nullopt;
      return static_cast<uint64_t>(*size);
    };
    auto read_back = [&](const Sink& sink) -> base::Error {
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
    auto sent = sendFile(path, remote_size, read_back, [&](const Reader& read) {
      struct FileSource : ftp::Source {
        const Reader& read;
        explicit FileSource(const Reader& r) : read(r) {}
        base::Result<size_t> Read(char* buf, size_t n) override { return read(buf, n); }
      } src(read);
      return ftpclient_->Stor(name, src);
    });
    if (!sent) return {names, sent.error()};
    if (*sent == Sent::kBefore && OnSentBefore) {
      OnSentBefore(name, remoteDir.empty() || remoteDir == "." ? name : remoteDir + "/" + name);
    }
    names.push_back(name);
    if (auto rm = sys::RemovePath(path)) return {names, rm};
  }
  return {names, {}};
}

Moved Client::receiveDirFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                            const std::string& remoteDir) {
  Names names;
  if (!remoteDir.empty() && remoteDir != ".") {
    if (auto err = ftpclient_->ChangeDir(remoteDir)) return {names, err};
  }
  auto list = ftpclient_->List(".");
  if (!list) return {names, list.error()};
  std::unique_ptr<char[]> buf(new char[kChunk]);
  for (const ftp::Entry& e : *list) {
    if (!matches(pattern, e.Name)) continue;
    if (ctx.stop_requested()) return {names, base::ErrContextCanceled()};
    // Folders and links are not received.
    if (e.Type != ftp::EntryTypeFile) continue;
    if (std::string why = unsafeName(e.Name); !why.empty()) {
      skip(e.Name, why);
      continue;
    }
    auto r = ftpclient_->Retr(e.Name);
    if (!r) return {names, r.error()};
    Landing land;
    if (auto err = land.Open(localDir, e.Name)) {
      (void)(*r)->Close();
      return {names, err};
    }
    base::Error copy;
    for (;;) {
      auto n = (*r)->Read(buf.get(), kChunk);
      if (!n) {
        copy = n.error();
        break;
      }
      if (*n == 0) break;
      if ((copy = land.Write(buf.get(), *n))) break;
    }
    // The completion reply says whether the server sent the whole file.
    base::Error done = (*r)->Close();
    if (copy) return {names, copy};
    if (done) return {names, done};
    if (auto err = publish(land, e.Name)) return {names, err};
    names.push_back(e.Name);
    if (auto err = ftpclient_->Delete(e.Name)) return {names, err};
  }
  return {names, {}};
}

// --- SFTP --------------------------------------------------------------------

Moved Client::sendDirSFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                          const std::string& remoteDir) {
  Names names;
  auto files = localFiles(localDir, pattern, [this](auto& n, auto& w) { skip(n, w); });
  if (!files) return {names, files.error()};
  for (const std::string& name : *files) {
    if (ctx.stop_requested()) return {names, base::ErrContextCanceled()};
    std::string path = files::Join(localDir, name);
    std::string remote = remoteDir + "/" + name;
    auto remote_size = [&]() -> std::optional<uint64_t> {
      auto size = sclient_->Size(remote);
      return size ? *size : std::nullopt;
    };
    auto read_back = [&](const Sink& sink) { return sclient_->Download(remote, sink); };
    auto sent = sendFile(path, remote_size, read_back, [&](const Reader& read) { return sclient_->Upload(remote, read); });
    if (!sent) return {names, sent.error()};
    if (*sent == Sent::kBefore && OnSentBefore) OnSentBefore(name, remote);
    names.push_back(name);
    if (auto rm = sys::RemovePath(path)) return {names, rm};
  }
  return {names, {}};
}

Moved Client::receiveDirSFTP(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                             const std::string& remoteDir) {
  Names names;
  auto list = sclient_->ReadDir(remoteDir);
  if (!list) return {names, list.error()};
  for (const sftp::DirEntry& e : *list) {
    if (!matches(pattern, e.name)) continue;
    if (ctx.stop_requested()) return {names, base::ErrContextCanceled()};
    if (e.folder) continue;
    if (std::string why = unsafeName(e.name); !why.empty()) {
      skip(e.name, why);
      continue;
    }
    Landing land;
    if (auto err = land.Open(localDir, e.name)) return {names, err};
    std::string remote = remoteDir + "/" + e.name;
    if (auto err = sclient_->Download(remote, [&](const char* p, size_t n) { return land.Write(p, n); })) {
      return {names, err};
    }
    if (auto err = publish(land, e.name)) return {names, err};
    names.push_back(e.name);
    if (auto err = sclient_->Remove(remote)) return {names, err};
  }
  return {names, {}};
}

}  // namespace ftpmove
