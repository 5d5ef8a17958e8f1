/*
 * Routes every ODBC call through a table of function pointers whose default entries bind the
 * driver manager's entry points by name on first use. Each default entry is a trampoline for one
 * slot. It opens the library once through Lib, looks the symbol up under kNames, and caches it in
 * g_bound. On failure it sets g_missing and returns SQL_ERROR. BindFailure then reads g_missing
 * and the library's load error to explain that failure, SetProcs swaps the table in use
 * atomically, and the UTF-16 helpers convert text for the wide entry points.
 */
#include "pkg/odbc/api/api.hpp"

#include <atomic>
#include <mutex>

#include <fmt/format.h>

#include "lib/base/utf.hpp"
#include "pkg/odbc/api/library.hpp"

namespace odbc::api {
namespace {

// The entry points, in the order of the table.
enum Slot {
  // Slot values index kNames, g_bound and g_missing, so the order here must match the rows of
  // kNames.
  kAllocHandle,
  kBindCol,
  kBindParameter,
  kCancel,
  kCloseCursor,
  kDescribeCol,
  kDescribeParam,
  kDisconnect,
  kDriverConnect,
  kEndTran,
  kExecute,
  kFetch,
  kFreeHandle,
  kGetData,
  kGetDiagRec,
  kNumParams,
  kNumResultCols,
  kPrepare,
  kRowCount,
  kSetEnvAttr,
  kSetConnectAttr,
  kSlots
};

struct EntryName {
  const char* api;    // the wrapper's name, as errors name the call
  const char* entry;  // the driver manager's entry point
};

// Entry names ending in W bind the driver manager's wide variants, which take UTF-16 text.
constexpr EntryName kNames[kSlots] = {
    {"SQLAllocHandle", "SQLAllocHandle"},
    {"SQLBindCol", "SQLBindCol"},
    {"SQLBindParameter", "SQLBindParameter"},
    {"SQLCancel", "SQLCancel"},
    {"SQLCloseCursor", "SQLCloseCursor"},
    {"SQLDescribeCol", "SQLDescribeColW"},
    {"SQLDescribeParam", "SQLDescribeParam"},
    {"SQLDisconnect", "SQLDisconnect"},
    {"SQLDriverConnect", "SQLDriverConnectW"},
    {"SQLEndTran", "SQLEndTran"},
    {"SQLExecute", "SQLExecute"},
    {"SQLFetch", "SQLFetch"},
    {"SQLFreeHandle", "SQLFreeHandle"},
    {"SQLGetData", "SQLGetData"},
    {"SQLGetDiagRec", "SQLGetDiagRecW"},
    {"SQLNumParams", "SQLNumParams"},
    {"SQLNumResultCols", "SQLNumResultCols"},
    {"SQLPrepare", "SQLPrepareW"},
    {"SQLRowCount", "SQLRowCount"},
    // The two attribute setters also answer to their own names.
    {"SQLSetEnvUIntPtrAttr", "SQLSetEnvAttr"},
    {"SQLSetConnectUIntPtrAttr", "SQLSetConnectAttrW"},
};

struct LibraryState {
  std::once_flag once;
  void* handle = nullptr;
  std::string error;
};

LibraryState& Lib() {
  // The state is allocated and never freed, so calls made while statics are destroyed still find
  // it. call_once opens the library at most once, even when several threads make their first call
  // together.
  static LibraryState* s = new LibraryState;
  std::call_once(s->once, [] { s->handle = internal::OpenLibrary(&s->error); });
  return *s;
}

std::atomic<void*> g_bound[kSlots];
std::atomic<bool> g_missing[kSlots];

// A failed lookup is not cached, so each later call looks again. Two threads making the first call
// together may both look the symbol up and store the same pointer.
void* Resolve(int slot) {
  void* fn = g_bound[slot].load(std::memory_order_acquire);
  if (fn) return fn;
  LibraryState& lib = Lib();
  if (lib.handle) fn = internal::Symbol(lib.handle, kNames[slot].entry);
  if (!fn) {
    g_missing[slot].store(true);
    return nullptr;
  }
  g_bound[slot].store(fn, std::memory_order_release);
  return fn;
}

// Each slot's procedure binds its entry point at the first call; one that
// cannot be bound fails like any ODBC call, and BindFailure says why.
template <int S, typename F>
struct Trampoline;
// This specialization takes its argument types from the member's pointer type, so Call has exactly
// the signature of its table entry.
template <int S, typename... A>
struct Trampoline<S, SQLRETURN (*)(A...)> {
  static SQLRETURN Call(A... a) {
    void* fn = Resolve(S);
    if (!fn) return SQL_ERROR;
    return reinterpret_cast<SQLRETURN (*)(A...)>(fn)(a...);
  }
};

#define VN_ODBC_SLOT(slot, member) &Trampoline<slot, decltype(Procs::member)>::Call

const Procs kDriverManager = {
    VN_ODBC_SLOT(kAllocHandle, AllocHandle),       VN_ODBC_SLOT(kBindCol, BindCol),
    VN_ODBC_SLOT(kBindParameter, BindParameter),   VN_ODBC_SLOT(kCancel, Cancel),
    VN_ODBC_SLOT(kCloseCursor, CloseCursor),       VN_ODBC_SLOT(kDescribeCol, DescribeColW),
    VN_ODBC_SLOT(kDescribeParam, DescribeParam),   VN_ODBC_SLOT(kDisconnect, Disconnect),
    VN_ODBC_SLOT(kDriverConnect, DriverConnectW),  VN_ODBC_SLOT(kEndTran, EndTran),
    VN_ODBC_SLOT(kExecute, Execute),               VN_ODBC_SLOT(kFetch, Fetch),
    VN_ODBC_SLOT(kFreeHandle, FreeHandle),         VN_ODBC_SLOT(kGetData, GetData),
    VN_ODBC_SLOT(kGetDiagRec, GetDiagRecW),        VN_ODBC_SLOT(kNumParams, NumParams),
    VN_ODBC_SLOT(kNumResultCols, NumResultCols),   VN_ODBC_SLOT(kPrepare, PrepareW),
    VN_ODBC_SLOT(kRowCount, RowCount),             VN_ODBC_SLOT(kSetEnvAttr, SetEnvAttr),
    VN_ODBC_SLOT(kSetConnectAttr, SetConnectAttrW),
};

#undef VN_ODBC_SLOT

std::atomic<const Procs*> g_current{&kDriverManager};

}  // namespace

const Procs& DriverManager() { return kDriverManager; }

const Procs& Current() { return *g_current.load(std::memory_order_relaxed); }

const Procs* SetProcs(const Procs* procs) { return g_current.exchange(procs ? procs : &kDriverManager); }

base::Error BindFailure(std::string_view api_name) {
  // While a test table is in use, the slots' flags say nothing about the failing call.
  if (&Current() != &kDriverManager) return {};
  for (int s = 0; s < kSlots; ++s) {
    // Matching is by the wrapper's name, so "SQLSetEnvUIntPtrAttr" finds slot kSetEnvAttr and
    // reports the entry point SQLSetEnvAttr.
    if (api_name != kNames[s].api || !g_missing[s].load()) continue;
    LibraryState& lib = Lib();
    if (!lib.handle) {
      return base::Error(fmt::format("{}: cannot load the ODBC driver manager {}: {}", api_name,
                                     internal::LibraryName(), lib.error));
    }
    return base::Error(fmt::format("{}: the ODBC driver manager {} has no entry point {}", api_name,
                                   internal::LibraryName(), kNames[s].entry));
  }
  return {};
}

std::string UTF16ToString(std::span<const SQLWCHAR> units) {
  // For units {'a','b',0,'c'}, n stops at 2 and the result is "ab".
  size_t n = 0;
  while (n < units.size() && units[n] != 0) ++n;
  return base::Utf8(std::u16string_view(reinterpret_cast<const char16_t*>(units.data()), n));
}

std::u16string StringToUTF16(std::string_view utf8) { return base::Utf16(utf8); }

}  // namespace odbc::api
