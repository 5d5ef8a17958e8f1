// The ODBC database driver of the SQL access layer, registered under the
// name "odbc": connections through the driver manager, prepared statements,
// their rows and transactions.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.hpp"
#include "lib/sqldb/sqldb.hpp"
#include "pkg/odbc/api/api.hpp"
#include "pkg/odbc/column.hpp"
#include "pkg/odbc/error.hpp"
#include "pkg/odbc/param.hpp"

namespace odbc {

// Sets up the process's ODBC environment and registers the driver under
// "odbc"; the first call does it, later calls give its result. A program
// that gets an error here ends.
base::Error Start();

// Live handles of each kind.
struct Counts {
  int EnvCount = 0;
  int ConnCount = 0;
  int StmtCount = 0;
};

class Stats {
 public:
  void updateHandleCount(api::SQLSMALLINT kind, int change);
  Counts Snapshot();

 protected:
  int EnvCount = 0;
  int ConnCount = 0;
  int StmtCount = 0;
  std::mutex mu;
};

class Driver : public sqldb::driver::Driver, public Stats {
 public:
  api::SQLHENV h{};
  // How long a connection may take to log in; a setting so tests need not
  // wait for the real one.
  std::atomic<unsigned> LoginTimeoutSeconds{30};

  base::Result<std::shared_ptr<sqldb::driver::Conn>> Open(std::string_view conn) override;
  // Frees the environment (tests: the process's environment lives as long
  // as the process).
  base::Error Close();
};

// The process's driver.
extern Driver& drv;

// Allocates and configures the environment of `drv` (Start calls it once).
base::Error initDriver();

// Frees a handle and lowers its kind's count.
template <typename H>
base::Error releaseHandle(H h);

class Tx;
struct ODBCStmt;

class Conn : public sqldb::driver::Conn, public std::enable_shared_from_this<Conn> {
 public:
  api::SQLHDBC h{};
  bool tx = false;
  bool bad = false;

  // Closes a connection that nobody closed.
  ~Conn() override;

  base::Result<std::unique_ptr<sqldb::driver::Stmt>> Prepare(std::string_view query) override;
  base::Error Close() override;
  base::Result<std::unique_ptr<sqldb::driver::Tx>> Begin() override;

  base::Result<std::shared_ptr<ODBCStmt>> PrepareODBCStmt(std::string_view query);
  base::Error setAutoCommitAttr(uintptr_t value);
  base::Error endTx(bool commit);
  // Marks the connection unusable when `err` says the link is lost; gives
  // `err` back.
  base::Error MarkIfBad(base::Error err);
};

// One statement handle, shared by a Stmt and the Rows of its last query;
// freed by whichever of the two lets go last.
struct ODBCStmt {
  api::SQLHSTMT h{};
  std::vector<Parameter> Parameters;
  std::vector<std::unique_ptr<Column>> Cols;
  std::mutex mu;
  bool usedByStmt = false;
  bool usedByRows = false;

  base::Error closeByStmt();
  base::Error closeByRows();
  base::Error Exec(std::stop_token stop, std::span<const sqldb::Value> args);
  base::Error BindColumns();
};

class Stmt : public sqldb::driver::Stmt {
 public:
  Stmt(std::shared_ptr<Conn> c, std::string query, std::shared_ptr<ODBCStmt> os)
      : c(std::move(c)), query(std::move(query)), os(std::move(os)) {}
  // Lets go of the handle when nobody closed the statement.
  ~Stmt() override;

  base::Error Close() override;
  int NumInput() override;
  base::Result<std::unique_ptr<sqldb::driver::Result>> Exec(std::stop_token stop,
                                                            std::span<const sqldb::Value> args) override;
  base::Result<std::unique_ptr<sqldb::driver::Rows>> Query(std::stop_token stop,
                                                           std::span<const sqldb::Value> args) override;

 private:
  // Runs the statement on a handle that no open rows read.
  base::Error Run(std::stop_token stop, std::span<const sqldb::Value> args);

  std::shared_ptr<Conn> c;
  std::string query;
  std::shared_ptr<ODBCStmt> os;
  std::mutex mu;
};

class Rows : public sqldb::driver::Rows {
 public:
  Rows(std::shared_ptr<ODBCStmt> os, std::stop_token stop) : os(std::move(os)), stop(std::move(stop)) {}
  // Lets go of the handle when nobody closed the rows.
  ~Rows() override;

  std::vector<std::string> Columns() override;
  base::Error Next(std::span<sqldb::Value> dest) override;
  base::Error Close() override;

 private:
  std::shared_ptr<ODBCStmt> os;
  std::stop_token stop;
};

class Result : public sqldb::driver::Result {
 public:
  explicit Result(int64_t rowCount) : rowCount(rowCount) {}
  base::Result<int64_t> LastInsertId() override;
  base::Result<int64_t> RowsAffected() override { return rowCount; }

 private:
  int64_t rowCount;
};

class Tx : public sqldb::driver::Tx {
 public:
  explicit Tx(std::shared_ptr<Conn> c) : c(std::move(c)) {}
  base::Error Commit() override { return c->endTx(true); }
  base::Error Rollback() override { return c->endTx(false); }

 private:
  std::shared_ptr<Conn> c;
};

}  // namespace odbc
