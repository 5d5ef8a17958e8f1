#include <fmt/printf.h>

#include <algorithm>
#include <memory>

#include "lib/base/wait.hpp"
#include "pkg/odbc/driver.hpp"

namespace odbc {

using namespace api;

namespace {

// Passes a stop to the driver while one call runs on a statement handle: a
// stop before the call keeps it from starting, a stop during it cancels it
// (SQLCancel from the stopping thread), and a stop after it does nothing.
class Canceller {
 public:
  Canceller(const std::stop_token& stop, SQLHSTMT h) : h_(h) {
    if (stop.stop_possible()) cb_ = std::make_unique<std::stop_callback<Fire>>(stop, Fire{this});
  }
  ~Canceller() {
    {
      std::lock_guard lock(mu_);
      active_ = false;
    }
    cb_.reset();
  }
  Canceller(const Canceller&) = delete;
  Canceller& operator=(const Canceller&) = delete;

  // Opens the call's window; false when the stop came first.
  bool Start() {
    std::lock_guard lock(mu_);
    if (stopped_) return false;
    active_ = true;
    return true;
  }

  // The call's error; one that follows a cancel says so, so that the job
  // ends as stopped while the text stays the driver's.
  base::Error Wrap(base::Error err) {
    std::lock_guard lock(mu_);
    if (!fired_ || !err) return err;
    return base::Error(err.message(), base::ErrContextCanceled());
  }

 private:
  struct Fire {
    Canceller* c;
    void operator()() const noexcept { c->Cancel(); }
  };
  void Cancel() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (active_ && !fired_) {
      fired_ = true;
      (void)SQLCancel(h_);
    }
  }

  SQLHSTMT h_;
  std::mutex mu_;
  bool active_ = false;
  bool stopped_ = false;
  bool fired_ = false;
  std::unique_ptr<std::stop_callback<Fire>> cb_;
};

}  // namespace

// ---- ODBCStmt

base::Error ODBCStmt::closeByStmt() {
  std::lock_guard lock(mu);
  base::Error err;
  if (usedByStmt) {
    if (!usedByRows) {
      SQLHSTMT old = h;
      h = SQLHSTMT{};
      err = releaseHandle(old);
    }
    usedByStmt = false;
  }
  return err;
}

base::Error ODBCStmt::closeByRows() {
  std::lock_guard lock(mu);
  base::Error err;
  if (usedByRows) {
    if (!usedByStmt) {
      SQLHSTMT old = h;
      h = SQLHSTMT{};
      err = releaseHandle(old);
    } else if (IsError(SQLCloseCursor(h))) {
      err = NewError("SQLCloseCursor", h);
    }
    usedByRows = false;
  }
  return err;
}

base::Error ODBCStmt::Exec(std::stop_token stop, std::span<const sqldb::Value> args) {
  if (args.size() != Parameters.size()) {
    return base::Errorf("wrong number of arguments %d, %d expected", args.size(), Parameters.size());
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (base::Error err = Parameters[i].BindValue(h, static_cast<int>(i), args[i])) return err;
  }
  Canceller cancel(stop, h);
  if (!cancel.Start()) return base::ErrContextCanceled();
  SQLRETURN ret = SQLExecute(h);
  // SQL_NO_DATA: a statement that touched no rows.
  if (ret == SQL_SUCCESS || ret == SQL_SUCCESS_WITH_INFO || ret == SQL_NO_DATA) return {};
  return cancel.Wrap(NewError("SQLExecute", h));
}

base::Error ODBCStmt::BindColumns() {
  SQLSMALLINT n = 0;
  if (IsError(SQLNumResultCols(h, &n))) return NewError("SQLNumResultCols", h);
  if (n <= 0) return base::Error("Stmt did not create a result set");
  Cols.clear();
  Cols.reserve(static_cast<size_t>(n));
  // Columns after the first one that cannot be bound are read at each row
  // as well: drivers read unbound columns only after the bound ones.
  bool binding = true;
  for (int i = 0; i < n; ++i) {
    auto c = NewColumn(h, i);
    if (!c) return c.error();
    if (binding) {
      auto bound = (*c)->Bind(h, i);
      if (!bound) return bound.error();
      binding = *bound;
    }
    Cols.push_back(std::move(*c));
  }
  return {};
}

