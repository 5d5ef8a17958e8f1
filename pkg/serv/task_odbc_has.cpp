#include <fmt/printf.h>

#include "lib/sqldb/sqldb.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/task_odbc.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

// Lets the job go on only when the query gives a row; the row itself is not
// read, nor any row after it.
base::Error ODBCHas::Run(std::stop_token stop, Job& job) {
  auto db = sqldb::Open("odbc", Conn);
  if (!db) return db.error();
  auto rows = db->Query(stop, OneLineSQL(SQL));
  if (!rows) return rows.error();
  if (!rows->Next()) {
    if (base::Error err = rows->Err()) return err;
    return ErrJobRestart;
  }
  job.Log("odbc_has", "Found rows to process", "");
  return {};
}

std::string ODBCHas::String() const { return fmt::sprintf("%s", SQL); }

}  // namespace serv
