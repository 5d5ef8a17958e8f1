// Statement parameters: described once when the statement is prepared,
// bound to each execution's arguments.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sqldb/sqldb.hpp"
#include "pkg/odbc/api/api.hpp"

namespace odbc {

struct Parameter {
  api::SQLSMALLINT SQLType = 0;
  api::SQLSMALLINT Decimal = 0;
  api::SQLULEN Size = 0;
  bool isDescribed = false;
  // The bound value; it stays valid until the next bind or the statement's
  // end.
  std::vector<uint8_t> Data;
  api::SQLLEN StrLen_or_IndPtr = 0;

  api::SQLLEN* StoreStrLen_or_IndPtr(api::SQLLEN v) {
    StrLen_or_IndPtr = v;
    return &StrLen_or_IndPtr;
  }

  // Binds `v` to parameter marker `index` (from 0).
  base::Error BindValue(api::SQLHSTMT h, int index, const sqldb::Value& v);
};

// The statement's parameters as the driver describes them. A parameter the
// driver cannot describe stays undescribed.
base::Result<std::vector<Parameter>> ExtractParameters(api::SQLHSTMT h);

}  // namespace odbc
