// For tests and fuzzing: a stream buffer that hands out at most `piece`
// bytes per read, as a pipe or a socket may, so readers meet every split of
// their input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <streambuf>
#include <string>

namespace parser::testing {

class Trickle : public std::streambuf {
 public:
  Trickle(std::string data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    const std::size_t k = std::min({static_cast<std::size_t>(n), piece_, data_.size() - at_});
    data_.copy(s, k, at_);
    at_ += k;
    return static_cast<std::streamsize>(k);
  }

 private:
  std::string data_;
  std::size_t piece_;
  std::size_t at_ = 0;
};

}  // namespace parser::testing
