// The ODBC call layer: the driver manager's entry points, bound at run time
// by name, the ODBC types and constants the driver uses, and the UTF-16 text
// conversion.
//
// Every call goes through one table of procedures. The default table binds
// each entry point of the driver manager (libodbc.so.2, or odbc32.dll from
// the Windows system folder) at its first call; tests put a table of their
// own in its place to make ODBC fail in ways a real driver seldom does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/error.hpp"

namespace odbc::api {

using SQLSMALLINT = int16_t;
using SQLUSMALLINT = uint16_t;
using SQLINTEGER = int32_t;
using SQLUINTEGER = uint32_t;
using SQLLEN = int64_t;
using SQLULEN = uint64_t;
using SQLRETURN = int16_t;
using SQLWCHAR = uint16_t;
using SQLPOINTER = void*;

// Handles are pointer-sized numbers; each kind is a type of its own so that
// a handle's kind is known from its type.
using SQLHANDLE = uintptr_t;
enum class SQLHENV : uintptr_t {};
enum class SQLHDBC : uintptr_t {};
enum class SQLHSTMT : uintptr_t {};
enum class SQLHWND : uintptr_t {};

struct SQL_TIMESTAMP_STRUCT {
  SQLSMALLINT Year;
  SQLUSMALLINT Month;
  SQLUSMALLINT Day;
  SQLUSMALLINT Hour;
  SQLUSMALLINT Minute;
  SQLUSMALLINT Second;
  SQLUINTEGER Fraction;  // nanoseconds
};
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16);

// Return codes.
inline constexpr SQLRETURN SQL_SUCCESS = 0;
inline constexpr SQLRETURN SQL_SUCCESS_WITH_INFO = 1;
inline constexpr SQLRETURN SQL_NO_DATA = 100;
inline constexpr SQLRETURN SQL_ERROR = -1;
inline constexpr SQLRETURN SQL_INVALID_HANDLE = -2;

// A call failed: SQL_SUCCESS and SQL_SUCCESS_WITH_INFO succeed, every other
// code (read as unsigned) fails.
inline bool IsError(SQLRETURN ret) { return static_cast<uint16_t>(ret) > 1; }

// Handle kinds.
inline constexpr SQLSMALLINT SQL_HANDLE_ENV = 1;
inline constexpr SQLSMALLINT SQL_HANDLE_DBC = 2;
inline constexpr SQLSMALLINT SQL_HANDLE_STMT = 3;

inline constexpr SQLHANDLE SQL_NULL_HANDLE = 0;
inline constexpr SQLHENV SQL_NULL_HENV{};

// Lengths and indicators.
inline constexpr SQLLEN SQL_NULL_DATA = -1;
inline constexpr SQLLEN SQL_NO_TOTAL = -4;
inline constexpr SQLINTEGER SQL_NTS = -3;
inline constexpr SQLINTEGER SQL_IS_UINTEGER = -5;

// Environment and connection attributes.
inline constexpr SQLINTEGER SQL_ATTR_ODBC_VERSION = 200;
inline constexpr SQLINTEGER SQL_ATTR_CONNECTION_POOLING = 201;
inline constexpr SQLINTEGER SQL_ATTR_CP_MATCH = 202;
inline constexpr SQLINTEGER SQL_ATTR_AUTOCOMMIT = 102;
inline constexpr SQLINTEGER SQL_ATTR_LOGIN_TIMEOUT = 103;
inline constexpr uintptr_t SQL_OV_ODBC3 = 3;
inline constexpr uintptr_t SQL_CP_ONE_PER_HENV = 2;
inline constexpr uintptr_t SQL_CP_RELAXED_MATCH = 1;
inline constexpr uintptr_t SQL_AUTOCOMMIT_OFF = 0;
inline constexpr uintptr_t SQL_AUTOCOMMIT_ON = 1;

inline constexpr SQLUSMALLINT SQL_DRIVER_NOPROMPT = 0;
inline constexpr SQLSMALLINT SQL_COMMIT = 0;
inline constexpr SQLSMALLINT SQL_ROLLBACK = 1;
inline constexpr SQLSMALLINT SQL_PARAM_INPUT = 1;

