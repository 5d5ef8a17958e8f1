// Loading the driver manager's library and finding its entry points; one
// implementation per platform.
#pragma once

#include <string>

namespace odbc::api::internal {

// The library's name as messages show it.
const char* LibraryName();
// Loads the library; null with *error set when it cannot be loaded.
void* OpenLibrary(std::string* error);
// The address of an entry point, or null.
void* Symbol(void* library, const char* name);

}  // namespace odbc::api::internal
