#include "pkg/odbc/column.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "lib/base/clock.hpp"
#include "pkg/odbc/error.hpp"

namespace odbc {

using namespace api;

namespace {

template <typename T>
T Load(std::span<const uint8_t> buf, size_t at = 0) {
  T v{};
  if (buf.size() >= at + sizeof(T)) std::memcpy(&v, buf.data() + at, sizeof(T));
  return v;
}

// Puts bytes into `out`, reusing the room a former row's value left there.
void SetBytes(sqldb::Value& out, const uint8_t* p, size_t n) {
  if (auto* b = std::get_if<sqldb::Bytes>(&out)) {
    b->data.assign(reinterpret_cast<const char*>(p), n);
  } else {
    out.emplace<sqldb::Bytes>().data.assign(reinterpret_cast<const char*>(p), n);
  }
}

void SetBytes(sqldb::Value& out, std::string&& s) {
  if (auto* b = std::get_if<sqldb::Bytes>(&out)) {
    b->data = std::move(s);
  } else {
    out.emplace<sqldb::Bytes>().data = std::move(s);
  }
}

// The bytes a closing NUL takes in a buffer of this type.
size_t NulSize(SQLSMALLINT ctype) {
  switch (ctype) {
    case SQL_C_WCHAR:
      return 2;
    case SQL_C_CHAR:
      return 1;
    default:
      return 0;
  }
}

int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Described {
  SQLSMALLINT name_len = 0;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLRETURN ret = SQL_SUCCESS;
};

Described describeColumn(SQLHSTMT h, int index, std::vector<SQLWCHAR>& name) {
  Described d;
  SQLSMALLINT decimals = 0, nullable = 0;
  d.ret = SQLDescribeCol(h, static_cast<SQLUSMALLINT>(index + 1), name.data(), static_cast<SQLSMALLINT>(name.size()),
                         &d.name_len, &d.sql_type, &d.size, &decimals, &nullable);
  return d;
}

std::unique_ptr<Column> Fixed(BaseColumn base, SQLSMALLINT ctype, SQLLEN size) {
  auto c = std::make_unique<BindableColumn>();
  base.CType = ctype;
  c->base = std::move(base);
  c->Size = size;
  c->Buffer.resize(size > 8 ? 16 : 8);
  return c;
}

}  // namespace

std::string utf16toutf8(std::span<const uint16_t> units) { return UTF16ToString(units); }

base::TimePoint LocalInstant(int year, int month, int day, int hour, int minute, int second, int64_t nanos) {
  base::CivilTime c;
  c.year = year;
  c.month = month;
  c.day = day;
  c.hour = hour;
  c.minute = minute;
  c.second = second;
  c.nanos = nanos;
  if (auto t = base::FromLocal(c)) return *t;
  // A clock time that the local zone skips, or fields out of range: count
  // them through as in UTC and apply the zone's offset at that moment.
  int64_t m0 = month - 1;
  int64_t y = year + (m0 >= 0 ? m0 / 12 : (m0 - 11) / 12);
  m0 -= (y - year) * 12;
  int64_t secs = DaysFromCivil(y, m0 + 1, 1) * 86400 + int64_t{day - 1} * 86400 + int64_t{hour} * 3600 +
                 int64_t{minute} * 60 + second;
  base::TimePoint naive{std::chrono::seconds(secs)};
  long offset = base::LocalTime(naive).utc_offset;
  return naive - std::chrono::seconds(offset) + std::chrono::nanoseconds(nanos);
}

base::TimePoint LocalHour::Instant(int y, int mo, int d, int h, int mi, int s, int64_t ns) {
  if (mi < 0 || mi > 59 || s < 0 || s > 59 || ns < 0 || ns > 999999999) return LocalInstant(y, mo, d, h, mi, s, ns);
  if (y != year || mo != month || d != day || h != hour) {
    year = y, month = mo, day = d, hour = h;
    // The hour is steady when its last second is 3599 s after its first:
    // no clock change inside it, so every time in it is the start plus its
    // minutes and seconds (a repeated hour counts from its first reading).
    base::CivilTime first{y, mo, d, h, 0, 0}, last{y, mo, d, h, 59, 59};
    auto a = base::FromLocal(first), b = base::FromLocal(last);
    steady = a && b && *b - *a == std::chrono::seconds(3599);
    if (steady) start = *a;
  }
  if (!steady) return LocalInstant(y, mo, d, h, mi, s, ns);
  return start + std::chrono::seconds(mi * 60 + s) + std::chrono::nanoseconds(ns);
}

base::Error BaseColumn::Value(std::span<const uint8_t> buf, sqldb::Value& out) const {
  switch (CType) {
    case SQL_C_LONG:
      out = Load<int32_t>(buf);
      return {};
    case SQL_C_SBIGINT:
      out = Load<int64_t>(buf);
      return {};
    case SQL_C_DOUBLE:
      out = Load<double>(buf);
      return {};
    case SQL_C_BIT:
      out = !buf.empty() && buf[0] != 0;
      return {};
    case SQL_C_DATE:
      out = hour.Instant(Load<int16_t>(buf, 0), Load<uint16_t>(buf, 2), Load<uint16_t>(buf, 4), 0, 0, 0, 0);
      return {};
    case SQL_C_TYPE_TIMESTAMP: {
      auto ts = Load<SQL_TIMESTAMP_STRUCT>(buf);
      out = hour.Instant(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute, ts.Second, ts.Fraction);
      return {};
    }
    case SQL_C_GUID: {
      std::string tail;
      for (size_t i = 8; i < 16; ++i) {
        if (i == 10) tail += '-';
        tail += fmt::format("{:02x}", i < buf.size() ? buf[i] : 0);
      }
      out = fmt::sprintf("%08x-%04x-%04x-%s", Load<uint32_t>(buf, 0), Load<uint16_t>(buf, 4), Load<uint16_t>(buf, 6),
                         tail);
      return {};
    }
    case SQL_C_WCHAR: {
      if (buf.empty()) {
        SetBytes(out, nullptr, 0);
        return {};
      }
      std::vector<uint16_t> units(buf.size() / 2);
      std::memcpy(units.data(), buf.data(), units.size() * 2);
      SetBytes(out, utf16toutf8(units));
      return {};
    }
    case SQL_C_CHAR:
    case SQL_C_BINARY:
      SetBytes(out, buf.data(), buf.size());
      return {};
    default:
      return base::Errorf("unsupported column ctype %d", CType);
  }
}

SQLRETURN BufferLen::Bind(SQLHSTMT h, int index, SQLSMALLINT ctype, std::span<uint8_t> buf) {
  return SQLBindCol(h, static_cast<SQLUSMALLINT>(index + 1), ctype, buf.data(), static_cast<SQLLEN>(buf.size()), &v);
}

SQLRETURN BufferLen::GetData(SQLHSTMT h, int index, SQLSMALLINT ctype, std::span<uint8_t> buf) {
  return SQLGetData(h, static_cast<SQLUSMALLINT>(index + 1), ctype, buf.data(), static_cast<SQLLEN>(buf.size()), &v);
}

base::Result<bool> BindableColumn::Bind(SQLHSTMT h, int index) {
  if (IsError(Len.Bind(h, index, base.CType, Buffer))) return base::Fail(NewError("SQLBindCol", h));
  IsBound = true;
  return true;
}

base::Error BindableColumn::Value(SQLHSTMT h, int index, sqldb::Value& out) {
  if (!IsBound && IsError(Len.GetData(h, index, base.CType, Buffer))) return NewError("SQLGetData", h);
  if (Len.IsNull()) {
    out = std::monostate{};
    return {};
  }
  if (!IsVariableWidth && Len.v != Size) {
    return base::Errorf("wrong column #%d length %d returned, %d expected", index, Len.v, Size);
  }
  // A text value must leave room for its closing NUL: one that fills the
  // buffer lost its last character to it.
  const auto room = static_cast<SQLLEN>(Buffer.size() - NulSize(base.CType));
  if (Len.v > room || Len.v < 0) {
    return base::Errorf("too much data returned: %d bytes returned, but buffer size is %d", Len.v, Buffer.size());
  }
  return base.Value(std::span<const uint8_t>(Buffer.data(), static_cast<size_t>(Len.v)), out);
}

base::Error NonBindableColumn::Value(SQLHSTMT h, int index, sqldb::Value& out) {
  std::vector<uint8_t> buf(kFirstChunk);
  std::string total;
  const size_t nul = NulSize(base.CType);
  BufferLen l;
  for (;;) {
    SQLRETURN ret = l.GetData(h, index, base.CType, buf);
    if (ret == SQL_SUCCESS) break;
    if (ret != SQL_SUCCESS_WITH_INFO) return NewError("SQLGetData", h);
    Diagnosis d = ReadDiag("SQLGetData", static_cast<SQLHANDLE>(h), SQL_HANDLE_STMT);
    if (!d.IsODBC()) return d.other;
    // Anything but "string data, right truncated" is a failure; an answer
    // without records counts as a truncation.
    if (!d.odbc.Diag.empty() && d.odbc.Diag[0].State != "01004") return d.AsError();
    const size_t got = buf.size() - nul;
    total.append(reinterpret_cast<const char*>(buf.data()), got);
    if (l.v != SQL_NO_TOTAL) {
      // l was what remained before this call: size the next chunk to the
      // rest, within the cap.
      const SQLLEN want = l.v - static_cast<SQLLEN>(got) + 2;
      if (want > static_cast<SQLLEN>(buf.size())) buf.resize(std::min(static_cast<size_t>(want), kMaxChunk));
    }
  }
  if (l.IsNull()) {
    out = std::monostate{};
    return {};
  }
  if (l.v > static_cast<SQLLEN>(buf.size()) || l.v < 0) {
    return base::Errorf("too much data returned: %d bytes returned, but buffer size is %d", l.v, buf.size());
  }
  total.append(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(l.v));
  return base.Value(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(total.data()), total.size()), out);
}

