#include <fmt/printf.h>

#include "lib/sqldb/sqldb.hpp"
#include "pkg/serv/job.hpp"
#include "pkg/serv/task_odbc.hpp"
#include "pkg/serv/tasks.hpp"

namespace serv {

// Runs the statement on a connection of its own, closed on every way out.
// A stop before the statement starts fails with ErrContextCanceled; a stop
// while it runs is passed to the driver.
base::Error ODBCExec::Run(std::stop_token stop, Job& job) {
  auto db = sqldb::Open("odbc", Conn);
  if (!db) return db.error();
  auto rows = db->Exec(stop, OneLineSQL(SQL));
  if (!rows) return rows.error();
  job.Log("odbc_exec", fmt::sprintf("Rows affected %d", *rows), "");
  return {};
}

std::string ODBCExec::String() const { return fmt::sprintf("%s", SQL); }

}  // namespace serv
