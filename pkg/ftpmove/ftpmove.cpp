#include "pkg/ftpmove/ftpmove.hpp"

#include <array>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "lib/base/log.hpp"
#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"
#include "lib/files/match.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/remove.hpp"
#include "pkg/ftpmove/publish_shim.hpp"
#include "pkg/ftpmove/sftp.hpp"

namespace ftpmove {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 10s;
// One read of a local file being sent.
constexpr size_t kChunk = 256 * 1024;

base::Error fileError(std::string_view op, std::string_view path, int err) {
  return base::Errorf("%s %s: %s", op, path, std::error_code(err, std::generic_category()).message());
}

// What a local file looked like before it was sent; a file that looks
// otherwise afterwards changed while it was sent.
struct Stamp {
  uintmax_t size = 0;
  std::filesystem::file_time_type mtime;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stampOf(const std::string& path) {
  std::error_code ec;
  auto p = files::Path(path);
  Stamp s;
  s.size = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  s.mtime = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return s;
}

// The local files to send, in name order: every match that is a regular
// file (one whose status cannot be read counts as one, and fails when it is
// opened). Folders are passed over; other kinds with a word to `skip`.
base::Result<std::vector<std::string>> localFiles(const std::string& localDir, const std::string& pattern,
                                                  const std::function<void(const std::string&, const std::string&)>& skip) {
  auto names = files::Glob(localDir, pattern);
  if (!names) return base::Fail(names.error());
  std::vector<std::string> out;
  for (const std::string& name : *names) {
    std::error_code ec;
    auto st = std::filesystem::status(files::Path(files::Join(localDir, name)), ec);
    if (!ec && st.type() == std::filesystem::file_type::directory) continue;
    if (!ec && st.type() != std::filesystem::file_type::regular) {
      skip(name, "not a regular file");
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

// Sends one local file with `send` and checks that it stayed as it was.
base::Error sendFile(const std::string& path, const std::function<base::Error(std::ifstream&)>& send) {
  std::optional<Stamp> before = stampOf(path);
  std::ifstream in(files::Path(path), std::ios::binary);
  if (!in) return fileError("open", path, errno);
  if (auto err = send(in)) return err;
  in.close();
  std::optional<Stamp> after = stampOf(path);
  if (!before || !after || !(*before == *after)) {
    return base::Wrapf(files::ErrSourceChanged(), "%s changed while it was sent: it is kept to be sent again", path);
  }
  return {};
}

// The receiving side of one file: published in the local folder only once
// it is whole.
class Landing {
 public:
  base::Error Open(const std::string& folder, const std::string& name) {
    name_ = name;
    return w_.Open(folder, name);
  }
  base::Error Write(const char* p, size_t n) { return w_.Write(std::string_view(p, n)); }
  // Publishes the file; says so in the log when its name was taken.
  base::Error Commit() {
    auto path = w_.Commit();
    if (!path) return path.error();
    if (files::Base(*path) != name_) {
      base::Logf("ftp: received %s is %s: a file of that name is still waiting", name_, *path);
    }
    return {};
  }

 private:
  std::string name_;
  files::PublishWriter w_;
};

}  // namespace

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
    base::Error err = sendFile(path, [&](std::ifstream& in) {
      struct FileSource : ftp::Source {
        std::ifstream& in;
        const std::string& path;
        FileSource(std::ifstream& i, const std::string& p) : in(i), path(p) {}
        base::Result<size_t> Read(char* buf, size_t n) override {
          in.read(buf, static_cast<std::streamsize>(n));
          if (in.bad()) return base::Fail(fileError("read", path, errno));
          return static_cast<size_t>(in.gcount());
        }
      } src(in, path);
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
    if (auto err = land.Commit()) return {names, err};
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
    base::Error err = sendFile(path, [&](std::ifstream& in) {
      return sclient_->Upload(remote, [&](char* p, size_t n) -> base::Result<size_t> {
        in.read(p, static_cast<std::streamsize>(n));
        if (in.bad()) return base::Fail(fileError("read", path, errno));
        return static_cast<size_t>(in.gcount());
      });
    });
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
    if (auto err = land.Commit()) return {names, err};
    names.push_back(e.name);
    if (auto err = sclient_->Remove(remote)) return {names, err};
  }
  return {names, {}};
}

}  // namespace ftpmove
