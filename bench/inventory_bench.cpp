// inventory_bench: the receipt posting run against SQLite doing the same
// per-line work. Ours: 1,000 waiting receipts of 10 lines over 500 items
// and 3 warehouses, posted by the inventory's posting run (one engine
// transaction per receipt, the run's locks on IReceipt, IBalance and Item,
// commits durable). SQLite, one transaction per receipt at the same
// durability (see TSqliteDocumentTransactions): mark it posted; per line,
// insert the history row, sum the item's balances, update its cost and
// upsert the balance. One line, receipt lines per second, and one of the
// syncs a receipt made on each side.
//
//   inventory_bench [--quick]    (--quick: 100 receipts)
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/company_schema.h"
#include "app/common/company_tables.h"
#include "app/inventory/receipt_posting.h"
#include "bench/module_bench.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Item ids run from 1 to kItems, the range ItemOf returns and both loaders fill. 53 shares no
// factor with 500, so the ten lines of a receipt name ten different items.
constexpr int kItems = 500, kWarehouses = 3, kLines = 10;

// Line l of receipt r: item (r * 7 + l * 53) % kItems + 1, quantity 1 to 9,
// unit cost 1.00 to 20.00.
int ItemOf(int receipt, int line) {
  return (receipt * 7 + line * 53) % kItems + 1;
}
// One warehouse serves a whole receipt; receipts 0, 1, 2, 3 go to warehouses 1, 2, 3, 1.
int WarehouseOf(int receipt) {
  return receipt % kWarehouses + 1;
}
double QtyOf(int receipt, int line) {
  return (receipt + line) % 9 + 1;
}
int64_t CostOf(int receipt, int line) {
  return ((receipt * 3 + line) % 20 + 1) * 10000;
}

// Builds a fresh company, loads it untimed, then times a single posting run over all the waiting
// receipts.
double OursPerSecond(int receipts) {
  TOurCompany company("kt7inventory",
                      {"IReceipt", "IRecDet", "IHist", "IBalance", "Item", "Vendor", "Currency"});
  {
    // Lives only in this block, so the loading's component is gone before the posting run takes
    // its locks.
    TComponent tables;
    auto table = [&](const char* name) {
      TMOVARITable* t = NewCompanyTable(&tables, name, kCompanySessionName, kCompanyDatabaseName);
      t->Open();
      return t;
    };
    TMOVARITable* vendor = table("Vendor");
    vendor->Append();
    // Each receipt below refers to this one vendor by its id, 1.
    vendor->FieldByName("VendorID")->SetAsInteger(1);
    vendor->FieldByName("VendorNo")->SetAsString("V1");
    vendor->FieldByName("VendorName")->SetAsString("Bench Supply");
    vendor->Post();
    TMOVARITable* item = table("Item");
    for (int i = 1; i <= kItems; ++i) {
      item->Append();
      item->FieldByName("ItemID")->SetAsInteger(i);
      item->FieldByName("ItemNo")->SetAsString(std::to_string(1000 + i));
      item->FieldByName("ItemDescription")->SetAsString("Bench item " + std::to_string(i));
      item->FieldByName("SalesGLAccountID")->SetAsInteger(1);
      item->Post();
    }
    TMOVARITable* receipt = table("IReceipt");
    TMOVARITable* det = table("IRecDet");
    for (int r = 0; r < receipts; ++r) {
      receipt->Append();
      // Ids start at 0 while the printed numbers start at 1001. The SQLite loader uses the same
      // pairs, so the formulas above give both sides identical receipts.
      receipt->FieldByName("ReceiptID")->SetAsInteger(r);
      receipt->FieldByName("ReceiptNo")->SetAsString(std::to_string(1001 + r));
      receipt->FieldByName("GLYear")->SetAsInteger(2026);
      receipt->FieldByName("GLPeriod")->SetAsInteger(r % 12 + 1);
      receipt->FieldByName("ReceiptDate")->SetAsDateTime(46091);
      receipt->FieldByName("VendorID")->SetAsInteger(1);
      receipt->FieldByName("WarehouseID")->SetAsInteger(WarehouseOf(r));
      // Leaves the receipt waiting; the final count check relies on every loaded receipt starting
      // out unposted.
      receipt->FieldByName("Posted")->SetAsBoolean(false);
      receipt->Post();
      for (int l = 0; l < kLines; ++l) {
        det->Append();
        det->FieldByName("ReceiptID")->SetAsInteger(r);
        det->FieldByName("Seq")->SetAsInteger(l + 1);
        det->FieldByName("ItemID")->SetAsInteger(ItemOf(r, l));
        det->FieldByName("QtyReceived")->SetAsFloat(QtyOf(r, l));
        det->FieldByName("UnitCost")->SetAsCurrency(Currency::FromRaw(CostOf(r, l)));
        det->Post();
      }
    }
    // Flushes the loaded rows before the phase mark and the clock, so that this work is not
    // charged to the posting.
    for (TMOVARITable* t : {vendor, item, receipt, det}) t->FlushBuffers();
  }
  // Both marks sit outside the timed span: this one comes before the clock starts, the other after
  // the seconds are taken.
  MarkPhase("/kt7-bench-mark/posting-begin");
  const auto start = BenchClock::now();
  TReceiptPostResult result;
  {
    TReceiptPostingRun run;
    run.LockTables({});
    result = run.Post();
  }
  const double seconds = Since(start);
  MarkPhase("/kt7-bench-mark/posting-end");
  // The rate divides the full line count by the time, so a run that skipped receipts would look
  // faster than it was.
  if (result.Posted != receipts) throw std::runtime_error("ours: not every receipt was posted");
  return receipts * kLines / seconds;
}

