// Paths as UTF-8 text. Every path the system keeps is a std::string in UTF-8;
// Path() turns one into a std::filesystem::path for the standard library
// (on Windows through UTF-16, never through the ANSI code page) and Utf8()
// turns one back. The text operations below work on the UTF-8 form with the
// rules of the platform's paths ("/" on POSIX; "\" and "/" on Windows, with
// drive letters and \\host\share volumes).
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace files {

// Which platform's path rules apply. The native style is the default of
// every operation; the other is there for code (and tests) that deal with
// the other platform's names.
enum class Style { kPosix, kWindows };
extern const Style kNativeStyle;

std::filesystem::path Path(std::string_view utf8);
std::string Utf8(const std::filesystem::path& path);

// The preferred separator: '/' or '\'.
char Separator(Style style = kNativeStyle);
bool IsSeparator(char c, Style style = kNativeStyle);

// The leading volume name: "C:" or "\\host\share" on Windows, empty on POSIX.
std::string_view VolumeName(std::string_view path, Style style = kNativeStyle);

// The shortest path naming the same place by lexical rules: repeated
// separators become one, "." elements go, ".." elements go with the element
// before them (and at the root), a final separator goes; "" becomes ".". On
// Windows "/" becomes "\".
std::string Clean(std::string_view path, Style style = kNativeStyle);

// The non-empty elements joined by the separator and cleaned; "" when all
// are empty.
std::string Join(std::initializer_list<std::string_view> elems, Style style = kNativeStyle);
inline std::string Join(std::string_view a, std::string_view b, Style style = kNativeStyle) {
  return Join({a, b}, style);
}

// Splits after the last separator: folder part (with its final separator)
// and name; Split("a/b.txt") is ("a/", "b.txt").
std::pair<std::string_view, std::string_view> Split(std::string_view path, Style style = kNativeStyle);
// The last element, without final separators; "." for "", the separator for
// a path of separators only.
std::string Base(std::string_view path, Style style = kNativeStyle);
// All but the last element, cleaned; "." when there is no folder part.
std::string Dir(std::string_view path, Style style = kNativeStyle);
// The extension of the last element: from its last dot on ("" when none).
std::string_view Ext(std::string_view path, Style style = kNativeStyle);

// The folder of the running program, where the programs keep the files they
// are delivered with. "." when the system cannot say.
std::string ProgramsFolder();

}  // namespace files
