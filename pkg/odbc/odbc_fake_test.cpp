// The driver against a table of ODBC procedures of the test's own: the
// failures and answers that real drivers seldom give on demand.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/testing.hpp"
#include "lib/base/utf.hpp"
#include "lib/base/wait.hpp"
#include "pkg/odbc/driver.hpp"

namespace odbc {
namespace {

using namespace api;

// One scripted diagnostic record. GetDiagRecW hands back the record's own number as its native
// code.
struct Rec {
  std::string state, msg;
};

// The arguments the driver passed to SQLBindCol for one column. They are kept so a row callback
// can write into the driver's own buffer and length indicator.
struct BoundCol {
  SQLSMALLINT ctype;
  void* buf;
  SQLLEN len;
  SQLLEN* ind;
};

// The arguments of one SQLBindParameter call. Calls are appended in order for the binding tests to
// inspect.
struct BoundParam {
  SQLSMALLINT ctype, sqltype, decimals;
  SQLULEN size;
  SQLPOINTER buf;
  SQLLEN len;
  SQLLEN* ind;
};

// A result column as DescribeColW reports it. Its position in Fake::cols is its zero-based column
// number.
struct DescribedCol {
  std::string name;
  SQLSMALLINT type;
  SQLULEN size;
};

// A parameter as DescribeParam reports it. A failing ret is returned without writing any outputs.
struct DescribedParam {
  SQLRETURN ret;
  SQLSMALLINT type;
  SQLULEN size;
  SQLSMALLINT decimals;
};

// A driver manager that answers as the test says. Handles are numbers; a
// call that the test does not script succeeds.
struct Fake {
  // Handles are consecutive numbers starting here, so the last handle allocated is next - 1.
  uintptr_t next = 0x100;
  // Handles not yet freed, with their kind. FreeHandle refuses a handle that is unknown or freed
  // under another kind.
  std::map<uintptr_t, SQLSMALLINT> live;
  // Scripted records per handle, written by Fail and read by the default GetDiagRecW.
  std::map<uintptr_t, std::vector<Rec>> diag;
  // Call names in order. Some are qualified, as with commit or rollback, or the login-timeout
  // attribute, so tests can count them apart.
  std::vector<std::string> calls;
  // Guards next, live, diag and calls.
  std::mutex mu;

  // Hooks that script answers. A hook left empty makes its call succeed.
  std::function<SQLRETURN(SQLSMALLINT kind)> alloc;
  std::function<SQLRETURN(void* h, SQLINTEGER attr, uintptr_t v, SQLINTEGER len)> set_env, set_conn;
  std::function<SQLRETURN(void* h, const std::string& conn, void* wnd, SQLSMALLINT len, SQLUSMALLINT mode)> connect;
  std::function<SQLRETURN(void* h)> prepare, execute, disconnect, cancel;
  std::function<SQLRETURN(SQLSMALLINT completion)> end_tran;
  std::function<SQLRETURN(SQLLEN* n)> row_count;
  // When set, this replaces the per-handle records entirely, so a test can make reading
  // diagnostics fail or never end.
  std::function<SQLRETURN(SQLSMALLINT rec, SQLWCHAR* state, SQLWCHAR* msg)> get_diag;
  std::vector<DescribedCol> cols;
  std::vector<DescribedParam> params;
  // Keyed by zero-based column, because BindCol stores col - 1.
  std::map<int, BoundCol> bound;
  std::vector<BoundParam> bound_params;
  // Fills the bound columns for a row; false: no more rows.
  std::function<bool(std::map<int, BoundCol>&)> row;
  // Receives a zero-based column. Unlike the other hooks it has no default, so any test that reads
  // a chunked column must set it.
  std::function<SQLRETURN(int col, SQLSMALLINT ctype, void* buf, SQLLEN len, SQLLEN* ind)> get_data;

