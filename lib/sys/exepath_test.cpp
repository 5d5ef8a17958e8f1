/*
 * Checks ExecutablePath against this test binary: absolute, an existing regular file, stem
 * sys_test.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "lib/sys/exepath.hpp"

namespace sys {
namespace {

TEST(ExecutablePath, NamesThisTestProgram) {
  auto r = ExecutablePath();
  ASSERT_TRUE(r) << r.error().message();
  // Built from a UTF-8 string so non-ASCII folder names are read as UTF-8.
  std::filesystem::path p(std::u8string(r->begin(), r->end()));
  EXPECT_TRUE(p.is_absolute()) << *r;
  std::u8string stem = p.stem().u8string();
  EXPECT_EQ(std::string(stem.begin(), stem.end()), "sys_test") << *r;
  EXPECT_TRUE(std::filesystem::is_regular_file(p)) << *r;
}

}  // namespace
}  // namespace sys
