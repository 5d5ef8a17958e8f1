/*
 * A stream buffer that reads a source file by offset into a fixed buffer, refilling it on
 * underflow. Seeking only moves the offset and empties the buffer, and an error from ReadAt is
 * held until the next seek.
 */
#include "lib/parser/source_buf.hpp"

namespace parser {

SourceBuf::SourceBuf(std::shared_ptr<sys::SourceFile> file, std::size_t buffer)
    : file_(std::move(file)), buf_(buffer) {}

SourceBuf::int_type SourceBuf::underflow() {
  // Bytes still unread in the buffer are returned before any new read.
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (err_) return traits_type::eof();
  auto got = file_->ReadAt(offset_, buf_.data(), buf_.size());
  if (!got) {
    err_ = got.error();
    return traits_type::eof();
  }
  // A read of zero bytes is taken as the end of the file.
  if (*got == 0) return traits_type::eof();
  offset_ += *got;
  setg(buf_.data(), buf_.data(), buf_.data() + *got);
  return traits_type::to_int_type(*gptr());
}

SourceBuf::pos_type SourceBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
  if (dir != std::ios_base::beg) {
    // The stream's position is the file offset less the bytes still unread in the buffer.
    const off_type here = static_cast<off_type>(offset_) - (egptr() - gptr());
    // Only a position query is answered; any other relative seek fails.
    if (dir != std::ios_base::cur || off != 0) return pos_type(off_type(-1));
    return pos_type(here);
  }
  return seekpos(pos_type(off), which);
}

SourceBuf::pos_type SourceBuf::seekpos(pos_type pos, std::ios_base::openmode) {
  if (off_type(pos) < 0) return pos_type(off_type(-1));
  offset_ = static_cast<std::uint64_t>(off_type(pos));
  // The error is cleared and the buffer emptied, so the next underflow reads at the new offset.
  err_ = {};
  setg(buf_.data(), buf_.data(), buf_.data());
  return pos;
}

}  // namespace parser