  // Registers a fresh handle of the given kind; the number itself serves as the handle.
  void* New(SQLSMALLINT kind) {
    std::lock_guard lock(mu);
    uintptr_t h = next++;
    live[h] = kind;
    return reinterpret_cast<void*>(h);
  }
  void Call(const std::string& name) {
    std::lock_guard lock(mu);
    calls.push_back(name);
  }
  int Count(const std::string& name) {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(calls.begin(), calls.end(), name));
  }
  // Stores the records under the handle and returns SQL_ERROR, so one expression both scripts the
  // diagnostics and fails the call. An empty list gives a failure with no records.
  SQLRETURN Fail(void* h, std::vector<Rec> recs) {
    std::lock_guard lock(mu);
    diag[reinterpret_cast<uintptr_t>(h)] = std::move(recs);
    return SQL_ERROR;
  }
};

// The procedures are capture-free lambdas, so they reach the test's Fake through this pointer.
// SetUp sets it and TearDown clears it.
Fake* g = nullptr;

// Writes s as UTF-16, cut to max - 1 units so a NUL always fits. For example, a 600-character
// message into 512 units keeps 511 and the NUL. max must be at least 1.
void Put(SQLWCHAR* out, size_t max, const std::string& s) {
  std::u16string u = base::Utf16(s);
  size_t n = std::min(u.size(), max - 1);
  std::memcpy(out, u.data(), n * 2);
  out[n] = 0;
}

// The table the driver calls in place of the driver manager. Entries are positional, and each is
// marked with the procedure it stands for.
const Procs kFake = {
    // AllocHandle
    [](SQLSMALLINT kind, void*, void** out) -> SQLRETURN {
      g->Call("SQLAllocHandle");
      if (g->alloc) {
        SQLRETURN r = g->alloc(kind);
        // A refusing alloc hook makes no handle and leaves *out unwritten.
        if (IsError(r)) return r;
      }
      *out = g->New(kind);
      return SQL_SUCCESS;
    },
    // BindCol
    [](void*, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) -> SQLRETURN {
      g->Call("SQLBindCol");
      // ODBC columns are one-based; the map is zero-based.
      g->bound[col - 1] = BoundCol{ctype, buf, len, ind};
      return SQL_SUCCESS;
    },
    // BindParameter
    [](void*, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT ctype, SQLSMALLINT sqltype, SQLULEN size, SQLSMALLINT dec,
       SQLPOINTER buf, SQLLEN len, SQLLEN* ind) -> SQLRETURN {
      g->Call("SQLBindParameter");
      g->bound_params.push_back(BoundParam{ctype, sqltype, dec, size, buf, len, ind});
      return SQL_SUCCESS;
    },
    // Cancel
    [](void* h) -> SQLRETURN {
      g->Call("SQLCancel");
      return g->cancel ? g->cancel(h) : SQL_SUCCESS;
    },
    // CloseCursor
    [](void*) -> SQLRETURN {
      g->Call("SQLCloseCursor");
      return SQL_SUCCESS;
    },
    // DescribeColW: a name that does not fit is cut, with SQL_SUCCESS_WITH_INFO.
    [](void*, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT max, SQLSMALLINT* len, SQLSMALLINT* type, SQLULEN* size,
       SQLSMALLINT*, SQLSMALLINT*) -> SQLRETURN {
      g->Call("SQLDescribeCol");
      const DescribedCol& c = g->cols.at(col - 1);
      std::u16string u = base::Utf16(c.name);
      Put(name, static_cast<size_t>(max), c.name);
      *len = static_cast<SQLSMALLINT>(u.size());
      *type = c.type;
      *size = c.size;
      // A 150-unit name into a max of 150 gets SQL_SUCCESS_WITH_INFO, since 150 >= 150 leaves no
      // room for the NUL. *len still carries the full length, so the caller can retry with a
      // bigger buffer.
      return u.size() >= static_cast<size_t>(max) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    },
    // DescribeParam
    [](void*, SQLUSMALLINT par, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* dec, SQLSMALLINT*) -> SQLRETURN {
      g->Call("SQLDescribeParam");
      const DescribedParam& p = g->params.at(par - 1);
      // A failing describe returns before any output is written.
      if (IsError(p.ret)) return p.ret;
      *type = p.type;
      *size = p.size;
      *dec = p.decimals;
      return p.ret;
    },
    // Disconnect
    [](void* h) -> SQLRETURN {
      g->Call("SQLDisconnect");
      return g->disconnect ? g->disconnect(h) : SQL_SUCCESS;
    },
    // DriverConnectW
    [](void* h, void* wnd, SQLWCHAR* in, SQLSMALLINT len, SQLWCHAR* out, SQLSMALLINT, SQLSMALLINT* out_len,
       SQLUSMALLINT mode) -> SQLRETURN {
      g->Call("SQLDriverConnect");
      // The driver must not ask for the completed connection string back.
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(out_len, nullptr);
      // The input is measured up to its NUL rather than by len, so the text comes through even
      // when len is SQL_NTS.
      std::string conn = UTF16ToString(std::span<const SQLWCHAR>(in, std::char_traits<char16_t>::length(
                                                                          reinterpret_cast<const char16_t*>(in))));
      return g->connect ? g->connect(h, conn, wnd, len, mode) : SQL_SUCCESS;
    },
    // EndTran
    [](SQLSMALLINT, void*, SQLSMALLINT completion) -> SQLRETURN {
      // Commit and rollback are logged under different names so tests can count each one.
      g->Call(completion == SQL_COMMIT ? "SQLEndTran(commit)" : "SQLEndTran(rollback)");
      return g->end_tran ? g->end_tran(completion) : SQL_SUCCESS;
    },
    // Execute
    [](void* h) -> SQLRETURN {
      g->Call("SQLExecute");
      return g->execute ? g->execute(h) : SQL_SUCCESS;
    },
    // Fetch
    [](void*) -> SQLRETURN {
      g->Call("SQLFetch");
      // With no row hook, or a hook that returns false, the result set ends.
      if (!g->row || !g->row(g->bound)) return SQL_NO_DATA;
      return SQL_SUCCESS;
    },
    // FreeHandle
    [](SQLSMALLINT kind, void* h) -> SQLRETURN {
      g->Call("SQLFreeHandle");
      std::lock_guard lock(g->mu);
      auto it = g->live.find(reinterpret_cast<uintptr_t>(h));
      // A double free or a kind mismatch answers SQL_INVALID_HANDLE and leaves the live set
      // unchanged.
      if (it == g->live.end() || it->second != kind) return SQL_INVALID_HANDLE;
      g->live.erase(it);
      return SQL_SUCCESS;
    },
    // GetData
    [](void*, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf, SQLLEN len, SQLLEN* ind) -> SQLRETURN {
      g->Call("SQLGetData");
      // GetData hands the hook a zero-based column, matching bound.
      return g->get_data(col - 1, ctype, buf, len, ind);
    },
    // GetDiagRecW
    [](SQLSMALLINT, void* h, SQLSMALLINT rec, SQLWCHAR* state, SQLINTEGER* native, SQLWCHAR* msg, SQLSMALLINT max,
       SQLSMALLINT*) -> SQLRETURN {
      // Every diagnostic read must use a 512-unit message buffer, the size ReadDiag passes.
      EXPECT_EQ(max, 512);
      if (g->get_diag) return g->get_diag(rec, state, msg);
      std::lock_guard lock(g->mu);
      // operator[] creates an empty list for an unscripted handle, so such a handle answers
      // SQL_NO_DATA at record 1.
      auto& recs = g->diag[reinterpret_cast<uintptr_t>(h)];
      if (rec > static_cast<SQLSMALLINT>(recs.size())) return SQL_NO_DATA;
      Put(state, 6, recs[rec - 1].state);
      Put(msg, 512, recs[rec - 1].msg);
      *native = rec;
      return SQL_SUCCESS;
    },
    // NumParams
    [](void*, SQLSMALLINT* n) -> SQLRETURN {
      *n = static_cast<SQLSMALLINT>(g->params.size());
      return SQL_SUCCESS;
    },
    // NumResultCols
    [](void*, SQLSMALLINT* n) -> SQLRETURN {
      *n = static_cast<SQLSMALLINT>(g->cols.size());
      return SQL_SUCCESS;
    },
    // PrepareW
    [](void* h, SQLWCHAR*, SQLINTEGER len) -> SQLRETURN {
      g->Call("SQLPrepare");
      // Statement text must arrive NUL-terminated rather than with an explicit length.
      EXPECT_EQ(len, SQL_NTS);
      return g->prepare ? g->prepare(h) : SQL_SUCCESS;
    },
    // RowCount
    [](void*, SQLLEN* n) -> SQLRETURN { return g->row_count ? g->row_count(n) : SQL_SUCCESS; },
    // SetEnvAttr
    [](void* h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) -> SQLRETURN {
      g->Call("SQLSetEnvAttr");
      return g->set_env ? g->set_env(h, attr, reinterpret_cast<uintptr_t>(v), len) : SQL_SUCCESS;
    },
    // SetConnectAttrW
    [](void* h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) -> SQLRETURN {
      // The login timeout is logged under its own name so tests can find it apart from autocommit
      // changes.
      g->Call(attr == SQL_ATTR_LOGIN_TIMEOUT ? "SQLSetConnectAttr(login)" : "SQLSetConnectAttr");
      return g->set_conn ? g->set_conn(h, attr, reinterpret_cast<uintptr_t>(v), len) : SQL_SUCCESS;
    },
};

class FakeODBC : public ::testing::Test {
 protected:
  // Installs the fake table and swaps the driver's environment handle for a fake one, keeping the
  // old values to restore. before_ is taken after the swap, so each test compares handle counts
  // against its own start.
  void SetUp() override {
    g = &fake;
    old_ = SetProcs(&kFake);
    saved_env_ = drv.h;
    drv.h = SQLHENV{reinterpret_cast<uintptr_t>(fake.New(SQL_HANDLE_ENV))};
    before_ = drv.Snapshot();
  }
  void TearDown() override {
    // Restores in reverse order of SetUp.
    drv.h = saved_env_;
    SetProcs(old_);
    g = nullptr;
  }

