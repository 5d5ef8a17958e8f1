/*
 * Binds statement arguments as ODBC input parameters. ExtractParameters asks the driver how many
 * markers a prepared statement has and what SQL type, size and scale each expects. BindValue then
 * picks a C type and an SQL type for one value, using the described type where there is one. It
 * copies the value into the Parameter's own Data and length field, so the pointers given to
 * SQLBindParameter stay valid after the call. A parameter the driver cannot describe is bound by
 * the value's kind alone.
 */
#include "pkg/odbc/param.hpp"

#include <cstring>

#include "lib/base/clock.hpp"
#include "lib/base/utf.hpp"
#include "pkg/odbc/error.hpp"

namespace odbc {

using namespace api;

namespace {

// Replaces data with the raw bytes of v, sized exactly to T.
template <typename T>
void Store(std::vector<uint8_t>& data, const T& v) {
  data.resize(sizeof(T));
  std::memcpy(data.data(), &v, sizeof(T));
}

}  // namespace

base::Result<std::vector<Parameter>> ExtractParameters(SQLHSTMT h) {
  SQLSMALLINT n = 0;
  if (IsError(SQLNumParams(h, &n))) return base::Fail(NewError("SQLNumParams", h));
  // A negative count from the driver is treated as no parameters.
  std::vector<Parameter> ps(n > 0 ? static_cast<size_t>(n) : 0);
  for (size_t i = 0; i < ps.size(); ++i) {
    Parameter& p = ps[i];
    SQLSMALLINT nullable = 0;
    SQLRETURN ret = SQLDescribeParam(h, static_cast<SQLUSMALLINT>(i + 1), &p.SQLType, &p.Size, &p.Decimal, &nullable);
    if (IsError(ret)) {
      // A failed describe is not an error: the parameter is reset and stays undescribed.
      p = Parameter{};
      continue;
    }
    p.isDescribed = true;
    // A described size of 0 turns the variable types into their long forms, for example WVARCHAR
    // into WLONGVARCHAR.
    if (p.Size == 0) {
      // No size: the long form of the type.
      switch (p.SQLType) {
        case SQL_WVARCHAR:
          p.SQLType = SQL_WLONGVARCHAR;
          break;
        case SQL_VARBINARY:
          p.SQLType = SQL_LONGVARBINARY;
          break;
        case SQL_VARCHAR:
          p.SQLType = SQL_LONGVARCHAR;
          break;
        default:
          break;
      }
    }
  }
  return ps;
}

base::Error Parameter::BindValue(SQLHSTMT h, int index, const sqldb::Value& v) {
  SQLSMALLINT ctype = 0, sqltype = 0, decimal = 0;
  SQLULEN size = 0;
  SQLLEN buflen = 0;
  SQLLEN* plen = nullptr;
  Data.clear();
  if (std::holds_alternative<std::monostate>(v)) {
    ctype = SQL_C_WCHAR;
    sqltype = SQL_WCHAR;
    // A null binds as a one-unit wide char with no buffer, because Data stays empty, and with the
    // length SQL_NULL_DATA.
    size = 1;
    plen = StoreStrLen_or_IndPtr(SQL_NULL_DATA);
  } else if (std::holds_alternative<int32_t>(v) || std::holds_alternative<int64_t>(v)) {
    int64_t d = std::holds_alternative<int32_t>(v) ? std::get<int32_t>(v) : std::get<int64_t>(v);
    // Values in range bind as a 4-byte INTEGER. Others, including 2147483647 itself, bind as an
    // 8-byte BIGINT.
    if (d >= -2147483647 && d <= 2147483646) {
      ctype = SQL_C_LONG;
      sqltype = SQL_INTEGER;
      size = 4;
      Store(Data, static_cast<int32_t>(d));
    } else {
      ctype = SQL_C_SBIGINT;
      sqltype = SQL_BIGINT;
      size = 8;
      Store(Data, d);
    }
  } else if (auto* b = std::get_if<bool>(&v)) {
    ctype = SQL_C_BIT;
    sqltype = SQL_BIT;
    size = 1;
    Data.assign(1, *b ? 1 : 0);
  } else if (auto* f = std::get_if<double>(&v)) {
    ctype = SQL_C_DOUBLE;
    sqltype = SQL_DOUBLE;
    size = 8;
    Store(Data, *f);
  } else if (auto* t = std::get_if<base::TimePoint>(&v)) {
    ctype = SQL_C_TYPE_TIMESTAMP;
    sqltype = SQL_TYPE_TIMESTAMP;
    decimal = 3;
    // The precision is 3 digits unless the parameter was described as a timestamp with a positive
    // scale. The size is 20 plus the digits, so 23 for three digits.
    if (isDescribed && SQLType == SQL_TYPE_TIMESTAMP && Decimal > 0) decimal = Decimal;
    size = 20 + static_cast<SQLULEN>(decimal);
    // Timestamps go in the local zone, and the nanoseconds go straight into Fraction.
    base::CivilTime c = base::LocalTime(*t);
    SQL_TIMESTAMP_STRUCT ts{};
    ts.Year = static_cast<SQLSMALLINT>(c.year);
    ts.Month = static_cast<SQLUSMALLINT>(c.month);
    ts.Day = static_cast<SQLUSMALLINT>(c.day);
    ts.Hour = static_cast<SQLUSMALLINT>(c.hour);
    ts.Minute = static_cast<SQLUSMALLINT>(c.minute);
    ts.Second = static_cast<SQLUSMALLINT>(c.second);
    ts.Fraction = static_cast<SQLUINTEGER>(c.nanos);
    Store(Data, ts);
  } else if (auto* s = std::get_if<std::string>(&v)) {
    std::u16string u = base::Utf16(*s);
    ctype = SQL_C_WCHAR;
    // The size counts UTF-16 units: "hé" is 2 units. 4000 units or more bind as long text, and an
    // empty string still has size 1.
    size = u.size() > 0 ? u.size() : 1;
    if (size >= 4000) {
      sqltype = SQL_WLONGVARCHAR;
    } else if (isDescribed) {
      sqltype = SQLType;
    } else {
      sqltype = size == 1 ? SQL_WVARCHAR : SQL_WCHAR;
    }
    // Data holds the units plus a terminating zero unit, and the length leaves the terminator out.
    // "hé" gives 6 bytes of Data and a length of 4.
    Data.resize((u.size() + 1) * 2);
    std::memcpy(Data.data(), u.c_str(), Data.size());
    buflen = static_cast<SQLLEN>(u.size() * 2);
    plen = StoreStrLen_or_IndPtr(buflen);
  } else if (auto* bytes = std::get_if<sqldb::Bytes>(&v)) {
    ctype = SQL_C_BINARY;
    const size_t n = bytes->data.size();
    if (isDescribed) {
      sqltype = SQLType;
    } else {
      // Undescribed bytes under 8000 bind as BINARY, and longer ones as LONGVARBINARY.
      sqltype = n < 8000 ? SQL_BINARY : SQL_LONGVARBINARY;
    }
    // An empty value still points at a byte of its own, with length 0: it
    // is empty, not null.
    size = n > 0 ? n : 1;
    Data.assign(bytes->data.begin(), bytes->data.end());
    if (Data.empty()) Data.push_back(0);
    buflen = static_cast<SQLLEN>(n);
    plen = StoreStrLen_or_IndPtr(buflen);
  }
  // Only a null value leaves Data empty, so only a null binds a null buffer.
  SQLPOINTER buf = Data.empty() ? nullptr : Data.data();
  SQLRETURN ret = SQLBindParameter(h, static_cast<SQLUSMALLINT>(index + 1), SQL_PARAM_INPUT, ctype, sqltype, size,
                                   decimal, buf, buflen, plen);
  if (IsError(ret)) return NewError("SQLBindParameter", h);
  return {};
}

}  // namespace odbc
