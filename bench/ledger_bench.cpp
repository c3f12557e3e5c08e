// ledger_bench: the voucher posting run against SQLite doing the same work.
// Ours: 10,000 waiting two-line vouchers over 200 posting keys, posted by
// the ledger's posting routine (one engine transaction per voucher, the
// run's table locks, each commit durable). SQLite: the same JV updates,
// GLHist inserts and GLActual upserts, one transaction per voucher at the
// same durability (see TSqliteDocumentTransactions). One line, vouchers per
// second, and one of the syncs a voucher made on each side.
//
//   ledger_bench [--quick]    (--quick: 1,000 vouchers)
#include <sqlite3.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/company_schema.h"
#include "app/common/company_tables.h"
#include "app/common/jv_posting.h"
#include "bench/module_bench.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Each side builds its own fresh set of vouchers from the three small formulas below, so both post
// identical accounts, periods and amounts. Loading happens before the clock starts; the timed part
// runs from there until the last voucher is committed, and each side returns vouchers divided by
// those seconds. A side that posts a different number than it loaded throws instead of returning a
// rate. The entry point hands both sides to the shared frame, which alternates them and prints the
// figures.
constexpr int kKeys = 200;

// Line i of voucher v: account (v + i) % kKeys + 1, amounts ±(v % 97 + 1).
int AccountOf(int voucher, int line) {
  // Doubling the voucher gives its two lines neighbouring, different accounts: voucher 0 uses 1
  // and 2, voucher 99 uses 199 and 200, and voucher 100 is back at 1 and 2.
  return (voucher * 2 + line) % kKeys + 1;
}
int PeriodOf(int voucher) {
  // Stays within 1 to 12, which the SQLite side relies on when it indexes its upserts by period:
  // voucher 11 gives 12, voucher 12 gives 1.
  return voucher % 12 + 1;
}
int64_t AmountOf(int voucher) {
  // A raw currency value, never zero: voucher 0 gives 10000, voucher 96 gives 970000, voucher 97
  // starts again at 10000.
  return (voucher % 97 + 1) * 10000;
}

double OursPerSecond(int vouchers) {
  // Declared outside the blocks below so that it is destroyed last: its destructor frees the
  // engine that the loading tables and the posting run still use.
  TOurCompany company("kt7ledger", {"JV", "JVDet", "GLHist", "GLActual"});
  {
    // Owns both loading tables and goes at the end of this block, so they are gone before the
    // posting run takes its locks.
    TComponent tables;
    TMOVARITable* jv = NewCompanyTable(&tables, "JV", kCompanySessionName, kCompanyDatabaseName);
    TMOVARITable* det =
        NewCompanyTable(&tables, "JVDet", kCompanySessionName, kCompanyDatabaseName);
    jv->Open();
    det->Open();
    for (int v = 0; v < vouchers; ++v) {
      jv->Append();
      jv->FieldByName("JVID")->SetAsInteger(v);
      jv->FieldByName("GLYear")->SetAsInteger(2026);
      jv->FieldByName("GLPeriod")->SetAsInteger(PeriodOf(v));
      jv->FieldByName("JVNumber")->SetAsInteger(1001 + v);
      jv->FieldByName("Source")->SetAsString("GL");
      jv->FieldByName("TransType")->SetAsString("JV");
      jv->FieldByName("TransDate")->SetAsDateTime(46091);
      jv->FieldByName("TransDescription")->SetAsString("Bench voucher");
      jv->FieldByName("JVAmount")->SetAsCurrency(Currency::FromRaw(AmountOf(v)));
      jv->FieldByName("Posted")->SetAsBoolean(false);
      jv->FieldByName("AutoReverse")->SetAsBoolean(false);
      jv->Post();
      for (int line = 0; line < 2; ++line) {
        det->Append();
        det->FieldByName("JVID")->SetAsInteger(v);
        det->FieldByName("Seq")->SetAsInteger(line + 1);
        det->FieldByName("GLAccountID")->SetAsInteger(AccountOf(v, line));
        // The second line negates the first, so each voucher sums to zero: voucher 5 has 60000 and
        // -60000.
        det->FieldByName("GLAmount")
            ->SetAsCurrency(Currency::FromRaw(line == 0 ? AmountOf(v) : -AmountOf(v)));
        det->Post();
      }
    }
    // Flushed ahead of the begin mark, so that syncs made here are not counted as the posting's.
    jv->FlushBuffers();
    det->FlushBuffers();
  }
  MarkPhase("/kt7-bench-mark/posting-begin");
  const auto start = BenchClock::now();
  double seconds = 0;
  {
    // The run holds its tables: it goes before the company it posts into.
    TJVPostingRun run;
    run.LockTables({});
    const TJVPostResult result = run.Post();
    // Read before the end mark and before the run is destroyed, so neither is timed; constructing
    // the run and taking its locks are.
    seconds = Since(start);
    MarkPhase("/kt7-bench-mark/posting-end");
    if (result.Posted != vouchers) throw std::runtime_error("ours: not every voucher was posted");
  }
  return vouchers / seconds;
}

