// AES-256-GCM under the machine key file. A protected value is
//   "VNP1" | 12-byte nonce | ciphertext | 16-byte tag
// with the four magic bytes also bound in as associated data, so a value
// from another key, a changed key or a changed byte all fail the tag check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "lib/sys/oserror.hpp"
#include "lib/sys/protect.hpp"
#include "lib/sys/random.hpp"

namespace sys {

namespace {

constexpr std::string_view kMagic = "VNP1";
constexpr size_t kKeySize = 32, kNonceSize = 12, kTagSize = 16;
constexpr const char* kDefaultKeyPath = "/var/lib/vnserver/machine.key";

struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// The working folder when the process started: a relative key path means a
// file there, whatever folder a task has moved the process to since.
const std::string& StartFolder() {
  static const std::string* folder = [] {
    char buf[4096];
    return new std::string(::getcwd(buf, sizeof buf) ? buf : "");
  }();
  return *folder;
}
// Read before main, while the working folder is still the one the program
// was started in.
[[maybe_unused]] const std::string& g_start_folder = StartFolder();

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Whoever else can read the key can read every secret of the machine's job
// files, and whoever else can write it or its folder can put a key of their
// choosing in its place: such a key is refused rather than used.
base::Error CheckPrivate(const struct stat& st, const char* what, const std::string& path) {
  if (st.st_uid != ::geteuid()) {
    return base::Errorf("%s %s is refused: it belongs to another user (uid %d), not to this process's user (uid %d)",
                        what, path, static_cast<int>(st.st_uid), static_cast<int>(::geteuid()));
  }
  if ((st.st_mode & 066) != 0) {
    return base::Errorf("%s %s is refused: others can read or write it (mode %04o); only its owner may",
                        what, path, static_cast<unsigned>(st.st_mode & 07777));
  }
  return {};
}

// The key's folder, when it exists, must be its user's alone.
base::Error CheckFolder(const std::string& path) {
  std::string dir = FolderOf(path);
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};  // made owner-only with the key
    int e = errno;
    return base::Errorf("machine key folder %s: %s", dir, OsErrorText(e));
  }
  return CheckPrivate(st, "machine key folder", dir);
}

// Reads the key; `missing` is set when the file does not exist.
base::Result<std::string> ReadKey(const std::string& path, bool* missing) {
  *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    *missing = e == ENOENT;
    return base::Fail(base::Wrapf(OsPathError("open", path, e), "machine key %s: %s", path, OsErrorText(e)));
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::Fail(base::Errorf("machine key %s: %s", path, OsErrorText(e)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return base::Fail(base::Errorf("machine key %s is refused: it is not a regular file", path));
  }
  if (base::Error err = CheckPrivate(st, "machine key", path)) {
    ::close(fd);
    return base::Fail(err);
  }
  std::string key(kKeySize + 1, '\0');
  size_t got = 0;
  while (got < key.size()) {
    ssize_t n = ::read(fd, key.data() + got, key.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return base::Fail(base::Errorf("machine key %s: %s", path, OsErrorText(e)));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got != kKeySize) {
    return base::Fail(base::Errorf("machine key %s is damaged: it must hold %d bytes", path, static_cast<int>(kKeySize)));
  }
  key.resize(kKeySize);
  return key;
}

base::Error MakeFolders(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) return {};
  auto slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (auto err = MakeFolders(dir.substr(0, slash))) return err;
  }
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return OsPathError("mkdir", dir, errno);
  return {};
}