  // Opens through the fake. It succeeds unless the test has scripted connect or set_conn to fail.
  std::shared_ptr<Conn> Connect() {
    auto c = drv.Open("DSN=fake");
    EXPECT_TRUE(c.has_value());
    return std::static_pointer_cast<Conn>(*c);
  }

  Fake fake;
  Counts before_;

 private:
  const Procs* old_ = nullptr;
  SQLHENV saved_env_{};
};

// ---- errors

TEST_F(FakeODBC, FailureTextsNameTheCallAndEveryRecord) {
  auto c = Connect();
  // Two records, which should come back as two lines under the call name.
  fake.prepare = [](void* h) { return g->Fail(h, {{"42S02", "no such table: t"}, {"01000", "see the log"}}); };
  auto st = c->Prepare("SELECT * FROM t");
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "SQLPrepare: {42S02} no such table: t\n{01000} see the log");
  // A plain failure is not a bad-connection error.
  EXPECT_FALSE(base::Is(st.error(), sqldb::ErrBadConn()));
  // The statement handle was freed after its records were read.
  EXPECT_EQ(drv.Snapshot().StmtCount, before_.StmtCount);

  // A failure with no records leaves only the prefix.
  fake.prepare = [](void* h) { return g->Fail(h, {}); };
  EXPECT_EQ(c->Prepare("x").error().message(), "SQLPrepare: ");
  EXPECT_TRUE(c->Close().ok());
  // Closing frees the connection handle, bringing the count back to where the test began.
  EXPECT_EQ(drv.Snapshot().ConnCount, before_.ConnCount);
}

TEST_F(FakeODBC, ALostLinkInAnyRecordMakesTheConnectionBad) {
  auto c = Connect();
  // The lost link is in the second record, not the first.
  fake.prepare = [](void* h) { return g->Fail(h, {{"HY000", "general"}, {"08S01", "link failure"}}); };
  auto st = c->Prepare("SELECT 1");
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(base::Is(st.error(), sqldb::ErrBadConn()));
  EXPECT_EQ(st.error().message(), "SQLPrepare: {HY000} general\n{08S01} link failure");
  // From now on the connection answers at once, without calling ODBC.
  const int allocs = fake.Count("SQLAllocHandle");
  EXPECT_TRUE(base::Is(c->Prepare("SELECT 1").error(), sqldb::ErrBadConn()));
  EXPECT_TRUE(base::Is(c->Begin().error(), sqldb::ErrBadConn()));
  EXPECT_EQ(fake.Count("SQLAllocHandle"), allocs);
  EXPECT_EQ(fake.Count("SQLPrepare"), 1);
}

TEST_F(FakeODBC, DiagnosticsThatCannotBeReadOrNeverEnd) {
  auto c = Connect();
  fake.prepare = [](void* h) { return g->Fail(h, {}); };
  // Reading the diagnostics fails with SQL_ERROR, and its value, -1, appears in the text.
  fake.get_diag = [](SQLSMALLINT, SQLWCHAR*, SQLWCHAR*) -> SQLRETURN { return SQL_ERROR; };
  EXPECT_EQ(c->Prepare("x").error().message(), "SQLGetDiagRec failed: ret=-1");

  int asked = 0;
  // Every record read succeeds, so only the kMaxDiagRecords cap ends the loop.
  fake.get_diag = [&](SQLSMALLINT, SQLWCHAR* state, SQLWCHAR* msg) -> SQLRETURN {
    ++asked;
    Put(state, 6, "HY000");
    Put(msg, 512, std::string(600, 'm'));
    return SQL_SUCCESS;
  };
  std::string text = c->Prepare("x").error().message();
  EXPECT_EQ(asked, kMaxDiagRecords);
  // 64 records are joined by 63 newlines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kMaxDiagRecords - 1);
  // A long message arrives cut to what the buffer holds.
  EXPECT_NE(text.find("{HY000} " + std::string(511, 'm') + "\n"), std::string::npos);
}

