// An open file read as a stream by the segment readers. A failed read ends
// the input with its error (ReadError), so that a read error is never taken
// for the end of the file; a seek starts reading again. Any number of these
// may read one open file, each from its own position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <streambuf>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/parser/x12.hpp"
#include "lib/sys/copy.hpp"

namespace parser {

class SourceBuf : public std::streambuf, public ReadErrorSource {
 public:
  SourceBuf(std::shared_ptr<sys::SourceFile> file, std::size_t buffer);
  base::Error ReadError() const override { return err_; }

 protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

 private:
  std::shared_ptr<sys::SourceFile> file_;
  std::vector<char> buf_;
  std::uint64_t offset_ = 0;
  base::Error err_;
};

}  // namespace parser