std::unique_ptr<Column> NewVariableWidthColumn(BaseColumn base, SQLSMALLINT ctype, SQLULEN width) {
  base.CType = ctype;
  if (width == 0 || width > kMaxBindWidth) {
    auto c = std::make_unique<NonBindableColumn>();
    c->base = std::move(base);
    return c;
  }
  // Widths count characters, and a character may take up to 4 bytes in
  // UTF-8 or two UTF-16 units (4 bytes): the buffer has room for that and
  // for the closing NUL.
  SQLLEN size = 0;
  switch (ctype) {
    case SQL_C_CHAR:
      size = static_cast<SQLLEN>(width) * 4 + 1;
      break;
    case SQL_C_WCHAR:
      size = static_cast<SQLLEN>(width) * 4 + 2;
      break;
    default:
      size = static_cast<SQLLEN>(width);
      break;
  }
  auto c = std::make_unique<BindableColumn>();
  c->base = std::move(base);
  c->IsVariableWidth = true;
  c->Size = size;
  c->Buffer.resize(static_cast<size_t>(std::max<SQLLEN>(size, 8)));
  return c;
}

base::Result<std::unique_ptr<Column>> NewColumn(SQLHSTMT h, int index) {
  std::vector<SQLWCHAR> name(150);
  Described d = describeColumn(h, index, name);
  // A name that fills the buffer may have been cut: a driver reports the
  // whole length (with SQL_SUCCESS_WITH_INFO), or, as some do, only what it
  // wrote. Either way it is described again with more room, up to the
  // largest buffer a 16-bit length allows.
  while (!IsError(d.ret) && static_cast<size_t>(d.name_len) + 1 >= name.size() && name.size() < 32767) {
    name.assign(std::min<size_t>(std::max<size_t>(static_cast<size_t>(d.name_len) + 1, name.size() * 4), 32767), 0);
    d = describeColumn(h, index, name);
  }
  if (IsError(d.ret)) return base::Fail(NewError("SQLDescribeCol", h));
  if (d.name_len < 0 || static_cast<size_t>(d.name_len) >= name.size()) {
    return base::Fail(base::Error("Failed to allocate column name buffer"));
  }
  BaseColumn base;
  base.name = utf16toutf8(std::span<const uint16_t>(name.data(), static_cast<size_t>(d.name_len)));
  switch (d.sql_type) {
    case SQL_BIT:
      return Fixed(std::move(base), SQL_C_BIT, 1);
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
      return Fixed(std::move(base), SQL_C_LONG, 4);
    case SQL_BIGINT:
      return Fixed(std::move(base), SQL_C_SBIGINT, 8);
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return Fixed(std::move(base), SQL_C_DOUBLE, 8);
    case SQL_TYPE_DATE:
      return Fixed(std::move(base), SQL_C_DATE, 6);
    case SQL_TYPE_TIMESTAMP:
      return Fixed(std::move(base), SQL_C_TYPE_TIMESTAMP, 16);
    case SQL_GUID:
      return Fixed(std::move(base), SQL_C_GUID, 16);
    case SQL_CHAR:
    case SQL_VARCHAR:
      return NewVariableWidthColumn(std::move(base), SQL_C_CHAR, d.size);
    case SQL_LONGVARCHAR:
      return NewVariableWidthColumn(std::move(base), SQL_C_CHAR, 0);
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return NewVariableWidthColumn(std::move(base), SQL_C_WCHAR, d.size);
    case SQL_WLONGVARCHAR:
    case SQL_SS_XML:
      return NewVariableWidthColumn(std::move(base), SQL_C_WCHAR, 0);
    case SQL_BINARY:
    case SQL_VARBINARY:
      return NewVariableWidthColumn(std::move(base), SQL_C_BINARY, d.size);
    case SQL_LONGVARBINARY:
      return NewVariableWidthColumn(std::move(base), SQL_C_BINARY, 0);
    default:
      return base::Fail(base::Errorf("unsupported column type %d", d.sql_type));
  }
}

}  // namespace odbc
