#include "lib/fenra/w32/status.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <utility>

#include "lib/base/utf.hpp"

namespace fenra::w32 {

namespace {

constexpr std::array<std::string_view, 22> kGpStatus = {
    "Ok",
    "GenericError",
    "InvalidParameter",
    "OutOfMemory",
    "ObjectBusy",
    "InsufficientBuffer",
    "NotImplemented",
    "Win32Error",
    "WrongState",
    "Aborted",
    "FileNotFound",
    "ValueOverflow",
    "AccessDenied",
    "UnknownImageFormat",
    "FontFamilyNotFound",
    "FontStyleNotFound",
    "NotTrueTypeFont",
    "UnsupportedGdiplusVersion",
    "GdiplusNotInitialized",
    "PropertyNotFound",
    "PropertyNotSupported",
    "ProfileNotFound",
};

std::mutex fatal_mu;
FatalHandler& Handler() {
  static FatalHandler* handler = new FatalHandler;
  return *handler;
}

}  // namespace

std::string GetGpStatus(int64_t status) {
  if (status < 0 || status >= static_cast<int64_t>(kGpStatus.size())) {
    return "Unknown Status Value";
  }
  return std::string(kGpStatus[static_cast<size_t>(status)]);
}

std::string UTF16PtrToString(const char16_t* p) {
  if (p == nullptr) return "";
  return base::Utf8(std::u16string_view(p));
}

std::u16string ToUTF16(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    Fatal("text with a zero character cannot be passed to the window system: " + text.substr(0, text.find('\0')));
  }
  return base::Utf16(text);
}

void Fatal(const std::string& message) {
  FatalHandler h;
  {
    std::lock_guard lock(fatal_mu);
    h = Handler();
  }
  if (h) h(message);
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

FatalHandler SetFatalHandler(FatalHandler handler) {
  std::lock_guard lock(fatal_mu);
  return std::exchange(Handler(), std::move(handler));
}

}  // namespace fenra::w32
