/*
 * Tests Getenv by setting each value through the platform's native call, the wide API on Windows,
 * and reading it back unchanged.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "lib/base/utf.hpp"
#include "lib/sys/env.hpp"

namespace {

// Sets the variable in the process's own (on Windows: wide) environment.
void Set(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // Converted to UTF-16 so that values outside the ANSI code page reach the wide environment
  // intact.
  std::u16string n = base::Utf16(name), v = base::Utf16(value);
  SetEnvironmentVariableW(reinterpret_cast<const wchar_t*>(n.c_str()), reinterpret_cast<const wchar_t*>(v.c_str()));
#else
  setenv(name.c_str(), value.c_str(), 1);
#endif
}

TEST(Getenv, GivesValuesAsUtf8) {
  struct Case {
    std::string value;
  } cases[] = {
      {"C:\\Users\\plain"},
      {"C:\\Users\\Zo\xc3\xab \xe5\xb1\xb1\xe7\x94\xb0"},  // Zoë 山田
      {"\xf0\x9f\x93\xa6 outside the basic plane"},
      {std::string(5000, 'x') + "\xc3\xa9"},  // longer than a first guess
  };
  // Every case reuses one name, so each read sees only that case's value.
  for (const auto& c : cases) {
    Set("VN_ENV_TEST", c.value);
    auto got = sys::Getenv("VN_ENV_TEST");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.value);
  }
}

TEST(Getenv, UnsetIsNothing) {
  // A name no test sets, so Getenv must report it as unset.
  EXPECT_FALSE(sys::Getenv("VN_ENV_TEST_NEVER_SET").has_value());
}

}  // namespace
