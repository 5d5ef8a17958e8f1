#include "lib/files/publish.hpp"

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/base/wait.hpp"
#include "lib/files/path.hpp"
#include "lib/sys/copy.hpp"
#include "lib/sys/publish.hpp"
#include "lib/sys/random.hpp"
#include "lib/sys/remove.hpp"

namespace files {

namespace {

constexpr std::string_view kTempPrefix = ".vnpub-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::size_t kBuffer = std::size_t{64} << 10;
constexpr int kTempTries = 100;

}  // namespace

std::string PublishTempName() {
  auto salt = sys::RandomBytes(8);
  std::string name(kTempPrefix);
  for (unsigned char c : salt.value_or(std::string(8, '\0'))) {
    name += "0123456789abcdef"[c >> 4];
    name += "0123456789abcdef"[c & 15];
  }
  name += kTempSuffix;
  return name;
}

namespace {

base::Error CheckName(std::string_view folder, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return base::Errorf("publish %s: not a file name", Join(folder, name));
  for (char c : name) {
    if (IsSeparator(c)) return base::Errorf("publish %s: a file name holds no folder", Join(folder, name));
  }
  if (IsPublishTemp(name)) return base::Errorf("publish %s: a reserved name", Join(folder, name));
  return {};
}

base::Error SameFileError(const std::string& src, const std::string& dst) {
  return base::Wrapf(sys::ErrSameFile, "copy %s to %s: source and destination are the same file", src, dst);
}

base::Result<std::unique_ptr<sys::PendingFile>> NewPending(std::string_view folder, std::string_view name,
                                                            unsigned mode) {
  std::string label = Join(folder, name);
  for (int i = 0;; ++i) {
    auto f = sys::PendingFile::Create(std::string(folder), &PublishTempName, mode, label);
    if (f || !base::Is(f.error(), sys::ErrTempTaken) || i >= kTempTries) return f;
  }
}

// Names the finished file `name`, else the first free NumberedName. `same`,
// when set, is asked about every taken name: true means that file already is
// this one (the pending file is dropped and that path returned).
base::Result<Published> Name(sys::PendingFile& file, std::string_view folder, std::string_view name, bool sync,
                             const std::function<base::Result<bool>(const std::string&)>& same) {
  for (int n = 1; n <= kMaxNumberedNames; ++n) {
    std::string path = Join(folder, NumberedName(name, n));
    auto linked = file.LinkAs(path, sync);
    if (!linked) {
      file.Discard();
      return base::Fail(linked.error());
    }
    if (*linked) return Published{path, false};
    if (same) {
      auto is = same(path);
      if (!is) {
        file.Discard();
        return base::Fail(is.error());
      }
      if (*is) {
        file.Discard();
        return Published{path, true};
      }
    }
  }
  file.Discard();
  return base::Fail(base::Errorf("create %s: no free name up to %s", Join(folder, name),
                                 NumberedName(name, kMaxNumberedNames)));
}

// Whether the file at `path` holds exactly the bytes of `src` (of `size`).
base::Result<bool> SameBytes(const std::string& path, sys::SourceFile& src, uint64_t size) {
  auto other = sys::SourceFile::Open(path);
  if (!other) return false;  // a folder or something else: not the copy
  auto info = (*other)->Info();
  if (!info || info->size != size) return false;
  std::vector<char> a(kBuffer), b(kBuffer);
  for (uint64_t off = 0; off < size;) {
    auto n = src.ReadAt(off, a.data(), a.size());
    if (!n) return base::Fail(n.error());
    if (*n == 0) return false;
    for (std::size_t got = 0; got < *n;) {
      auto m = (*other)->ReadAt(off + got, b.data() + got, *n - got);
      if (!m || *m == 0) return false;
      got += *m;
    }
    if (std::memcmp(a.data(), b.data(), *n) != 0) return false;
    off += *n;
  }
  return true;
}

struct CopiedHook {
  std::mutex mu;
  std::atomic<bool> set{false};
  std::function<void(const std::string&)> hook;
};

CopiedHook& Copied() {
  static auto* h = new CopiedHook();
  return *h;
}

void AfterCopy(const std::string& src) {
  CopiedHook& h = Copied();
  if (!h.set.load(std::memory_order_relaxed)) return;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard g(h.mu);
    hook = h.hook;
  }
  if (hook) hook(src);
}

struct CopyJob {
  const char* verb = "copy";
  bool sync = false;
  std::stop_token stop;
  bool if_identical = false;
};

// The copy of an open source.
base::Result<Published> CopyOpen(sys::SourceFile& src, const sys::FileInfo& before, std::string_view folder,
                                 std::string_view name, const CopyJob& job) {
  auto file = NewPending(folder, name, kModeShared);
  if (!file) return base::Fail(file.error());
  sys::PendingFile& f = **file;
  if (base::Error err = sys::CopyInto(src, f, job.stop)) return base::Fail(err);
  AfterCopy(src.path());
  // A source written while it was copied gives a copy that is neither the
  // old file nor the new one.
  auto after = src.Info();
  if (!after) return base::Fail(after.error());
  if (!after->Unchanged(before)) {
    return base::Fail(base::Wrapf(ErrSourceChanged(), "%s %s to %s: the file changed while it was copied",
                                  job.verb, src.path(), f.label()));
  }
  if (job.sync) {
    if (base::Error err = f.Sync()) return base::Fail(err);
  }
  if (base::Error err = f.Finish()) return base::Fail(err);
  // A taken name is looked at only then: the name itself may be the source
  // (refused, as copying a file onto itself), or, with if_identical, a file
  // of the source's bytes.
  const std::string first = Join(folder, name);
  std::function<base::Result<bool>(const std::string&)> same = [&](const std::string& path) -> base::Result<bool> {
    if (path == first) {
      auto there = sys::StatPath(path);
      if (there && there->SameFile(before)) return base::Fail(SameFileError(src.path(), path));
    }
    if (!job.if_identical) return false;
    return SameBytes(path, src, before.size);
  };
  return Name(f, folder, name, job.sync, same);
}

// Opens a source. `check_dst` refuses at once a destination name that is
// the source itself; a copy looks only when it finds the name taken.
base::Result<std::unique_ptr<sys::SourceFile>> OpenSource(const std::string& src, std::string_view folder,
                                                          std::string_view name, sys::FileInfo* info,
                                                          bool check_dst) {
  if (base::Error err = CheckName(folder, name)) return base::Fail(err);
  auto in = sys::SourceFile::Open(src);
  if (!in) return in;
  *info = (*in)->opened();
  if (check_dst) {
    std::string dst = Join(folder, name);
    auto there = sys::StatPath(dst);
    if (there && there->SameFile(*info)) return base::Fail(SameFileError(src, dst));
  }
  return in;
}

}  // namespace

