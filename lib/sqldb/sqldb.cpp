/*
 * Keeps a registry of named drivers under a mutex. Open only looks up a driver and stores it with
 * the connection string; the connection is made lazily by Connect and held in one Link shared
 * through shared_ptr by the DB and any open Rows. An error that wraps ErrBadConn marks the link
 * bad, and the next Connect drops it and opens a new one. Exec prepares, runs and closes a
 * statement. Query instead hands the statement and the driver rows to a Rows, which releases them
 * when Next reaches the end or on Close.
 */
#include "lib/sqldb/sqldb.hpp"

#include <map>
#include <mutex>

#include "lib/base/quote.hpp"
#include "lib/base/wait.hpp"

namespace sqldb {

const base::Error& ErrBadConn() {
  // Built once and never freed, so the returned reference stays valid even during static
  // destruction.
  static const base::Error* e = new base::Error(base::Error::Sentinel("driver: bad connection"));
  return *e;
}

const base::Error& ErrEndOfData() {
  static const base::Error* e = new base::Error(base::Error::Sentinel("EOF"));
  return *e;
}

namespace {

struct Registry {
  std::mutex mu;
  // std::less<> lets find take a string_view without building a std::string.
  std::map<std::string, driver::Driver*, std::less<>> drivers;
};

Registry& Drivers() {
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

base::Error Register(std::string_view name, driver::Driver* driver) {
  Registry& r = Drivers();
  std::lock_guard lock(r.mu);
  if (!driver) return base::Errorf("sql: Register driver is nil");
  // emplace never overwrites: a second Register under the same name is an error, and the first
  // driver stays.
  if (!r.drivers.emplace(std::string(name), driver).second) {
    return base::Errorf("sql: Register called twice for driver %s", std::string(name));
  }
  return {};
}

// One connection, shared by the DB and the rows read from it; closed when
// the last of them lets go.
struct Link {
  std::shared_ptr<driver::Conn> conn;
  // Set when any use returns an error that wraps ErrBadConn. Connect then stops handing this link
  // out, though Rows that hold it keep it alive.
  bool bad = false;

  base::Error Close() {
    if (!conn) return {};
    base::Error err = conn->Close();
    // conn is reset so that the destructor's Close does nothing after an explicit Close.
    conn.reset();
    return err;
  }
  ~Link() { (void)Close(); }
};

namespace {

void MarkIfBad(Link* link, const base::Error& err) {
  if (link && base::Is(err, ErrBadConn())) link->bad = true;
}

}  // namespace

// ---- Rows

Rows::Rows(Rows&&) noexcept = default;
Rows& Rows::operator=(Rows&& other) noexcept {
  if (this != &other) {
    (void)Close();
    link_ = std::move(other.link_);
    stmt_ = std::move(other.stmt_);
    rows_ = std::move(other.rows_);
    row_ = std::move(other.row_);
    err_ = std::move(other.err_);
  }
  return *this;
}
Rows::~Rows() { (void)Close(); }

std::vector<std::string> Rows::Columns() const {
  if (!rows_) return {};
  return rows_->Columns();
}

// Reads the next row into row_. Any error ends the iteration and closes; end-of-data is not kept
// in err_, so only a real failure remains there.
bool Rows::Next() {
  if (!rows_) return false;
  base::Error err = rows_->Next(row_);
  if (!err) return true;
  if (!base::Is(err, ErrEndOfData())) {
    err_ = err;
    MarkIfBad(link_.get(), err);
  }
  (void)Close();
  return false;
}

// Rows close before their statement, and the first error is the one returned. The link is released
// last, which closes the connection when the DB has already let go of it.
base::Error Rows::Close() {
  base::Error err;
  if (rows_) {
    err = rows_->Close();
    MarkIfBad(link_.get(), err);
    rows_.reset();
  }
  if (stmt_) {
    base::Error e = stmt_->Close();
    MarkIfBad(link_.get(), e);
    if (!err) err = e;
    stmt_.reset();
  }
  link_.reset();
  return err;
}

// ---- DB

DB::DB(DB&&) noexcept = default;
DB& DB::operator=(DB&& other) noexcept {
  if (this != &other) {
    (void)Close();
    driver_ = other.driver_;
    conn_ = std::move(other.conn_);
    link_ = std::move(other.link_);
  }
  return *this;
}
DB::~DB() { (void)Close(); }

base::Result<DB> Open(std::string_view driver, std::string conn) {
  Registry& r = Drivers();
  std::lock_guard lock(r.mu);
  auto it = r.drivers.find(driver);
  if (it == r.drivers.end()) return base::Fail(base::Errorf("sql: unknown driver %s", base::Quote(driver)));
  DB db;
  db.driver_ = it->second;
  db.conn_ = std::move(conn);
  return db;
}

base::Result<std::shared_ptr<Link>> DB::Connect(std::stop_token stop) {
  if (stop.stop_requested()) return base::Fail(base::ErrContextCanceled());
  // A bad link is dropped here, so a new connection is opened below.
  if (link_ && link_->bad) link_.reset();
  if (!link_) {
    // driver_ is null after Close and in a DB that Open did not make.
    if (!driver_) return base::Fail(base::Error("sql: database is closed"));
    auto conn = driver_->Open(conn_);
    if (!conn) return base::Fail(conn.error());
    link_ = std::make_shared<Link>();
    link_->conn = std::move(*conn);
  }
  // The connection may have taken a while: a stop meanwhile still comes
  // before the statement.
  if (stop.stop_requested()) return base::Fail(base::ErrContextCanceled());
  return link_;
}

// Only an error that wraps ErrBadConn discards the link; any other error keeps the connection for
// the next call.
void DB::Forget(const base::Error& err) {
  if (link_ && base::Is(err, ErrBadConn())) {
    link_->bad = true;
    link_.reset();
  }
}

base::Error DB::Ping(std::stop_token stop) {
  auto link = Connect(stop);
  return link ? base::Error() : link.error();
}

base::Result<int64_t> DB::Exec(std::stop_token stop, std::string_view query, std::span<const Value> args) {
  auto link = Connect(stop);
  if (!link) return base::Fail(link.error());
  auto stmt = (*link)->conn->Prepare(query);
  if (!stmt) {
    Forget(stmt.error());
    return base::Fail(stmt.error());
  }
  auto res = (*stmt)->Exec(stop, args);
  // The statement is closed before the result is checked, so it is closed on both paths; its close
  // error serves only to mark the connection bad.
  base::Error closed = (*stmt)->Close();
  if (!res) {
    Forget(res.error());
    return base::Fail(res.error());
  }
  Forget(closed);
  return (*res)->RowsAffected();
}

base::Result<Rows> DB::Query(std::stop_token stop, std::string_view query, std::span<const Value> args) {
  auto link = Connect(stop);
  if (!link) return base::Fail(link.error());
  auto stmt = (*link)->conn->Prepare(query);
  if (!stmt) {
    Forget(stmt.error());
    return base::Fail(stmt.error());
  }
  auto rows = (*stmt)->Query(stop, args);
  if (!rows) {
    (void)(*stmt)->Close();
    Forget(rows.error());
    return base::Fail(rows.error());
  }
  Rows out;
  // Rows share the link, so the connection outlives DB::Close while they are open.
  out.link_ = *link;
  out.stmt_ = std::move(*stmt);
  out.rows_ = std::move(*rows);
  // row_ gets one slot per column before the first Next fills it.
  out.row_.resize(out.rows_->Columns().size());
  return out;
}

base::Error DB::Close() {
  driver_ = nullptr;
  if (!link_) return {};
  std::shared_ptr<Link> link = std::move(link_);
  // Rows still open keep the connection until they close.
  if (link.use_count() > 1) return {};
  return link->Close();
}

}  // namespace sqldb
