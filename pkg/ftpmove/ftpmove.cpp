#include "pkg/ftpmove/ftpmove.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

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

// Sends one local file with `send` (given a reader of its bytes) and checks
// that it stayed what it was: the same file under its name, of the same size
// and modification time. A file that changed is kept, to be sent again.
base::Error sendFile(const std::string& path, const std::function<base::Error(const Reader&)>& send) {
  auto src = sys::SourceFile::Open(path);
  if (!src) return src.error();
  auto before = (*src)->Info();
  if (!before) return before.error();
  uint64_t offset = 0;
  Reader read = [&](char* p, size_t n) -> base::Result<size_t> {
    auto got = (*src)->ReadAt(offset, p, n);
    if (got) offset += *got;
    return got;
  };
  if (auto err = send(read)) return err;
  auto after = (*src)->Info();
  if (!after) return after.error();
  auto named = sys::StatPath(path);
  if (!after->Unchanged(*before) || !named || !named->SameFile(*before)) {
    return base::Wrapf(files::ErrSourceChanged(), "send %s: the file changed while it was sent; it is kept", path);
  }
  return {};
}


}  // namespace

// The receiving side of one file: published in the local folder only once
// it is whole, and on the disk before the remote file is deleted.
class Landing {
 public:
  base::Error Open(const std::string& folder, const std::string& name) {
    return w_.Open(folder, name, files::PublishOptions{.sync = true});
  }
  base::Error Write(const char* p, size_t n) { return w_.Write(std::string_view(p, n)); }
  // The path the file got.
  base::Result<std::string> Commit() { return w_.Commit(); }

 private:
  files::PublishWriter w_;
};

std::string unsafeName(const std::string& name) {
  if (name.empty()) return "empty name";
  if (name == "." || name == "..") return "not a file name";
  if (name.find('\0') != std::string::npos) return "name holds a NUL";
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    return "name holds a path separator";
  }
  if (files::kNativeStyle != files::Style::kWindows) return "";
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
  auto path = land.Commit();
  if (!path) return path.error();
  if (files::Base(*path) != name && OnSavedAs) OnSavedAs(name, *path);
  return {};
}

base::Result<std::unique_ptr<Client>> ConnectFTP(const std::string& addr, const std::string& user,
                                                 const std::string& password, bool ssl) {
  auto conn = ftp::DialTimeout(addr, kConnectTimeout, ssl);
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
                                                  const std::string& password, const std::string& knownHosts) {
  auto s = sftp::Client::Connect(addr, user, password, knownHosts);
  if (!s) return base::Fail(s.error());
  std::unique_ptr<Client> c(new Client());
  c->sftp_ = true;
  c->sclient_ = std::move(*s);
  return c;
}

Moved Client::SendDir(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                      const std::string& remoteDir) {
  return sftp_ ? sendDirSFTP(ctx, localDir, pattern, remoteDir) : sendDirFTP(ctx, localDir, pattern, remoteDir);
}

Moved Client::ReceiveDir(std::stop_token ctx, const std::string& localDir, const std::string& pattern,
                         const std::string& remoteDir) {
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
  for (const std::string& name : *files) {
    if (ctx.stop_requested()) return {names, base::ErrContextCanceled()};
    std::string path = files::Join(localDir, name);
    base::Error err = sendFile(path, [&](const Reader& read) {
      struct FileSource : ftp::Source {
        const Reader& read;
        explicit FileSource(const Reader& r) : read(r) {}
        base::Result<size_t> Read(char* buf, size_t n) override { return read(buf, n); }
      } src(read);
      return ftpclient_->Stor(name, src);
    });
    if (err) return {names, err};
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
    base::Error err = sendFile(path, [&](const Reader& read) { return sclient_->Upload(remote, read); });
    if (err) return {names, err};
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