// SQL types.
inline constexpr SQLSMALLINT SQL_UNKNOWN_TYPE = 0;
inline constexpr SQLSMALLINT SQL_CHAR = 1;
inline constexpr SQLSMALLINT SQL_NUMERIC = 2;
inline constexpr SQLSMALLINT SQL_DECIMAL = 3;
inline constexpr SQLSMALLINT SQL_INTEGER = 4;
inline constexpr SQLSMALLINT SQL_SMALLINT = 5;
inline constexpr SQLSMALLINT SQL_FLOAT = 6;
inline constexpr SQLSMALLINT SQL_REAL = 7;
inline constexpr SQLSMALLINT SQL_DOUBLE = 8;
inline constexpr SQLSMALLINT SQL_VARCHAR = 12;
inline constexpr SQLSMALLINT SQL_TYPE_DATE = 91;
inline constexpr SQLSMALLINT SQL_TYPE_TIME = 92;
inline constexpr SQLSMALLINT SQL_TYPE_TIMESTAMP = 93;
inline constexpr SQLSMALLINT SQL_LONGVARCHAR = -1;
inline constexpr SQLSMALLINT SQL_BINARY = -2;
inline constexpr SQLSMALLINT SQL_VARBINARY = -3;
inline constexpr SQLSMALLINT SQL_LONGVARBINARY = -4;
inline constexpr SQLSMALLINT SQL_BIGINT = -5;
inline constexpr SQLSMALLINT SQL_TINYINT = -6;
inline constexpr SQLSMALLINT SQL_BIT = -7;
inline constexpr SQLSMALLINT SQL_WCHAR = -8;
inline constexpr SQLSMALLINT SQL_WVARCHAR = -9;
inline constexpr SQLSMALLINT SQL_WLONGVARCHAR = -10;
inline constexpr SQLSMALLINT SQL_GUID = -11;
// The XML type of one server family, read as long wide text.
inline constexpr SQLSMALLINT SQL_SS_XML = -152;

// Buffer (C) types.
inline constexpr SQLSMALLINT SQL_C_CHAR = 1;
inline constexpr SQLSMALLINT SQL_C_LONG = 4;
inline constexpr SQLSMALLINT SQL_C_DOUBLE = 8;
inline constexpr SQLSMALLINT SQL_C_DATE = 9;
inline constexpr SQLSMALLINT SQL_C_TYPE_TIMESTAMP = 93;
inline constexpr SQLSMALLINT SQL_C_BINARY = -2;
inline constexpr SQLSMALLINT SQL_C_BIT = -7;
inline constexpr SQLSMALLINT SQL_C_WCHAR = -8;
inline constexpr SQLSMALLINT SQL_C_GUID = -11;
inline constexpr SQLSMALLINT SQL_C_SBIGINT = -25;

// The procedure table. Handles travel as the C interface has them
// (pointers); the wrappers below take the typed handles.
struct Procs {
  SQLRETURN (*AllocHandle)(SQLSMALLINT kind, void* input, void** output);
  SQLRETURN (*BindCol)(void* stmt, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind);
  SQLRETURN (*BindParameter)(void* stmt, SQLUSMALLINT par, SQLSMALLINT io, SQLSMALLINT ctype, SQLSMALLINT sqltype,
                             SQLULEN size, SQLSMALLINT decimals, SQLPOINTER buf, SQLLEN len, SQLLEN* ind);
  SQLRETURN (*Cancel)(void* stmt);
  SQLRETURN (*CloseCursor)(void* stmt);
  SQLRETURN (*DescribeColW)(void* stmt, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT name_max, SQLSMALLINT* name_len,
                            SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* decimals, SQLSMALLINT* nullable);
  SQLRETURN (*DescribeParam)(void* stmt, SQLUSMALLINT par, SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* decimals,
                             SQLSMALLINT* nullable);
  SQLRETURN (*Disconnect)(void* dbc);
  SQLRETURN (*DriverConnectW)(void* dbc, void* wnd, SQLWCHAR* in, SQLSMALLINT in_len, SQLWCHAR* out,
                              SQLSMALLINT out_max, SQLSMALLINT* out_len, SQLUSMALLINT completion);
  SQLRETURN (*EndTran)(SQLSMALLINT kind, void* handle, SQLSMALLINT completion);
  SQLRETURN (*Execute)(void* stmt);
  SQLRETURN (*Fetch)(void* stmt);
  SQLRETURN (*FreeHandle)(SQLSMALLINT kind, void* handle);
  SQLRETURN (*GetData)(void* stmt, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind);
  SQLRETURN (*GetDiagRecW)(SQLSMALLINT kind, void* handle, SQLSMALLINT rec, SQLWCHAR* state, SQLINTEGER* native,
                           SQLWCHAR* msg, SQLSMALLINT msg_max, SQLSMALLINT* msg_len);
  SQLRETURN (*NumParams)(void* stmt, SQLSMALLINT* count);
  SQLRETURN (*NumResultCols)(void* stmt, SQLSMALLINT* count);
  SQLRETURN (*PrepareW)(void* stmt, SQLWCHAR* text, SQLINTEGER len);
  SQLRETURN (*RowCount)(void* stmt, SQLLEN* count);
  SQLRETURN (*SetEnvAttr)(void* env, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
  SQLRETURN (*SetConnectAttrW)(void* dbc, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER len);
};

// The table bound to the driver manager.
const Procs& DriverManager();
// The table in use.
const Procs& Current();
// Puts `procs` in place of the table in use (null: the driver manager's
// again) and returns the one it replaces. Tests only; no call may be running.
const Procs* SetProcs(const Procs* procs);

// Why the call named `api_name` (a wrapper's name, "SQLDescribeCol") could
// not reach the driver manager: its library or entry point is missing.
// None when it was bound, or when a test table is in use.
base::Error BindFailure(std::string_view api_name);

inline void* Raw(SQLHANDLE h) { return reinterpret_cast<void*>(h); }
template <typename H>
inline void* Raw(H h) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(h));
}