double SqlitePerSecond(int vouchers) {
  TSqliteFile file("kt7ledger-sqlite", "ledger.db");
  sqlite3* db = file.Db();
  SqliteExec(db,
             "CREATE TABLE JV(JVID INTEGER PRIMARY KEY, GLYear INT, GLPeriod INT, JVNumber INT, "
             "Source TEXT, TransType TEXT, TransDate INT, TransDescription TEXT, Posted INT);"
             "CREATE TABLE JVDet(JVID INT, Seq INT, GLAccountID INT, GLAmount INT, "
             "PRIMARY KEY(JVID, Seq));"
             "CREATE TABLE GLHist(GLHistID INTEGER PRIMARY KEY, GLAccountID INT, GLYear INT, "
             "GLPeriod INT, Source TEXT, TransType TEXT, JVNumber INT, TransDate INT, Amount INT, "
             "TransDescription TEXT, JVID INT);"
             "CREATE INDEX GLHistJVID ON GLHist(JVID);"
             "CREATE TABLE GLActual(GLAccountID INT, GLYear INT, P1 INT, P2 INT, P3 INT, P4 INT, "
             "P5 INT, P6 INT, P7 INT, P8 INT, P9 INT, P10 INT, P11 INT, P12 INT, "
             "PRIMARY KEY(GLAccountID, GLYear));");
  for (const char* table : {"JV", "JVDet", "GLHist", "GLActual"})
    SqliteIndexAsCompanyTable(db, table);
  // One transaction for the whole load saves a commit per insert. It has to be closed before the
  // journal mode is changed below, as SQLite cannot switch to WAL inside a transaction.
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* jv = nullptr;
  sqlite3_stmt* det = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO JV VALUES(?,2026,?,?,'GL','JV',46091,'Bench voucher',0)", -1,
                     &jv, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO JVDet VALUES(?,?,?,?)", -1, &det, nullptr);
  for (int v = 0; v < vouchers; ++v) {
    sqlite3_bind_int(jv, 1, v);
    sqlite3_bind_int(jv, 2, PeriodOf(v));
    sqlite3_bind_int(jv, 3, 1001 + v);
    sqlite3_step(jv);
    sqlite3_reset(jv);
    for (int line = 0; line < 2; ++line) {
      sqlite3_bind_int(det, 1, v);
      sqlite3_bind_int(det, 2, line + 1);
      sqlite3_bind_int(det, 3, AccountOf(v, line));
      sqlite3_bind_int64(det, 4, line == 0 ? AmountOf(v) : -AmountOf(v));
      sqlite3_step(det);
      sqlite3_reset(det);
    }
  }
  sqlite3_finalize(jv);
  sqlite3_finalize(det);
  SqliteExec(db, "COMMIT");

  // Built after the load so that ANALYZE sees the rows, and before the clock so that its setup is
  // not timed. Declared after the file, it finalizes its statements before the connection closes.
  TSqliteDocumentTransactions transactions(db);
  const auto start = BenchClock::now();
  sqlite3_stmt* waiting = SqlitePrepare(db, "SELECT JVID FROM JV WHERE Posted = 0 ORDER BY JVID");
  sqlite3_stmt* voucher =
      SqlitePrepare(db, "SELECT GLPeriod, JVNumber, Posted FROM JV WHERE JVID = ?");
  sqlite3_stmt* mark = SqlitePrepare(db, "UPDATE JV SET Posted = 1 WHERE JVID = ?");
  sqlite3_stmt* lines =
      SqlitePrepare(db, "SELECT GLAccountID, GLAmount FROM JVDet WHERE JVID = ? ORDER BY Seq");
  sqlite3_stmt* hist =
      SqlitePrepare(db,
                    "INSERT INTO GLHist(GLAccountID, GLYear, GLPeriod, Source, "
                    "TransType, JVNumber, TransDate, Amount, TransDescription, "
                    "JVID) VALUES(?,2026,?,'GL','JV',?,46091,?,'Bench voucher',?)");
  // One statement a period, because a column name cannot be bound as a parameter.
  sqlite3_stmt* upsert[12] = {};
  for (int p = 1; p <= 12; ++p) {
    // A row first made for another period holds NULL here, and NULL plus an amount stays NULL,
    // hence the coalesce. Account 1 gets P1 = 10000 from voucher 0; voucher 100 then finds P5 NULL
    // and sets it to 0 + 40000.
    const std::string sql = "INSERT INTO GLActual(GLAccountID, GLYear, P" + std::to_string(p) +
                            ") VALUES(?,2026,?) ON CONFLICT(GLAccountID, GLYear) DO UPDATE SET P" +
                            std::to_string(p) + " = coalesce(P" + std::to_string(p) +
                            ",0) + excluded.P" + std::to_string(p);
    upsert[p - 1] = SqlitePrepare(db, sql);
  }
  // As our run: the waiting list first, then each voucher in its own
  // transaction, re-read there and left alone if another run posted it.
  std::vector<int> ids;
  while (sqlite3_step(waiting) == SQLITE_ROW) ids.push_back(sqlite3_column_int(waiting, 0));
  sqlite3_reset(waiting);
  int posted = 0;
  for (const int id : ids) {
    transactions.Begin();
    sqlite3_bind_int(voucher, 1, id);
    if (sqlite3_step(voucher) != SQLITE_ROW || sqlite3_column_int(voucher, 2) != 0) {
      sqlite3_reset(voucher);
      transactions.Rollback();
      continue;
    }
    // Copied out before the reset, after which the row's column values can no longer be read.
    const int period = sqlite3_column_int(voucher, 0);
    const int number = sqlite3_column_int(voucher, 1);
    sqlite3_reset(voucher);
    sqlite3_bind_int(mark, 1, id);
    sqlite3_step(mark);
    sqlite3_reset(mark);
    sqlite3_bind_int(lines, 1, id);
    while (sqlite3_step(lines) == SQLITE_ROW) {
      const int account = sqlite3_column_int(lines, 0);
      const int64_t amount = sqlite3_column_int64(lines, 1);
      sqlite3_bind_int(hist, 1, account);
      sqlite3_bind_int(hist, 2, period);
      sqlite3_bind_int(hist, 3, number);
      sqlite3_bind_int64(hist, 4, amount);
      sqlite3_bind_int(hist, 5, id);
      sqlite3_step(hist);
      sqlite3_reset(hist);
      sqlite3_stmt* up = upsert[period - 1];
      sqlite3_bind_int(up, 1, account);
      sqlite3_bind_int64(up, 2, amount);
      sqlite3_step(up);
      sqlite3_reset(up);
    }
    // SQLite refuses new bindings on a statement that was stepped and not reset, so the next
    // voucher depends on this.
    sqlite3_reset(lines);
    transactions.Commit();
    ++posted;
  }
  // Every statement must go before the file object closes the connection, since sqlite3_close
  // fails while any remain.
  for (sqlite3_stmt* s : upsert) sqlite3_finalize(s);
  for (sqlite3_stmt* s : {waiting, voucher, mark, lines, hist}) sqlite3_finalize(s);
  const double seconds = Since(start);
  if (posted != vouchers) throw std::runtime_error("sqlite: not every voucher was posted");
  return vouchers / seconds;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  // The count n sets the size of the timed runs and also divides the syncs into a figure per
  // voucher. The last two lambdas drop the rate, as those runs are only for counting system calls.
  return kt7::RunModuleBench(argc, argv, "ledger_bench", 10000, 1000, [](int n) {
    kt7::ReportFastestInTurn(
        "jv_post_vouchers", kt7::kPostingRuns, [n] { return kt7::OursPerSecond(n); },
        [n] { return kt7::SqlitePerSecond(n); }, n,
        {[](int k) { kt7::OursPerSecond(k); }, [](int k) { kt7::SqlitePerSecond(k); },
         kt7::kCountedDocuments});
  });
}