// ---- start-up and connections

TEST_F(FakeODBC, StartUpSetsTheEnvironmentAndGivesUpOnTheFirstRefusal) {
  std::vector<std::tuple<SQLINTEGER, uintptr_t, SQLINTEGER>> attrs;
  // Records each environment attribute set during start-up, in order.
  fake.set_env = [&](void*, SQLINTEGER a, uintptr_t v, SQLINTEGER len) -> SQLRETURN {
    attrs.emplace_back(a, v, len);
    return SQL_SUCCESS;
  };
  ASSERT_TRUE(initDriver().ok());
  using A = std::tuple<SQLINTEGER, uintptr_t, SQLINTEGER>;
  // The three attributes in the order set, each with its value and length.
  EXPECT_EQ(attrs, (std::vector<A>{A{200, 3, 0}, A{201, 2, -5}, A{202, 1, -5}}));
  EXPECT_EQ(drv.Snapshot().EnvCount, before_.EnvCount + 1);
  ASSERT_TRUE(drv.Close().ok());
  EXPECT_EQ(drv.Snapshot().EnvCount, before_.EnvCount);

  fake.set_env = [](void* h, SQLINTEGER a, uintptr_t, SQLINTEGER) -> SQLRETURN {
    // The second attribute, pooling, is refused; the others succeed.
    return a == SQL_ATTR_CONNECTION_POOLING ? g->Fail(h, {{"HYC00", "pooling not supported"}}) : SQL_SUCCESS;
  };
  base::Error err = initDriver();
  // The error names the driver's own setter, not the ODBC procedure.
  EXPECT_EQ(err.message(), "SQLSetEnvUIntPtrAttr: {HYC00} pooling not supported");
  // A refused start-up frees its environment and leaves the handle null.
  EXPECT_EQ(drv.Snapshot().EnvCount, before_.EnvCount);
  EXPECT_EQ(static_cast<SQLHANDLE>(drv.h), SQL_NULL_HANDLE);

  // Allocation fails and then its diagnostics cannot be read: SQL_INVALID_HANDLE, -2, becomes the
  // whole error.
  fake.alloc = [](SQLSMALLINT) -> SQLRETURN { return SQL_ERROR; };
  fake.get_diag = [](SQLSMALLINT, SQLWCHAR*, SQLWCHAR*) -> SQLRETURN { return SQL_INVALID_HANDLE; };
  EXPECT_EQ(initDriver().message(), "SQLGetDiagRec failed: ret=-2");
}

TEST_F(FakeODBC, ConnectingNeverPromptsAndTimesOutItsLogin) {
  std::string got;
  // The only connection attribute set is the login timeout of 30, passed as an unsigned integer.
  fake.set_conn = [](void*, SQLINTEGER a, uintptr_t v, SQLINTEGER len) -> SQLRETURN {
    EXPECT_EQ(a, SQL_ATTR_LOGIN_TIMEOUT);
    EXPECT_EQ(v, 30u);
    EXPECT_EQ(len, SQL_IS_UINTEGER);
    return SQL_SUCCESS;
  };
  fake.connect = [&](void*, const std::string& conn, void* wnd, SQLSMALLINT len, SQLUSMALLINT mode) -> SQLRETURN {
    got = conn;
    EXPECT_EQ(wnd, nullptr);
    EXPECT_EQ(len, SQL_NTS);
    EXPECT_EQ(mode, SQL_DRIVER_NOPROMPT);
    return SQL_SUCCESS;
  };
  // A non-ASCII connection string survives the trip through UTF-16 unchanged.
  auto c = drv.Open("Driver=X;Database=d\xc3\xa9");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(got, "Driver=X;Database=d\xc3\xa9");
  ASSERT_GE(fake.calls.size(), 3u);
  // The login timeout must be set before connecting; calls[0] is not checked.
  EXPECT_EQ(fake.calls[1], "SQLSetConnectAttr(login)");
  EXPECT_EQ(fake.calls[2], "SQLDriverConnect");
  EXPECT_TRUE((*c)->Close().ok());

  fake.connect = [](void* h, const std::string&, void*, SQLSMALLINT, SQLUSMALLINT) -> SQLRETURN {
    return g->Fail(h, {{"28000", "password authentication failed"}});
  };
  auto bad = drv.Open("DSN=x");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "SQLDriverConnect: {28000} password authentication failed");
  // A failed connect frees the connection handle it allocated.
  EXPECT_EQ(drv.Snapshot().ConnCount, before_.ConnCount);
}

TEST_F(FakeODBC, Transactions) {
  auto c = Connect();
  auto tx = c->Begin();
  ASSERT_TRUE(tx.has_value());
  // A second Begin is refused while one is open, as is a second Commit.
  EXPECT_EQ(c->Begin().error().message(), "already in a transaction");
  ASSERT_TRUE((*tx)->Commit().ok());
  EXPECT_EQ((*tx)->Commit().message(), "not in a transaction");
  EXPECT_EQ(fake.Count("SQLEndTran(commit)"), 1);
  // Autocommit off for the transaction, on again after it.
  EXPECT_EQ(fake.Count("SQLSetConnectAttr"), 2);

  // Closing with a transaction open rolls it back first.
  auto tx2 = c->Begin();
  ASSERT_TRUE(tx2.has_value());
  // Clearing the log makes indices count from Close; calls[1] is not checked.
  fake.calls.clear();
  EXPECT_TRUE(c->Close().ok());
  ASSERT_GE(fake.calls.size(), 3u);
  EXPECT_EQ(fake.calls[0], "SQLEndTran(rollback)");
  EXPECT_EQ(fake.calls[2], "SQLDisconnect");

  // A transaction that cannot end leaves the connection unusable.
  auto c2 = Connect();
  auto tx3 = c2->Begin();
  ASSERT_TRUE(tx3.has_value());
  // Every SQLEndTran now fails.
  fake.end_tran = [](SQLSMALLINT) -> SQLRETURN { return SQL_ERROR; };
  EXPECT_FALSE((*tx3)->Rollback().ok());
  // The failed rollback marks the connection bad, so later calls report ErrBadConn.
  EXPECT_TRUE(base::Is(c2->Prepare("x").error(), sqldb::ErrBadConn()));
}