// Loads the same receipts into a new SQLite file, then times a hand-written posting loop. The
// statements belong to this function and are finalized here, while `db` belongs to `file`.
double SqlitePerSecond(int receipts) {
  TSqliteFile file("kt7inventory-sqlite", "inventory.db");
  sqlite3* db = file.Db();
  // The key of IBalance does two jobs: the upsert's conflict clause needs it to be unique, and its
  // leading ItemID lets an item's balances be found without a full scan.
  SqliteExec(
      db,
      "CREATE TABLE IReceipt(ReceiptID INTEGER PRIMARY KEY, ReceiptNo TEXT, GLYear INT, "
      "GLPeriod INT, ReceiptDate INT, PurchaseOrderNo TEXT, VendorID INT, WarehouseID INT, "
      "Posted INT);"
      "CREATE TABLE IRecDet(ReceiptID INT, Seq INT, ItemID INT, QtyReceived REAL, UnitCost INT, "
      "PRIMARY KEY(ReceiptID, Seq));"
      "CREATE TABLE IHist(IHistID INTEGER PRIMARY KEY, ItemID INT, WarehouseID INT, GLYear INT, "
      "GLPeriod INT, TransType INT, TransDate INT, Quantity REAL, UnitCost INT, "
      "TransDescription TEXT, ReceiptID INT);"
      "CREATE INDEX IHistItem ON IHist(ItemID);"
      "CREATE TABLE IBalance(ItemID INT, WarehouseID INT, QtyOnHand REAL, "
      "PRIMARY KEY(ItemID, WarehouseID));"
      "CREATE TABLE Item(ItemID INTEGER PRIMARY KEY, ItemNo TEXT, WgtAvgCost INT);");
  for (const char* table : {"IReceipt", "IRecDet", "IHist", "IBalance", "Item"})
    SqliteIndexAsCompanyTable(db, table);
  // One transaction around the whole load; otherwise SQLite would commit each insert separately.
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* item = SqlitePrepare(db, "INSERT INTO Item VALUES(?, ?, 0)");
  for (int i = 1; i <= kItems; ++i) {
    sqlite3_bind_int(item, 1, i);
    // SQLITE_TRANSIENT makes SQLite copy the text, which it must do because the temporary string
    // is gone before the step runs.
    sqlite3_bind_text(item, 2, std::to_string(1000 + i).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(item);
    sqlite3_reset(item);
  }
  // Only the id, number, period and warehouse are bound; year, date, vendor and the unposted flag
  // are the same for every receipt.
  sqlite3_stmt* receipt =
      SqlitePrepare(db, "INSERT INTO IReceipt VALUES(?,?,2026,?,46091,'',1,?,0)");
  sqlite3_stmt* det = SqlitePrepare(db, "INSERT INTO IRecDet VALUES(?,?,?,?,?)");
  for (int r = 0; r < receipts; ++r) {
    sqlite3_bind_int(receipt, 1, r);
    sqlite3_bind_text(receipt, 2, std::to_string(1001 + r).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(receipt, 3, r % 12 + 1);
    sqlite3_bind_int(receipt, 4, WarehouseOf(r));
    sqlite3_step(receipt);
    sqlite3_reset(receipt);
    for (int l = 0; l < kLines; ++l) {
      sqlite3_bind_int(det, 1, r);
      sqlite3_bind_int(det, 2, l + 1);
      sqlite3_bind_int(det, 3, ItemOf(r, l));
      sqlite3_bind_double(det, 4, QtyOf(r, l));
      sqlite3_bind_int64(det, 5, CostOf(r, l));
      sqlite3_step(det);
      sqlite3_reset(det);
    }
  }
  for (sqlite3_stmt* s : {item, receipt, det}) sqlite3_finalize(s);
  SqliteExec(db, "COMMIT");

  TSqliteDocumentTransactions transactions(db);
  // Starting the clock here puts preparing and finalizing the statements inside the time, as the
  // posting run's own setup and teardown are on the other side.
  const auto start = BenchClock::now();
  sqlite3_stmt* waiting =
      SqlitePrepare(db, "SELECT ReceiptID FROM IReceipt WHERE Posted = 0 ORDER BY ReceiptID");
  sqlite3_stmt* receipt_row =
      SqlitePrepare(db,
                    "SELECT ReceiptNo, GLYear, GLPeriod, WarehouseID, Posted FROM IReceipt "
                    "WHERE ReceiptID = ?");
  sqlite3_stmt* mark = SqlitePrepare(db, "UPDATE IReceipt SET Posted = 1 WHERE ReceiptID = ?");
  sqlite3_stmt* lines =
      SqlitePrepare(db,
                    "SELECT ItemID, QtyReceived, UnitCost FROM IRecDet WHERE ReceiptID = ? "
                    "ORDER BY Seq");
  // Parameters are numbered by question mark, not by column: TransType and TransDate are literals,
  // so parameter 5 is Quantity, the seventh column listed.
  sqlite3_stmt* hist = SqlitePrepare(
      db,
      "INSERT INTO IHist(ItemID, WarehouseID, GLYear, GLPeriod, TransType, TransDate, "
      "Quantity, UnitCost, TransDescription, ReceiptID) VALUES(?,?,?,?,3,46091,?,?,?,?)");
  // total() returns 0.0 where sum() would return NULL, so an item with no balance yet reads as
  // zero stock. It sums over all warehouses and always yields one row.
  sqlite3_stmt* stock = SqlitePrepare(db, "SELECT total(QtyOnHand) FROM IBalance WHERE ItemID = ?");
  sqlite3_stmt* cost = SqlitePrepare(db, "SELECT WgtAvgCost FROM Item WHERE ItemID = ?");
  sqlite3_stmt* set_cost = SqlitePrepare(db, "UPDATE Item SET WgtAvgCost = ? WHERE ItemID = ?");
  // Inserts the first balance of an item in a warehouse, or adds to the existing one: 4 on hand
  // and 3 received make 7. Rounding to six decimals keeps floating-point residue from building up.
  sqlite3_stmt* upsert = SqlitePrepare(
      db,
      "INSERT INTO IBalance VALUES(?,?,?) ON CONFLICT(ItemID, WarehouseID) DO UPDATE SET "
      "QtyOnHand = round(QtyOnHand + excluded.QtyOnHand, 6)");
  // As our run: the waiting list first, then each receipt in its own
  // transaction, re-read there and left alone if another run posted it.
  std::vector<int> ids;
  while (sqlite3_step(waiting) == SQLITE_ROW) ids.push_back(sqlite3_column_int(waiting, 0));
  sqlite3_reset(waiting);
  int posted = 0;
  for (const int id : ids) {
    transactions.Begin();
    sqlite3_bind_int(receipt_row, 1, id);
    // The Posted column is read only if a row came back. A skipped receipt is not counted in
    // `posted`, so the check at the end would then throw.
    if (sqlite3_step(receipt_row) != SQLITE_ROW || sqlite3_column_int(receipt_row, 4) != 0) {
      sqlite3_reset(receipt_row);
      transactions.Rollback();
      continue;
    }
    // Copied into a string because SQLite's pointer is valid only until the statement is reset, a
    // few lines down. The first receipt gives "Receipt: 1001", used for all its history rows.
    const std::string text = std::string("Receipt: ") +
                             reinterpret_cast<const char*>(sqlite3_column_text(receipt_row, 0));
    const int year = sqlite3_column_int(receipt_row, 1);
    const int period = sqlite3_column_int(receipt_row, 2);
    const int warehouse = sqlite3_column_int(receipt_row, 3);
    sqlite3_reset(receipt_row);
    // The mark shares a transaction with the lines below, so a receipt is never committed as
    // posted without them.
    sqlite3_bind_int(mark, 1, id);
    sqlite3_step(mark);
    sqlite3_reset(mark);
    sqlite3_bind_int(lines, 1, id);
    // This cursor stays open while the other statements write; none of them touches IRecDet, the
    // table it reads.
    while (sqlite3_step(lines) == SQLITE_ROW) {
      const int item_id = sqlite3_column_int(lines, 0);
      const double qty = sqlite3_column_double(lines, 1);
      const int64_t unit = sqlite3_column_int64(lines, 2);
      sqlite3_bind_int(hist, 1, item_id);
      sqlite3_bind_int(hist, 2, warehouse);
      sqlite3_bind_int(hist, 3, year);
      sqlite3_bind_int(hist, 4, period);
      sqlite3_bind_double(hist, 5, qty);
      sqlite3_bind_int64(hist, 6, unit);
      sqlite3_bind_text(hist, 7, text.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(hist, 8, id);
      sqlite3_step(hist);
      sqlite3_reset(hist);
      // The stock must be read before the upsert below, or the old quantity would already include
      // the line being received.
      sqlite3_bind_int(stock, 1, item_id);
      sqlite3_step(stock);
      const double old_qty = sqlite3_column_double(stock, 0);
      sqlite3_reset(stock);
      sqlite3_bind_int(cost, 1, item_id);
      sqlite3_step(cost);
      const Currency current = Currency::FromRaw(sqlite3_column_int64(cost, 0));
      sqlite3_reset(cost);
      // An empty result leaves the item's cost as it is; the balance is still updated.
      if (std::optional<Currency> next =
              NewWgtAvgCost(old_qty, current, qty, Currency::FromRaw(unit))) {
        sqlite3_bind_int64(set_cost, 1, next->value);
        sqlite3_bind_int(set_cost, 2, item_id);
        sqlite3_step(set_cost);
        sqlite3_reset(set_cost);
      }
      sqlite3_bind_int(upsert, 1, item_id);
      sqlite3_bind_int(upsert, 2, warehouse);
      sqlite3_bind_double(upsert, 3, qty);
      sqlite3_step(upsert);
      sqlite3_reset(upsert);
    }
    sqlite3_reset(lines);
    transactions.Commit();
    ++posted;
  }
  for (sqlite3_stmt* s : {waiting, receipt_row, mark, lines, hist, stock, cost, set_cost, upsert})
    sqlite3_finalize(s);
  const double seconds = Since(start);
  // Checked after the statements are finalized, so none is left open on the database when this
  // throws.
  if (posted != receipts) throw std::runtime_error("sqlite: not every receipt was posted");
  return receipts * kLines / seconds;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  // Both sides get the same receipt count `n`. The last pair of callables takes its own count and
  // drops the returned rate, since those runs serve the sync figures rather than the timing.
  return kt7::RunModuleBench(argc, argv, "inventory_bench", 1000, 100, [](int n) {
    kt7::ReportFastestInTurn(
        "receipt_post_lines", kt7::kPostingRuns, [n] { return kt7::OursPerSecond(n); },
        [n] { return kt7::SqlitePerSecond(n); }, n,
        {[](int k) { kt7::OursPerSecond(k); }, [](int k) { kt7::SqlitePerSecond(k); },
         kt7::kCountedDocuments});
  });
}