// The wrappers pass their arguments unchanged and return the code.
inline SQLRETURN SQLAllocHandle(SQLSMALLINT kind, SQLHANDLE input, SQLHANDLE* output) {
  void* out = nullptr;
  SQLRETURN ret = Current().AllocHandle(kind, Raw(input), &out);
  *output = reinterpret_cast<SQLHANDLE>(out);
  return ret;
}
inline SQLRETURN SQLBindCol(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
  return Current().BindCol(Raw(h), col, ctype, buf, len, ind);
}
inline SQLRETURN SQLBindParameter(SQLHSTMT h, SQLUSMALLINT par, SQLSMALLINT io, SQLSMALLINT ctype,
                                  SQLSMALLINT sqltype, SQLULEN size, SQLSMALLINT decimals, SQLPOINTER buf, SQLLEN len,
                                  SQLLEN* ind) {
  return Current().BindParameter(Raw(h), par, io, ctype, sqltype, size, decimals, buf, len, ind);
}
inline SQLRETURN SQLCancel(SQLHSTMT h) { return Current().Cancel(Raw(h)); }
inline SQLRETURN SQLCloseCursor(SQLHSTMT h) { return Current().CloseCursor(Raw(h)); }
inline SQLRETURN SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT name_max,
                                SQLSMALLINT* name_len, SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* decimals,
                                SQLSMALLINT* nullable) {
  return Current().DescribeColW(Raw(h), col, name, name_max, name_len, sqltype, size, decimals, nullable);
}
inline SQLRETURN SQLDescribeParam(SQLHSTMT h, SQLUSMALLINT par, SQLSMALLINT* sqltype, SQLULEN* size,
                                  SQLSMALLINT* decimals, SQLSMALLINT* nullable) {
  return Current().DescribeParam(Raw(h), par, sqltype, size, decimals, nullable);
}
inline SQLRETURN SQLDisconnect(SQLHDBC h) { return Current().Disconnect(Raw(h)); }
inline SQLRETURN SQLDriverConnect(SQLHDBC h, SQLHWND wnd, SQLWCHAR* in, SQLSMALLINT in_len, SQLWCHAR* out,
                                  SQLSMALLINT out_max, SQLSMALLINT* out_len, SQLUSMALLINT completion) {
  return Current().DriverConnectW(Raw(h), Raw(wnd), in, in_len, out, out_max, out_len, completion);
}
inline SQLRETURN SQLEndTran(SQLSMALLINT kind, SQLHANDLE h, SQLSMALLINT completion) {
  return Current().EndTran(kind, Raw(h), completion);
}
inline SQLRETURN SQLExecute(SQLHSTMT h) { return Current().Execute(Raw(h)); }
inline SQLRETURN SQLFetch(SQLHSTMT h) { return Current().Fetch(Raw(h)); }
inline SQLRETURN SQLFreeHandle(SQLSMALLINT kind, SQLHANDLE h) { return Current().FreeHandle(kind, Raw(h)); }
inline SQLRETURN SQLGetData(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) {
  return Current().GetData(Raw(h), col, ctype, buf, len, ind);
}
inline SQLRETURN SQLGetDiagRec(SQLSMALLINT kind, SQLHANDLE h, SQLSMALLINT rec, SQLWCHAR* state, SQLINTEGER* native,
                               SQLWCHAR* msg, SQLSMALLINT msg_max, SQLSMALLINT* msg_len) {
  return Current().GetDiagRecW(kind, Raw(h), rec, state, native, msg, msg_max, msg_len);
}
inline SQLRETURN SQLNumParams(SQLHSTMT h, SQLSMALLINT* count) { return Current().NumParams(Raw(h), count); }
inline SQLRETURN SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* count) { return Current().NumResultCols(Raw(h), count); }
inline SQLRETURN SQLPrepare(SQLHSTMT h, SQLWCHAR* text, SQLINTEGER len) {
  return Current().PrepareW(Raw(h), text, len);
}
inline SQLRETURN SQLRowCount(SQLHSTMT h, SQLLEN* count) { return Current().RowCount(Raw(h), count); }
// Attributes whose value is an integer passed in the pointer argument.
inline SQLRETURN SQLSetEnvUIntPtrAttr(SQLHENV h, SQLINTEGER attr, uintptr_t value, SQLINTEGER len) {
  return Current().SetEnvAttr(Raw(h), attr, reinterpret_cast<SQLPOINTER>(value), len);
}
inline SQLRETURN SQLSetConnectUIntPtrAttr(SQLHDBC h, SQLINTEGER attr, uintptr_t value, SQLINTEGER len) {
  return Current().SetConnectAttrW(Raw(h), attr, reinterpret_cast<SQLPOINTER>(value), len);
}

// The text of a UTF-16 buffer up to its first NUL unit (or its end);
// unpaired surrogates become U+FFFD.
std::string UTF16ToString(std::span<const SQLWCHAR> units);
// A text as ODBC takes it: UTF-16 with a closing NUL (length SQL_NTS).
std::u16string StringToUTF16(std::string_view utf8);
inline SQLWCHAR* Units(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

}  // namespace odbc::api