// Makes the key file from fresh random bytes. The key is written to a
// temporary file and linked into place, so a process that races this one
// either finds no key or a whole one, and the first link wins.
base::Error CreateKey(const std::string& path) {
  std::string dir = FolderOf(path);
  if (auto err = MakeFolders(dir)) return base::Wrapf(err, "machine key %s: %s", path, err.message());
  if (auto err = CheckFolder(path)) return err;
  std::string tmp = dir + "/.machine-key-XXXXXX";
  int fd = ::mkstemp(tmp.data());  // 0600
  if (fd < 0) {
    int e = errno;
    return base::Errorf("machine key %s: cannot create it in %s: %s", path, dir, OsErrorText(e));
  }
  unsigned char key[kKeySize];
  base::Error err = RandomFill(key, sizeof key);
  if (!err) {
    size_t done = 0;
    while (done < sizeof key) {
      ssize_t n = ::write(fd, key + done, sizeof key - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        err = OsPathError("write", tmp, n < 0 ? errno : EIO);
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  if (!err && ::fsync(fd) != 0) err = OsPathError("fsync", tmp, errno);
  ::close(fd);
  if (!err && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) err = OsPathError("link", path, errno);
  ::unlink(tmp.c_str());
  if (!err) {
    // The key's name is in the folder only once the folder itself reaches
    // the disk: without this a power loss could take the key away after
    // values protected with it were saved.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0) {
      err = OsPathError("open", dir, errno);
    } else {
      if (::fsync(dfd) != 0) err = OsPathError("fsync", dir, errno);
      ::close(dfd);
    }
  }
  OPENSSL_cleanse(key, sizeof key);
  if (err) return base::Wrapf(err, "machine key %s: %s", path, err.message());
  return {};
}

base::Result<std::string> LoadKey(bool create) {
  std::string path = MachineKeyPath();
  if (base::Error err = CheckFolder(path)) return base::Fail(err);
  bool missing = false;
  auto key = ReadKey(path, &missing);
  if (key || !missing) return key;
  if (!create) {
    return base::Fail(base::Errorf(
        "machine key %s is missing: values protected on this machine can no longer be read", path));
  }
  if (auto err = CreateKey(path)) return base::Fail(err);
  return ReadKey(path, &missing);
}

}  // namespace

std::string MachineKeyPath() {
  const char* p = std::getenv("VNSERVER_MACHINE_KEY");
  std::string path = p && *p ? std::string(p) : std::string(kDefaultKeyPath);
  if (path[0] != '/' && !StartFolder().empty()) path = StartFolder() + "/" + path;
  return path;
}

base::Result<std::string> Protect(std::string_view plain) {
  auto key = LoadKey(true);
  if (!key) return base::Fail(key.error());
  std::string out(kMagic);
  out.resize(kMagic.size() + kNonceSize + plain.size() + kTagSize);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kMagic.size());
  if (auto err = RandomFill(nonce, kNonceSize)) return base::Fail(err);
  auto* ct = nonce + kNonceSize;
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                      reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                              static_cast<int>(kMagic.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), ct, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), ct + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), ct + plain.size()) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return base::Fail(base::Error("data protection: encryption failed"));
  return out;
}

base::Result<std::string> Unprotect(std::string_view blob) {
  if (blob.size() < kMagic.size() + kNonceSize + kTagSize || blob.substr(0, kMagic.size()) != kMagic) {
    return base::Fail(base::Error("protected value is damaged or was not protected on this kind of system"));
  }
  auto key = LoadKey(false);
  if (!key) return base::Fail(key.error());
  const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kMagic.size());
  const auto* ct = nonce + kNonceSize;
  size_t ct_size = blob.size() - kMagic.size() - kNonceSize - kTagSize;
  std::string tag(blob.substr(blob.size() - kTagSize));
  std::string plain(ct_size, '\0');
  Ctx ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr,
                                      reinterpret_cast<const unsigned char*>(key->data()), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kMagic.data()),
                              static_cast<int>(kMagic.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, ct,
                              static_cast<int>(ct_size)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return base::Fail(base::Errorf(
        "protected value cannot be read with the machine key %s: it was protected on another machine or under "
        "another key, or it is damaged",
        MachineKeyPath()));
  }
  return plain;
}

}  // namespace sys