// ---- statements

TEST_F(FakeODBC, ArgumentsMustMatchTheMarkers) {
  auto c = Connect();
  // The third parameter fails to describe, yet NumInput still reports three markers.
  fake.params = {{SQL_SUCCESS, SQL_INTEGER, 10, 0}, {SQL_SUCCESS, SQL_INTEGER, 10, 0}, {SQL_ERROR, 0, 0, 0}};
  auto st = c->Prepare("INSERT INTO t VALUES (?, ?, ?)");
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ((*st)->NumInput(), 3);
  std::vector<sqldb::Value> two{int64_t{1}, int64_t{2}};
  auto r = (*st)->Exec({}, two);
  ASSERT_FALSE(r.has_value());
  // The count is checked before anything is bound or executed.
  EXPECT_EQ(r.error().message(), "wrong number of arguments 2, 3 expected");
  EXPECT_EQ(fake.Count("SQLExecute"), 0);
  EXPECT_EQ(fake.Count("SQLBindParameter"), 0);
  EXPECT_TRUE((*st)->Close().ok());
  // Closing twice and using a closed statement are errors; NumInput gives -1 once closed.
  EXPECT_EQ((*st)->Close().message(), "Stmt is already closed");
  EXPECT_EQ((*st)->NumInput(), -1);
  EXPECT_EQ((*st)->Exec({}, {}).error().message(), "Stmt is closed");
}

TEST_F(FakeODBC, RowCounts) {
  auto c = Connect();
  auto st = c->Prepare("UPDATE t SET a = 1 WHERE 0");
  ASSERT_TRUE(st.has_value());
  // No rows touched: SQL_NO_DATA is a success, and the count is what the
  // driver reports.
  fake.execute = [](void*) -> SQLRETURN { return SQL_NO_DATA; };
  fake.row_count = [](SQLLEN* n) -> SQLRETURN {
    *n = 7;
    return SQL_SUCCESS;
  };
  auto r = (*st)->Exec({}, {});
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // The count comes from SQLRowCount even though execute returned SQL_NO_DATA.
  EXPECT_EQ(*(*r)->RowsAffected(), 7);
  EXPECT_EQ((*r)->LastInsertId().error().message(), "not implemented");
  // A driver that succeeds without a count gives 0.
  fake.row_count = [](SQLLEN*) -> SQLRETURN { return SQL_SUCCESS; };
  // The hook leaves *n unwritten, so the 0 is the driver's own starting value.
  EXPECT_EQ(*(*(*st)->Exec({}, {}))->RowsAffected(), 0);
  fake.row_count = [](SQLLEN*) -> SQLRETURN { return SQL_ERROR; };
  // rfind with position 0 tests that the message starts with the prefix.
  EXPECT_EQ((*st)->Exec({}, {}).error().message().rfind("SQLRowCount: ", 0), 0u);
  fake.execute = [](void* h) { return g->Fail(h, {{"23000", "constraint"}}); };
  EXPECT_EQ((*st)->Exec({}, {}).error().message(), "SQLExecute: {23000} constraint");
}

TEST_F(FakeODBC, AStopBeforeTheStatementKeepsItFromStarting) {
  auto c = Connect();
  auto st = c->Prepare("DELETE FROM t");
  ASSERT_TRUE(st.has_value());
  std::stop_source stop;
  // The stop is requested before Exec is called.
  stop.request_stop();
  auto r = (*st)->Exec(stop.get_token(), {});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrContextCanceled()));
  EXPECT_EQ(fake.Count("SQLExecute"), 0);
}

