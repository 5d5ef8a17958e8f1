// Parts of the binding layer that need no Windows headers: the GDI+ status
// names, UTF-16 buffers read back as text, the word helpers and the one
// fatal handler through which every failure that ends the program passes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace fenra::w32 {

// Name of a GDI+ status value; "Unknown Status Value" outside 0..21.
std::string GetGpStatus(int64_t status);

// The UTF-16 units up to the first zero unit, as UTF-8; no pointer gives "".
std::string UTF16PtrToString(const char16_t* p);

constexpr uint32_t LoWord(uint64_t v) { return static_cast<uint32_t>(v & 0xFFFF); }
constexpr uint32_t HiWord(uint64_t v) { return static_cast<uint32_t>((v >> 16) & 0xFFFF); }
constexpr bool Failed(int32_t hr) { return hr < 0; }

// Text converted for a wide-character call, with its terminating zero unit.
// A text holding a zero character cannot be passed and ends the program.
std::u16string ToUTF16(const std::string& text);

// Ends the program with `message`. The handler in force is called first;
// when it returns, the process ends with status 1. The program's handler
// shows a message box; tests put in one that records the message and throws.
using FatalHandler = std::function<void(const std::string&)>;
[[noreturn]] void Fatal(const std::string& message);
// Replaces the handler; returns the previous one.
FatalHandler SetFatalHandler(FatalHandler handler);

}  // namespace fenra::w32