void SetCopiedHook(std::function<void(const std::string& src)> hook) {
  CopiedHook& h = Copied();
  std::lock_guard g(h.mu);
  h.set.store(static_cast<bool>(hook));
  h.hook = std::move(hook);
}

const base::Error& ErrSourceChanged() {
  static const base::Error kErr = base::Error::Sentinel("the file changed while it was copied");
  return kErr;
}

bool IsPublishTemp(std::string_view name) {
  return name.size() >= kTempPrefix.size() + kTempSuffix.size() && name.starts_with(kTempPrefix) &&
         name.ends_with(kTempSuffix);
}

namespace {

// The length of a name as file systems count it: bytes on POSIX, UTF-16
// units on Windows. Both take names of up to 255.
constexpr std::size_t kMostNameLength = 255;
std::size_t NameLength(std::string_view name) {
#ifdef _WIN32
  std::size_t n = 0;
  for (unsigned char c : name) {
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
#else
  return name.size();
#endif
}

}  // namespace

std::string NumberedName(std::string_view name, int n) {
  if (n <= 1) return std::string(name);
  std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string_view::npos || dot == 0) dot = name.size();
  std::string out(name.substr(0, dot));
  const std::string tail = "_" + std::to_string(n) + std::string(name.substr(dot));
  // A name that fits, once taken, would be followed only by names too long
  // for any folder: its part before the number is cut (at a character's
  // start) so that they fit.
  if (NameLength(name) <= kMostNameLength && NameLength(tail) < kMostNameLength) {
    while (NameLength(out) + NameLength(tail) > kMostNameLength) {
      while (out.size() > 1 && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
      out.pop_back();
    }
  }
  return out + tail;
}

PublishWriter::PublishWriter() = default;
PublishWriter::~PublishWriter() { Abandon(); }
PublishWriter::PublishWriter(PublishWriter&&) noexcept = default;
PublishWriter& PublishWriter::operator=(PublishWriter&& o) noexcept {
  if (this != &o) {
    Abandon();
    file_ = std::move(o.file_);
    folder_ = std::move(o.folder_);
    name_ = std::move(o.name_);
    options_ = o.options_;
    buf_ = std::move(o.buf_);
    failed_ = std::move(o.failed_);
  }
  return *this;
}

base::Error PublishWriter::Open(std::string_view folder, std::string_view name, PublishOptions options) {
  Abandon();
  if (base::Error err = CheckName(folder, name)) return err;
  auto f = NewPending(folder, name, options.mode);
  if (!f) return f.error();
  file_ = std::move(*f);
  folder_ = folder;
  name_ = name;
  options_ = options;
  buf_.clear();
  buf_.reserve(kBuffer);
  failed_ = {};
  return {};
}

base::Error PublishWriter::Flush() {
  if (buf_.empty()) return {};
  base::Error err = file_->Write(buf_.data(), buf_.size());
  buf_.clear();
  return err;
}

base::Error PublishWriter::Write(std::string_view bytes) {
  if (failed_) return failed_;
  if (!file_) return base::Error("publish: no file open");
  if (buf_.size() + bytes.size() <= kBuffer) {
    buf_.append(bytes);
    return {};
  }
  base::Error err = Flush();
  if (!err) {
    if (bytes.size() >= kBuffer) {
      err = file_->Write(bytes.data(), bytes.size());
    } else {
      buf_.append(bytes);
    }
  }
  if (err) failed_ = err;
  return err;
}

base::Result<std::string> PublishWriter::Commit() {
  if (failed_) {
    Abandon();
    return base::Fail(failed_);
  }
  if (!file_) return base::Fail(base::Error("publish: no file open"));
  base::Error err = Flush();
  std::unique_ptr<sys::PendingFile> f = std::move(file_);
  if (!err && options_.sync) err = f->Sync();
  if (!err) err = f->Finish();
  if (err) {
    f->Discard();
    failed_ = err;
    return base::Fail(err);
  }
  auto got = Name(*f, folder_, name_, options_.sync && options_.sync_folder, nullptr);
  if (!got) {
    failed_ = got.error();
    return base::Fail(got.error());
  }
  return got->path;
}

void PublishWriter::Abandon() {
  if (file_) file_->Discard();
  file_.reset();
  buf_.clear();
}

base::Result<Published> PublishCopy(std::string_view src, std::string_view folder, std::string_view name,
                                    const CopyOptions& options) {
  sys::FileInfo before;
  auto in = OpenSource(std::string(src), folder, name, &before, false);
  if (!in) return base::Fail(in.error());
  return CopyOpen(**in, before, folder, name, {"copy", options.sync, options.stop, options.if_identical});
}

base::Result<Published> PublishMove(std::string_view src_view, std::string_view folder, std::string_view name,
                                    std::stop_token stop) {
  const std::string src(src_view);
  auto named = sys::StatPath(src);
  if (!named) return base::Fail(named.error());
  sys::FileInfo before;
  auto in = OpenSource(src, folder, name, &before, true);
  if (!in) return base::Fail(in.error());
  if (!named->link) {
    // One volume: a rename, so the file is under one of its names at every
    // moment, even through a crash.
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
      if (stop.stop_requested()) return base::Fail(base::ErrContextCanceled());
      std::string path = Join(folder, NumberedName(name, n));
      auto moved = sys::RenameNoReplace(src, path, true);
      if (!moved) {
        if (base::Is(moved.error(), sys::ErrCrossVolume)) break;
        return base::Fail(moved.error());
      }
      if (*moved) return Published{path, false};
    }
  }
  // Another volume: the copy is on the disk under its name before the source
  // goes.
  auto got = CopyOpen(**in, before, folder, name, {"move", true, stop, false});
  if (!got) return got;
  // The name must still be the file that was copied, unchanged: a file put
  // there meanwhile, or bytes added since, are not in the copy.
  auto now = sys::StatPath(src);
  auto open_now = (*in)->Info();
  if (!now || !open_now || !now->Unchanged(before) || !open_now->Unchanged(before)) {
    return base::Fail(base::Wrapf(ErrSourceChanged(), "move %s to %s: the file changed while it was copied; it is kept",
                                  src, got->path));
  }
  in->reset();
  if (base::Error err = sys::RemovePath(src)) return base::Fail(err);
  return got;
}

}  // namespace files
