#include "pkg/serv/task_odbc.hpp"

#include "lib/sqldb/sqldb.hpp"

namespace serv {

std::string OneLineSQL(std::string_view sql) {
  std::string out;
  out.reserve(sql.size());
  // Whether the current line holds "--". A "--" inside a quoted text counts
  // too: a line feed there is as good as a blank, and no quoting rule of
  // any one database has to be known to keep a comment from running on.
  bool dashes = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    char c = sql[i];
    if (c == '\r' && i + 1 < sql.size() && sql[i + 1] == '\n') {
      out += dashes ? '\n' : ' ';
      dashes = false;
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r') {
      dashes = false;
    } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
      dashes = true;
    }
    out += c;
  }
  return out;
}

base::Error TryODBCConn(const std::string& conn) {
  auto db = sqldb::Open("odbc", conn);
  if (!db) return db.error();
  base::Error err = db->Ping();
  (void)db->Close();
  return err;
}

}  // namespace serv
