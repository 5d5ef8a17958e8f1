/*
 * Loads the driver manager with dlopen, binding all symbols at once and keeping them local, and
 * finds entry points with dlsym.
 */
#include <dlfcn.h>

#include "pkg/odbc/api/library.hpp"

namespace odbc::api::internal {

const char* LibraryName() { return "libodbc.so.2"; }

void* OpenLibrary(std::string* error) {
  void* lib = dlopen(LibraryName(), RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* why = dlerror();
    *error = why ? why : "not found";
  }
  return lib;
}

void* Symbol(void* library, const char* name) { return dlsym(library, name); }

}  // namespace odbc::api::internal
