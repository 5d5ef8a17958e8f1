/*
 * Detects Wine by looking for the wine_get_version export in the loaded ntdll.
 */
#include <windows.h>

#include "lib/sys/emulated.hpp"

namespace sys {

bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace sys
