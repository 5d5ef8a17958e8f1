#include <windows.h>

#include "lib/sys/oserror.hpp"
#include "pkg/odbc/api/library.hpp"

namespace odbc::api::internal {

const char* LibraryName() { return "odbc32.dll"; }

// Only the copy in the system folder: a file of that name in the program's
// folder or on the search path is never loaded.
void* OpenLibrary(std::string* error) {
  HMODULE lib = LoadLibraryExW(L"odbc32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!lib) *error = sys::OsErrorText(static_cast<long>(GetLastError()));
  return reinterpret_cast<void*>(lib);
}

void* Symbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

}  // namespace odbc::api::internal