// ---- Stmt

Stmt::~Stmt() {
  if (os) (void)os->closeByStmt();
}

base::Error Stmt::Close() {
  std::lock_guard lock(mu);
  if (!os) return base::Error("Stmt is already closed");
  base::Error err = os->closeByStmt();
  os.reset();
  return err;
}

int Stmt::NumInput() {
  std::lock_guard lock(mu);
  if (!os) return -1;
  return static_cast<int>(os->Parameters.size());
}

base::Error Stmt::Run(std::stop_token stop, std::span<const sqldb::Value> args) {
  if (!os) return base::Error("Stmt is closed");
  bool read_by_rows;
  {
    std::lock_guard lock(os->mu);
    read_by_rows = os->usedByRows;
  }
  if (read_by_rows) {
    // Open rows keep reading the old handle; this run gets a new one.
    (void)os->closeByStmt();
    os.reset();
    auto fresh = c->PrepareODBCStmt(query);
    if (!fresh) return fresh.error();
    os = std::move(*fresh);
  }
  return os->Exec(std::move(stop), args);
}

base::Result<std::unique_ptr<sqldb::driver::Result>> Stmt::Exec(std::stop_token stop,
                                                                std::span<const sqldb::Value> args) {
  std::lock_guard lock(mu);
  if (base::Error err = Run(std::move(stop), args)) return base::Fail(err);
  // A driver that gives no count leaves it at 0.
  SQLLEN n = 0;
  if (IsError(SQLRowCount(os->h, &n))) return base::Fail(NewError("SQLRowCount", os->h));
  return std::make_unique<Result>(n);
}

base::Result<std::unique_ptr<sqldb::driver::Rows>> Stmt::Query(std::stop_token stop,
                                                               std::span<const sqldb::Value> args) {
  std::lock_guard lock(mu);
  if (base::Error err = Run(stop, args)) return base::Fail(err);
  if (base::Error err = os->BindColumns()) return base::Fail(err);
  {
    std::lock_guard l(os->mu);
    os->usedByRows = true;
  }
  return std::make_unique<Rows>(os, std::move(stop));
}

// ---- Rows

Rows::~Rows() {
  if (os) (void)Close();
}

std::vector<std::string> Rows::Columns() {
  std::vector<std::string> names;
  if (!os) return names;
  names.reserve(os->Cols.size());
  for (const auto& c : os->Cols) names.push_back(c->Name());
  return names;
}

base::Error Rows::Next(std::span<sqldb::Value> dest) {
  if (!os) return base::Error("Rows are closed");
  SQLRETURN ret;
  if (stop.stop_possible()) {
    Canceller cancel(stop, os->h);
    if (!cancel.Start()) return base::ErrContextCanceled();
    ret = SQLFetch(os->h);
    if (ret != SQL_NO_DATA && IsError(ret)) return cancel.Wrap(NewError("SQLFetch", os->h));
  } else {
    ret = SQLFetch(os->h);
    if (ret != SQL_NO_DATA && IsError(ret)) return NewError("SQLFetch", os->h);
  }
  if (ret == SQL_NO_DATA) return sqldb::ErrEndOfData();
  const size_t n = std::min(dest.size(), os->Cols.size());
  for (size_t i = 0; i < n; ++i) {
    if (base::Error err = os->Cols[i]->Value(os->h, static_cast<int>(i), dest[i])) return err;
  }
  return {};
}

base::Error Rows::Close() {
  if (!os) return {};
  base::Error err = os->closeByRows();
  os.reset();
  return err;
}

base::Result<int64_t> Result::LastInsertId() { return base::Fail(base::Error("not implemented")); }

}  // namespace odbc