TEST_F(FakeODBC, AStopWhileTheStatementRunsCancelsIt) {
  auto c = Connect();
  auto st = c->Prepare("SELECT slow()");
  ASSERT_TRUE(st.has_value());
  std::atomic<bool> running{false}, canceled{false};
  // Runs for up to 10000 ms unless canceled, then fails with the cancel state.
  fake.execute = [&](void* h) -> SQLRETURN {
    running = true;
    for (int i = 0; i < 10000 && !canceled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return canceled ? g->Fail(h, {{"HY008", "Operation canceled"}}) : SQL_SUCCESS;
  };
  fake.cancel = [&](void*) -> SQLRETURN {
    canceled = true;
    return SQL_SUCCESS;
  };
  std::stop_source stop;
  // Requests the stop only once the statement is running, so the stop lands mid-statement.
  std::thread stopper([&] {
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop.request_stop();
  });
  auto r = (*st)->Exec(stop.get_token(), {});
  stopper.join();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(base::Is(r.error(), base::ErrContextCanceled()));
  // The canceled error matches ErrContextCanceled and still carries the driver's text.
  EXPECT_EQ(r.error().message(), "SQLExecute: {HY008} Operation canceled");
  EXPECT_EQ(fake.Count("SQLCancel"), 1);

  // A stop after the statement ended cancels nothing.
  fake.execute = nullptr;
  std::stop_source later;
  auto ok = (*st)->Exec(later.get_token(), {});
  ASSERT_TRUE(ok.has_value());
  later.request_stop();
  EXPECT_EQ(fake.Count("SQLCancel"), 1);
}

// ---- columns

TEST_F(FakeODBC, LongColumnNamesComeBackWhole) {
  auto c = Connect();
  // The test expects these names whole, so the driver must deal with a cut name from DescribeColW.
  fake.cols = {{std::string(150, 'a'), SQL_INTEGER, 10}, {std::string(200, 'b'), SQL_INTEGER, 10},
               {"n\xc3\xa9", SQL_INTEGER, 10}};
  auto st = c->Prepare("SELECT");
  auto rows = (*st)->Query({}, {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  EXPECT_EQ((*rows)->Columns(), (std::vector<std::string>{std::string(150, 'a'), std::string(200, 'b'), "n\xc3\xa9"}));
}

TEST_F(FakeODBC, BufferSizesAndWhatIsBound) {
  auto c = Connect();
  // Each case pairs a described column with what the driver should bind. For example, SQL_CHAR of
  // 1024 gets 1024 × 4 + 1 = 4097 bytes by the same rule as VARCHAR. A buffer of 0 means no
  // SQLBindCol call for that column.
  struct Case {
    SQLSMALLINT type;
    SQLULEN size;
    SQLSMALLINT ctype;
    SQLLEN buffer;  // 0: read at each row
  } cases[] = {
      {SQL_WVARCHAR, 10, SQL_C_WCHAR, 42},  // ten characters of two units each, and the NUL
      {SQL_VARCHAR, 10, SQL_C_CHAR, 41},    // ten characters of four bytes each, and the NUL
      {SQL_VARBINARY, 4, SQL_C_BINARY, 8},  {SQL_CHAR, 1024, SQL_C_CHAR, 4097},
      {SQL_INTEGER, 10, SQL_C_LONG, 8},     {SQL_BIGINT, 19, SQL_C_SBIGINT, 8},
      {SQL_DECIMAL, 10, SQL_C_DOUBLE, 8},   {SQL_TYPE_TIMESTAMP, 23, SQL_C_TYPE_TIMESTAMP, 16},
      {SQL_GUID, 36, SQL_C_GUID, 16},       {SQL_BIT, 1, SQL_C_BIT, 8},
      {SQL_TYPE_DATE, 10, SQL_C_DATE, 8},
      // Wider or unlimited: chunked, and so is everything after them.
      {SQL_VARCHAR, 2000, SQL_C_CHAR, 0},   {SQL_INTEGER, 10, SQL_C_LONG, 0},
  };
  for (const Case& k : cases) fake.cols.push_back({"c", k.type, k.size});
  auto st = c->Prepare("SELECT");
  auto rows = (*st)->Query({}, {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // Case i is column i, since bound is zero-based.
    auto it = fake.bound.find(static_cast<int>(i));
    if (cases[i].buffer == 0) {
      EXPECT_EQ(it, fake.bound.end());
      continue;
    }
    ASSERT_NE(it, fake.bound.end());
    EXPECT_EQ(it->second.ctype, cases[i].ctype);
    EXPECT_EQ(it->second.len, cases[i].buffer);
  }

  // Both types are refused with their type number in the message.
  for (SQLSMALLINT unsupported : {SQL_TYPE_TIME, SQL_UNKNOWN_TYPE}) {
    fake.cols = {{"t", unsupported, 8}};
    auto q = (*c->Prepare("SELECT"))->Query({}, {});
    ASSERT_FALSE(q.has_value());
    EXPECT_EQ(q.error().message(), "unsupported column type " + std::to_string(unsupported));
  }
  fake.cols = {};
  // A statement with no columns cannot be queried.
  EXPECT_EQ((*c->Prepare("INSERT"))->Query({}, {}).error().message(), "Stmt did not create a result set");
}

// Reads one row of one column whose bound buffer the test fills.
class OneColumn : public FakeODBC {
 protected:
  // Drops the connection before the fake procedures are swapped out, so it closes against the
  // fake.
  void TearDown() override {
    c_.reset();
    FakeODBC::TearDown();
  }
  // Each call opens a fresh connection with a single column. The row hook runs fill on the bound
  // buffer at every fetch, and the one value read goes to *out.
  base::Error Read(SQLSMALLINT type, SQLULEN size, std::function<void(BoundCol&)> fill, sqldb::Value* out) {
    c_ = Connect();
    fake.bound.clear();
    fake.cols = {{"c", type, size}};
    fake.row = [fill](std::map<int, BoundCol>& b) {
      // A chunked column is not bound, so fill is skipped for it.
      if (auto it = b.find(0); it != b.end()) fill(it->second);
      return true;
    };
    auto rows = (*c_->Prepare("SELECT"))->Query({}, {});
    if (!rows) return rows.error();
    std::vector<sqldb::Value> row(1);
    base::Error err = (*rows)->Next(row);
    *out = row[0];
    return err;
  }
  std::shared_ptr<Conn> c_;
};

TEST_F(OneColumn, BoundValues) {
  sqldb::Value v;
  const uint8_t guid[16] = {0xff, 0x19, 0x96, 0x6f, 0x86, 0x8b, 0x11, 0xd0,
                            0xb4, 0x2d, 0x00, 0xc0, 0x4f, 0xc9, 0x64, 0xff};
  // The bound GUID bytes must come back as the text form below.
  ASSERT_TRUE(Read(SQL_GUID, 36, [&](BoundCol& b) { std::memcpy(b.buf, guid, 16), *b.ind = 16; }, &v).ok());
  EXPECT_EQ(std::get<std::string>(v), "6f9619ff-8b86-d011-b42d-00c04fc964ff");

  ASSERT_TRUE(Read(SQL_INTEGER, 10, [](BoundCol& b) { *b.ind = SQL_NULL_DATA; }, &v).ok());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(v));

  // A 4-byte integer reported as 2 bytes fails the row.
  EXPECT_EQ(Read(SQL_INTEGER, 10, [](BoundCol& b) { *b.ind = 2; }, &v).message(),
            "wrong column #0 length 2 returned, 4 expected");

  // A value longer than its buffer fails the row rather than coming back
  // cut; so does one that leaves no room for its closing NUL.
  EXPECT_EQ(Read(SQL_VARCHAR, 10, [](BoundCol& b) { *b.ind = 50; }, &v).message(),
            "too much data returned: 50 bytes returned, but buffer size is 41");
  // 41 bytes exactly fills the 41-byte buffer and leaves no room for the NUL, so it fails as well.
  EXPECT_EQ(Read(SQL_VARCHAR, 10, [](BoundCol& b) { *b.ind = 41; }, &v).message(),
            "too much data returned: 41 bytes returned, but buffer size is 41");
  // The copy includes the NUL, 4 bytes, while the indicator reports 3.
  ASSERT_TRUE(Read(SQL_VARCHAR, 10, [](BoundCol& b) { std::memcpy(b.buf, "abc", 4), *b.ind = 3; }, &v).ok());
  EXPECT_EQ(std::get<sqldb::Bytes>(v).data, "abc");
}

TEST_F(OneColumn, ChunkedValuesComeBackWholeInBoundedChunks) {
  // Just over 3 MiB, so it arrives in many chunks.
  const std::string text(3 * 1024 * 1024 + 5, 'x');
  struct Case {
    const char* what;
    SQLLEN reported;  // what the driver says remains; 0: the truth
  } cases[] = {{"true lengths", 0}, {"no total", SQL_NO_TOTAL}, {"a huge length", SQLLEN{1} << 40}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    size_t pos = 0;
    SQLLEN largest = 0;
    // Acts as a driver serving the text in pieces. Each piece fills the buffer but one byte, which
    // takes the NUL, and the indicator reports what remains.
    fake.get_data = [&](int, SQLSMALLINT ctype, void* buf, SQLLEN len, SQLLEN* ind) -> SQLRETURN {
      EXPECT_EQ(ctype, SQL_C_CHAR);
      largest = std::max(largest, len);
      const size_t rest = text.size() - pos;
      // len - 1 keeps the last byte for the NUL.
      const size_t n = std::min(rest, static_cast<size_t>(len - 1));
      std::memcpy(buf, text.data() + pos, n);
      static_cast<char*>(buf)[n] = 0;
      pos += n;
      if (n == rest) {
        *ind = static_cast<SQLLEN>(n);
        return SQL_SUCCESS;
      }
      *ind = k.reported ? k.reported : static_cast<SQLLEN>(rest);
      return SQL_SUCCESS_WITH_INFO;
    };
    sqldb::Value v;
    ASSERT_TRUE(Read(SQL_LONGVARCHAR, 0, [](BoundCol&) {}, &v).ok());
    EXPECT_EQ(std::get<sqldb::Bytes>(v).data.size(), text.size());
    // Even with a reported length of 2^40 bytes, no single read asks for more than kMaxChunk.
    EXPECT_LE(largest, static_cast<SQLLEN>(kMaxChunk));
  }

  // Information other than a truncation is an error.
  fake.get_data = [](int, SQLSMALLINT, void* buf, SQLLEN, SQLLEN* ind) -> SQLRETURN {
    static_cast<char*>(buf)[0] = 0;
    *ind = 5000;
    return SQL_SUCCESS_WITH_INFO;
  };
  c_ = Connect();
  fake.cols = {{"c", SQL_WLONGVARCHAR, 0}};
  fake.row = [](std::map<int, BoundCol>&) { return true; };
  auto rows = (*c_->Prepare("SELECT"))->Query({}, {});
  ASSERT_TRUE(rows.has_value());
  auto os_handle = g->next - 1;  // the statement handle
  // A record whose state is not a truncation makes the WITH_INFO answer an error.
  g->diag[os_handle] = {{"22003", "out of range"}};
  std::vector<sqldb::Value> row(1);
  EXPECT_EQ((*rows)->Next(row).message(), "SQLGetData: {22003} out of range");
  // A null in a chunked column.
  fake.get_data = [](int, SQLSMALLINT, void*, SQLLEN, SQLLEN* ind) -> SQLRETURN {
    *ind = SQL_NULL_DATA;
    return SQL_SUCCESS;
  };
  // A null in a chunked column reads as monostate, not as empty bytes.
  ASSERT_TRUE((*rows)->Next(row).ok());
  EXPECT_TRUE(std::holds_alternative<std::monostate>(row[0]));
}

// ---- parameters

TEST_F(FakeODBC, ParametersAreDescribedOnceAndWidenedWithoutASize) {
  auto c = Connect();
  // Sizes of 0 widen to the long types, and a sized VARCHAR stays as it is. The fifth parameter
  // fails to describe but is still listed, unmarked.
  fake.params = {{SQL_SUCCESS, SQL_WVARCHAR, 0, 0},   {SQL_SUCCESS, SQL_VARBINARY, 0, 0},
                 {SQL_SUCCESS, SQL_VARCHAR, 0, 0},    {SQL_SUCCESS, SQL_VARCHAR, 10, 0},
                 {SQL_ERROR, SQL_INTEGER, 4, 0}};
  // Called directly on a fresh fake statement handle, with no prepare.
  auto ps = ExtractParameters(SQLHSTMT{reinterpret_cast<uintptr_t>(fake.New(SQL_HANDLE_STMT))});
  ASSERT_TRUE(ps.has_value());
  ASSERT_EQ(ps->size(), 5u);
  EXPECT_EQ((*ps)[0].SQLType, SQL_WLONGVARCHAR);
  EXPECT_EQ((*ps)[1].SQLType, SQL_LONGVARBINARY);
  EXPECT_EQ((*ps)[2].SQLType, SQL_LONGVARCHAR);
  EXPECT_EQ((*ps)[3].SQLType, SQL_VARCHAR);
  EXPECT_TRUE((*ps)[3].isDescribed);
  EXPECT_FALSE((*ps)[4].isDescribed);
}

TEST_F(FakeODBC, HowEachArgumentIsBound) {
  using namespace std::chrono;
  const base::TimePoint t = base::TimePoint(seconds(1700000000)) + milliseconds(123);
  Parameter ts7;
  ts7.isDescribed = true;
  ts7.SQLType = SQL_TYPE_TIMESTAMP;
  ts7.Decimal = 7;
  Parameter described_char;
  described_char.isDescribed = true;
  described_char.SQLType = SQL_VARCHAR;
  // The arguments expected from the single SQLBindParameter call for each value. Per the cases,
  // 2147483646 and -2147483647 bind as 32-bit, and one step further out as 64-bit. Three code
  // points of text become 3 units and 6 bytes. A described VARCHAR keeps its type for "ab" but
  // widens to WLONGVARCHAR at 4000 characters.
  struct Case {
    const char* what;
    Parameter p;
    sqldb::Value v;
    SQLSMALLINT ctype, sqltype;
    SQLULEN size;
    SQLSMALLINT decimals;
    SQLLEN len;
    std::optional<SQLLEN> ind;
  } cases[] = {
      {"null", {}, std::monostate{}, SQL_C_WCHAR, SQL_WCHAR, 1, 0, 0, SQL_NULL_DATA},
      {"int at the top of 32 bits", {}, int64_t{2147483646}, SQL_C_LONG, SQL_INTEGER, 4, 0, 0, std::nullopt},
      {"int past it", {}, int64_t{2147483647}, SQL_C_SBIGINT, SQL_BIGINT, 8, 0, 0, std::nullopt},
      {"int at the bottom", {}, int64_t{-2147483647}, SQL_C_LONG, SQL_INTEGER, 4, 0, 0, std::nullopt},
      {"int past it", {}, int64_t{-2147483648}, SQL_C_SBIGINT, SQL_BIGINT, 8, 0, 0, std::nullopt},
      {"bool", {}, true, SQL_C_BIT, SQL_BIT, 1, 0, 0, std::nullopt},
      {"float", {}, 2.5, SQL_C_DOUBLE, SQL_DOUBLE, 8, 0, 0, std::nullopt},
      {"time, undescribed", {}, t, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, 0, std::nullopt},
      {"time, 7 decimals", ts7, t, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 27, 7, 0, std::nullopt},
      {"empty text", {}, std::string(), SQL_C_WCHAR, SQL_WVARCHAR, 1, 0, 0, 0},
      {"text", {}, std::string("h\xc3\xa9!"), SQL_C_WCHAR, SQL_WCHAR, 3, 0, 6, 6},
      {"described text", described_char, std::string("ab"), SQL_C_WCHAR, SQL_VARCHAR, 2, 0, 4, 4},
      {"long text", described_char, std::string(4000, 'a'), SQL_C_WCHAR, SQL_WLONGVARCHAR, 4000, 0, 8000, 8000},
      {"bytes", {}, sqldb::Bytes{"\x01\x02"}, SQL_C_BINARY, SQL_BINARY, 2, 0, 2, 2},
      {"long bytes", {}, sqldb::Bytes{std::string(8000, 'b')}, SQL_C_BINARY, SQL_LONGVARBINARY, 8000, 0, 8000, 8000},
      {"empty bytes", {}, sqldb::Bytes{}, SQL_C_BINARY, SQL_BINARY, 1, 0, 0, 0},
  };
  SQLHSTMT h{reinterpret_cast<uintptr_t>(fake.New(SQL_HANDLE_STMT))};
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    fake.bound_params.clear();
    // Binds the value to parameter index 0.
    ASSERT_TRUE(k.p.BindValue(h, 0, k.v).ok());
    ASSERT_EQ(fake.bound_params.size(), 1u);
    const BoundParam& b = fake.bound_params[0];
    EXPECT_EQ(b.ctype, k.ctype);
    EXPECT_EQ(b.sqltype, k.sqltype);
    EXPECT_EQ(b.size, k.size);
    EXPECT_EQ(b.decimals, k.decimals);
    EXPECT_EQ(b.len, k.len);
    // A case with no indicator expects a null indicator pointer.
    if (k.ind) {
      ASSERT_NE(b.ind, nullptr);
      EXPECT_EQ(*b.ind, *k.ind);
    } else {
      EXPECT_EQ(b.ind, nullptr);
    }
  }
  // The text goes as UTF-16 with its NUL.
  fake.bound_params.clear();
  Parameter p;
  ASSERT_TRUE(p.BindValue(h, 0, std::string("h\xc3\xa9")).ok());
  const auto* units = static_cast<const char16_t*>(fake.bound_params[0].buf);
  // Three units: two characters and the NUL.
  EXPECT_EQ(std::u16string(units, 3), std::u16string(u"h\u00e9\0", 3));
}

TEST(Times, AColumnsHourKeepsToTheLocalClockAcrossItsChanges) {
  // Pins the time zone so the clock changes fall on the days tested.
  base::testing::PinTZ("EST5EDT");
  for (int day : {10, 11}) {  // 2024-03-10: the clock jumps ahead; the 11th: an ordinary day
    for (int month : {3, 11}) {  // 2024-11-03: the clock goes back
      // A fresh cache for each day, filled as the minutes advance in steps of 7.
      LocalHour cache;
      for (int m = 0; m < 24 * 60; m += 7) {
        const int d = month == 11 ? day - 7 : day;
        SCOPED_TRACE(testing::Message() << month << "/" << d << " " << m / 60 << ":" << m % 60);
        // The cached hour must agree with the direct conversion at every minute tried, including
        // those the clock skips or repeats.
        EXPECT_EQ(cache.Instant(2024, month, d, m / 60, m % 60, 30, 5), LocalInstant(2024, month, d, m / 60, m % 60, 30, 5));
      }
    }
  }
}

TEST(Text, UTF16ToString) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"plain", "plain"},
      {std::u16string(u"cut\0here", 8), "cut"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx"},
      {u"x" + std::u16string(1, char16_t(0xDC00)), "x\xef\xbf\xbd"},
  };
  for (const Case& k : cases) {
    // The span covers the whole string, so the embedded NUL is seen. Conversion stops there, and a
    // lone surrogate becomes the replacement character.
    std::span<const SQLWCHAR> units(reinterpret_cast<const SQLWCHAR*>(k.in.data()), k.in.size());
    EXPECT_EQ(UTF16ToString(units), k.out);
  }
}

}  // namespace
}  // namespace odbc
