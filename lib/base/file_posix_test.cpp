// The POSIX side of the files lib/base opens.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "lib/base/file.hpp"

namespace base {
namespace {

// A FIFO (or a device) where a log or a job file should be is refused at
// once: waiting for a writer or reading /dev/zero would hold the job for ever.
TEST(Files, OnlyRegularFilesAreOpened) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("vn_base_files_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::filesystem::create_directories(dir);
  const std::string fifo = (dir / "a.csv").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(AppendWhole(path, "row\r\n").message(), "open " + path + ": not a regular file");
    EXPECT_EQ(ReadWholeFile(path).error().message(), "open " + path + ": not a regular file");
    auto in = InputFile::Open(path);
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().message(), "open " + path + ": not a regular file");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace base
