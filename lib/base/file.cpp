/*
 * Reads and appends files through per-platform open, read and close functions. InputFile wraps a
 * handle in a stream buffer that refills 64 KiB at a time and keeps the first read error.
 * ReadWholeFile loops the same reads into a string. AppendWhole appends a record and cuts the file
 * back to its earlier size if the write fails. A process-wide atomic holds the emulated size
 * limit.
 */
#include "lib/base/file.hpp"

#include <atomic>
#include <streambuf>
#include <utility>

namespace base {

// In the platform files: a handle open for reading, one read, closing.
Result<intptr_t> OpenForReading(const std::string& utf8_path);
Result<size_t> ReadSome(intptr_t handle, const std::string& path, char* buf, size_t n);
void CloseForReading(intptr_t handle);

class InputFile::Buf : public std::streambuf {
 public:
  Buf(std::string path, intptr_t handle) : path_(std::move(path)), handle_(handle) {}
  ~Buf() override { CloseForReading(handle_); }
  const Error& error() const { return error_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Once a read has failed, no further read is tried, so error() keeps that first failure and
    // every later call reports the end of the stream.
    if (error_) return traits_type::eof();
    Result<size_t> n = ReadSome(handle_, path_, buf_, sizeof buf_);
    if (!n) {
      // The stream ends here; readers ask error() whether that was the end.
      error_ = n.error();
      return traits_type::eof();
    }
    if (*n == 0) return traits_type::eof();
    // Exposes only the bytes read: a short read of 10 bytes gives a get area of buf_[0, 10).
    setg(buf_, buf_, buf_ + *n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  std::string path_;
  intptr_t handle_;
  Error error_;
  char buf_[64 * 1024];
};

namespace {
std::atomic<uint64_t> g_emulated_limit{0};
}  // namespace

void SetEmulatedFileSizeLimit(uint64_t bytes) { g_emulated_limit = bytes; }
uint64_t EmulatedFileSizeLimit() { return g_emulated_limit.load(); }

// The moved-from object gets kClosed, so its destructor's Close leaves alone the handle now owned
// here.
AppendFile::AppendFile(AppendFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(std::exchange(other.handle_, kClosed)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    // Closes the handle held so far, so replacing it does not leak it.
    Close();
    path_ = std::move(other.path_);
    handle_ = std::exchange(other.handle_, kClosed);
  }
  return *this;
}

AppendFile::~AppendFile() { Close(); }

// buf_ is declared before stream_, so the buffer exists when the stream is built on it.
InputFile::InputFile(std::unique_ptr<Buf> buf) : buf_(std::move(buf)), stream_(buf_.get()) {}

InputFile::~InputFile() = default;

const Error& InputFile::error() const { return buf_->error(); }

Result<std::unique_ptr<InputFile>> InputFile::Open(const std::string& utf8_path) {
  Result<intptr_t> h = OpenForReading(utf8_path);
  if (!h) return Fail(h.error());
  return std::unique_ptr<InputFile>(new InputFile(std::make_unique<Buf>(utf8_path, *h)));
}

Result<std::string> ReadWholeFile(const std::string& utf8_path) {
  Result<intptr_t> h = OpenForReading(utf8_path);
  if (!h) return Fail(h.error());
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    Result<size_t> n = ReadSome(*h, utf8_path, buf, sizeof buf);
    if (!n) {
      CloseForReading(*h);
      return Fail(n.error());
    }
    if (*n == 0) break;
    out.append(buf, *n);
  }
  CloseForReading(*h);
  return out;
}

Error AppendWhole(const std::string& utf8_path, std::string_view bytes) {
  Result<AppendFile> f = AppendFile::Open(utf8_path);
  if (!f) return f.error();
  // One writer at a time appends to such a file (a job's log has its job's
  // one worker), so the length before the write is where the record starts.
  Result<uint64_t> before = f->Size();
  if (!before) return before.error();
  Error err = f->Write(bytes);
  if (err) {
    // Cuts back to the length before the write. For example, a 100-byte file that took 30 of 50
    // bytes returns to 100.
    if (Error cut = f->Truncate(*before)) {
      return Errorf("%s; the part written could not be cut off again: %s", err.message(), cut.message());
    }
  }
  f->Close();
  return err;
}

}  // namespace base
