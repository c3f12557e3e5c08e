// sales_bench: opening "Sales by Customer /Type /Item" over posted invoice
// lines, beside SQLite running the same SELECT. Ours: the report's
// statement through the query component, every row read with its line
// figures. SQLite: the same statement text, every row stepped. One line,
// rows per second, the fastest of three openings on each side.
//
//   sales_bench [--quick]    (--quick: 1,000 invoices; else 10,000 of 10
//                             lines, 2,000 customers, 500 items)
//
// KT7_SALES_SCAN_LINES=1 reads every invoice line as before the lines were
// read only for the invoices that WHERE picks (to compare). KT7_BENCH_MARK=1
// frames each of our openings with phase marks for a system call trace.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/company_schema.h"
#include "app/common/company_tables.h"
#include "app/inventory/sales_analysis.h"
#include "bench/module_bench.h"
#include "engine/components/movari_query.h"
#include "engine/components/movari_table.h"
#include "engine/sql/sql_source_tables.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

constexpr int kCustomers = 2000, kItems = 500, kTypes = 10, kLines = 10;
// Each side opens the report this many times over the same data and keeps its
// fastest: one opening takes a few milliseconds at the quick size, where a
// side's first touch of fresh memory (page faults, which the side that runs
// second finds already mapped) weighs as much as the work.
constexpr int kRuns = 3;

// Invoices count from 0 and IDs from 1. Both sides call these four functions while filling, which
// is what makes their rows equal; a change here changes both.
int CustomerOf(int invoice) {
  return invoice % kCustomers + 1;
}
int ItemOf(int invoice, int line) {
  return (invoice * 7 + line * 53) % kItems + 1;
}
// The sum is taken in whole numbers and then converted, so quantities are exactly 1 to 9 and a
// double holds them without rounding.
double QtyOf(int invoice, int line) {
  return (invoice + line) % 9 + 1;
}
int64_t PriceOf(int invoice, int line) {
  return ((invoice * 3 + line) % 20 + 1) * 10000;
}

// One text for both engines. Each line gets a newline, which also keeps the last word of one line
// apart from the first of the next.
std::string Statement() {
  const TSalesSelection s = SalesSelection(TSalesReport::kByCustTypeItem, 2026, 6, {}, {}, {}, {});
  std::string text;
  for (const std::string& line : SalesReportSQL(TSalesReport::kByCustTypeItem, s.Line))
    text += line + "\n";
  return text;
}

// Fills the company's tables untimed, then measures the openings. The row count goes out through
// rows_read, and main hands it to SqlitePerSecond as the number to match.
double OursPerSecond(int invoices, size_t& rows_read) {
  TOurCompany company("kt7sales", {"ARInv", "ARInvDet", "Item", "ItemType", "Customer"});
  {
    // Lives only in this inner block, so the filling is over and its component gone before the
    // first timed opening.
    TComponent tables;
    auto table = [&](const char* name) {
      TMOVARITable* t = NewCompanyTable(&tables, name, kCompanySessionName, kCompanyDatabaseName);
      t->Open();
      return t;
    };
    TMOVARITable* type = table("ItemType");
    for (int t = 1; t <= kTypes; ++t) {
      type->Append();
      type->FieldByName("ItemTypeID")->SetAsInteger(t);
      type->FieldByName("TypeName")->SetAsString("Type " + std::to_string(t));
      type->Post();
    }
    TMOVARITable* item = table("Item");
    for (int i = 1; i <= kItems; ++i) {
      item->Append();
      item->FieldByName("ItemID")->SetAsInteger(i);
      item->FieldByName("ItemNo")->SetAsString(std::to_string(1000 + i));
      item->FieldByName("ItemDescription")->SetAsString("Bench item " + std::to_string(i));
      item->FieldByName("ItemTypeID")->SetAsInteger(i % kTypes + 1);
      item->FieldByName("SalesGLAccountID")->SetAsInteger(1);
      item->Post();
    }
    TMOVARITable* customer = table("Customer");
    for (int c = 1; c <= kCustomers; ++c) {
      customer->Append();
      customer->FieldByName("CustomerID")->SetAsInteger(c);
      customer->FieldByName("CustomerNo")->SetAsString("C" + std::to_string(c));
      customer->FieldByName("CustomerName")->SetAsString("Customer " + std::to_string(c));
      customer->FieldByName("Phone")->SetAsString("555-" + std::to_string(c));
      customer->Post();
    }
    TMOVARITable* invoice = table("ARInv");
    TMOVARITable* det = table("ARInvDet");
    for (int r = 0; r < invoices; ++r) {
      invoice->Append();
      invoice->FieldByName("ARInvoiceID")->SetAsInteger(r + 1);
      invoice->FieldByName("InvoiceNo")->SetAsString(std::to_string(10001 + r));
      invoice->FieldByName("CustomerID")->SetAsInteger(CustomerOf(r));
      // The year Statement asks for. The two must agree, or the report finds no sales and the
      // check for empty lines throws.
      invoice->FieldByName("GLYear")->SetAsInteger(2026);
      invoice->FieldByName("GLPeriod")->SetAsInteger(r % 12 + 1);
      invoice->FieldByName("Posted")->SetAsBoolean(true);
      invoice->FieldByName("ExchangeRate")->SetAsFloat(1);
      invoice->Post();
      for (int l = 0; l < kLines; ++l) {
        det->Append();
        det->FieldByName("ARInvoiceID")->SetAsInteger(r + 1);
        det->FieldByName("Seq")->SetAsInteger(l + 1);
        det->FieldByName("ItemID")->SetAsInteger(ItemOf(r, l));
        det->FieldByName("Quantity")->SetAsFloat(QtyOf(r, l));
        // The raw amount goes in directly, with no floating point step; the SQLite side divides
        // the same number by 10000.
        det->FieldByName("UnitPrice")->SetAsCurrency(Currency::FromRaw(PriceOf(r, l)));
        det->Post();
      }
    }
    // Flushed before the clock starts, so the writes of the filling are not left to the openings.
    for (TMOVARITable* t : {type, item, customer, invoice, det}) t->FlushBuffers();
  }
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    MarkPhase("kt7-sales-open-begin");
    // The time covers the whole path: making the query, setting its text, opening it, reading the
    // rows and building the print lines. The clock is read after the inner block, so tearing these
    // down counts too.
    const auto start = BenchClock::now();
    {
      TComponent query_owner;
      auto* query = new TMOVARIQuery(&query_owner);
      query->SetSessionName(kCompanySessionName);
      query->SetDatabaseName(kCompanyDatabaseName);
      query->SQL().SetText(Statement());
      query->Open();
      const std::vector<TSalesRow> rows = SalesRows(*query);
      // Kept outside the block because the rows are gone by the time the rate is worked out.
      rows_read = rows.size();
      // The 6 is the period passed to SalesSelection in Statement; change them together.
      const std::vector<TSalesPrintLine> lines =
          SalesAnalysisLines(TSalesReport::kByCustTypeItem, rows, 6);
      if (lines.empty()) throw std::runtime_error("ours: no lines");
    }
    // The highest rate is the fastest run. Both phase marks lie outside the measured interval.
    best = std::max(best, rows_read / Since(start));
    MarkPhase("kt7-sales-open-end");
  }
  return best;
}

// How a column of the report's statement goes into a row, by its name.
using TSqliteSalesReader = void (*)(sqlite3_stmt*, int, TSalesRow&);
// Searches the table once per column of the statement; the function it returns is then called for
// each row, so no names are compared while rows are read.
TSqliteSalesReader SqliteSalesColumn(std::string_view name) {
// The member's name is also the text to look up, so column and member have to be spelled alike.
// SQLite's number readers return 0 for NULL, which is what an unset SalesmanID becomes.
#define KT7_NUMBER(member, read)                                                  \
  {                                                                               \
#member, [](sqlite3_stmt * s, int c, TSalesRow& r) { r.member = read(s, c); } \
  }
// SQLite returns a null pointer for a NULL column, and assigning that to a string is undefined, so
// NULL becomes an empty string.
#define KT7_TEXT(member)                                                             \
  {                                                                                  \
#member, [](sqlite3_stmt* s, int c, TSalesRow& r) {                                \
     const unsigned char* text = sqlite3_column_text(s, c);                           \
     r.member.assign(text != nullptr ? reinterpret_cast<const char*>(text) : "");     \
   } \
  }
  static const std::pair<std::string_view, TSqliteSalesReader> kColumns[] = {
      KT7_NUMBER(Quantity, sqlite3_column_double),
      {"UnitPrice",
       [](sqlite3_stmt* s, int c, TSalesRow& r) {
         // The column is REAL here while the row holds a Currency, so the double is turned back
         // into one.
         r.UnitPrice = Currency::FromDouble(sqlite3_column_double(s, c));
       }},
      KT7_NUMBER(GLPeriod, sqlite3_column_int),
      KT7_NUMBER(ExchangeRate, sqlite3_column_double),
      KT7_NUMBER(ItemTypeID, sqlite3_column_int),
      KT7_NUMBER(ItemID, sqlite3_column_int),
      KT7_NUMBER(CustomerID, sqlite3_column_int),
      KT7_NUMBER(SalesmanID, sqlite3_column_int),
      KT7_NUMBER(CustomerTypeID, sqlite3_column_int),
      KT7_TEXT(TypeName),
      KT7_TEXT(ItemNo),
      KT7_TEXT(ItemDescription),
      KT7_TEXT(CustomerNo),
      KT7_TEXT(CustomerName),
      KT7_TEXT(Phone),
      KT7_TEXT(FirstName),
      KT7_TEXT(LastName),
  };
#undef KT7_NUMBER
#undef KT7_TEXT
  // The comparison is exact, including case. A column whose spelling differs falls through to the
  // reader that does nothing, and its member keeps its default.
  for (const auto& [column, reader] : kColumns)
    if (column == name) return reader;
  // A column the report's rows do not keep (GLYear) is not read, as ours does not.
  return [](sqlite3_stmt*, int, TSalesRow&) {};
}

// Must run after OursPerSecond, whose row count it takes as expected_rows. Building the file is
// not timed.
double SqlitePerSecond(int invoices, size_t expected_rows) {
  TSqliteFile file("kt7sales-sqlite", "sales.db");
  sqlite3* db = file.Db();
  SqliteExec(db,
             "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE ItemType(ItemTypeID INTEGER PRIMARY KEY, TypeName TEXT);"
             "CREATE TABLE Item(ItemID INTEGER PRIMARY KEY, ItemNo TEXT, ItemDescription TEXT, "
             "ItemTypeID INT);"
             "CREATE TABLE Customer(CustomerID INTEGER PRIMARY KEY, CustomerNo TEXT, CustomerName "
             "TEXT, Phone TEXT, SalesmanID INT);"
             "CREATE TABLE ARInv(ARInvoiceID INTEGER PRIMARY KEY, InvoiceNo TEXT, CustomerID INT, "
             "GLYear INT, GLPeriod INT, Posted INT, ExchangeRate REAL);"
             "CREATE INDEX ARInvGLYear ON ARInv(GLYear);"
             "CREATE TABLE ARInvDet(ARInvoiceID INT, Seq INT, ItemID INT, Quantity REAL, UnitPrice "
             "REAL, PRIMARY KEY(ARInvoiceID, Seq));");
  for (const char* table : {"ItemType", "Item", "Customer", "ARInv", "ARInvDet"})
    SqliteIndexAsCompanyTable(db, table);
  // One transaction for the whole fill; otherwise SQLite would commit after every single insert.
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* type = SqlitePrepare(db, "INSERT INTO ItemType VALUES(?, ?)");
  for (int t = 1; t <= kTypes; ++t) {
    sqlite3_bind_int(type, 1, t);
    // SQLITE_TRANSIENT makes SQLite copy the text. The temporary string dies at the end of this
    // line, before the step reads it.
    sqlite3_bind_text(type, 2, ("Type " + std::to_string(t)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(type);
    // A statement that has been stepped must be reset before new values can be bound. Reset keeps
    // the old bindings, and the next round overwrites them all.
    sqlite3_reset(type);
  }
  sqlite3_stmt* item = SqlitePrepare(db, "INSERT INTO Item VALUES(?, ?, ?, ?)");
  for (int i = 1; i <= kItems; ++i) {
    sqlite3_bind_int(item, 1, i);
    sqlite3_bind_text(item, 2, std::to_string(1000 + i).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(item, 3, ("Bench item " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(item, 4, i % kTypes + 1);
    sqlite3_step(item);
    sqlite3_reset(item);
  }
  // SalesmanID is NULL for every customer, as our side never sets that field either.
  sqlite3_stmt* customer = SqlitePrepare(db, "INSERT INTO Customer VALUES(?, ?, ?, ?, NULL)");
  for (int c = 1; c <= kCustomers; ++c) {
    sqlite3_bind_int(customer, 1, c);
    sqlite3_bind_text(customer, 2, ("C" + std::to_string(c)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(customer, 3, ("Customer " + std::to_string(c)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(customer, 4, ("555-" + std::to_string(c)).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(customer);
    sqlite3_reset(customer);
  }
  // Year, posted flag and exchange rate are fixed in the text, so the fourth parameter is the
  // period, not the year. They repeat the values our side sets.
  sqlite3_stmt* invoice = SqlitePrepare(db, "INSERT INTO ARInv VALUES(?, ?, ?, 2026, ?, 1, 1)");
  sqlite3_stmt* det = SqlitePrepare(db, "INSERT INTO ARInvDet VALUES(?, ?, ?, ?, ?)");
  for (int r = 0; r < invoices; ++r) {
    sqlite3_bind_int(invoice, 1, r + 1);
    sqlite3_bind_text(invoice, 2, std::to_string(10001 + r).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(invoice, 3, CustomerOf(r));
    sqlite3_bind_int(invoice, 4, r % 12 + 1);
    sqlite3_step(invoice);
    sqlite3_reset(invoice);
    for (int l = 0; l < kLines; ++l) {
      sqlite3_bind_int(det, 1, r + 1);
      sqlite3_bind_int(det, 2, l + 1);
      sqlite3_bind_int(det, 3, ItemOf(r, l));
      sqlite3_bind_double(det, 4, QtyOf(r, l));
      // Turns the raw amount into units: 30000 becomes 3.0.
      sqlite3_bind_double(det, 5, PriceOf(r, l) / 10000.0);
      sqlite3_step(det);
      sqlite3_reset(det);
    }
  }
  for (sqlite3_stmt* s : {type, item, customer, invoice, det}) sqlite3_finalize(s);
  // ANALYZE comes once the rows are in, since it gathers the figures SQLite's planner uses to
  // choose indexes and join order.
  SqliteExec(db, "COMMIT; ANALYZE");

  // The same work as ours: every column of every row read into the report's
  // rows, and the report's lines made from them.
  double best = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = BenchClock::now();
    // Preparing is inside the measured time, as setting the text and opening the query are on our
    // side.
    sqlite3_stmt* select = SqlitePrepare(db, Statement());
    std::vector<TSalesRow> rows;
    std::vector<void (*)(sqlite3_stmt*, int, TSalesRow&)> readers;
    for (int c = 0; c < sqlite3_column_count(select); ++c)
      readers.push_back(SqliteSalesColumn(sqlite3_column_name(select, c)));
    // An error ends this loop just as the last row does; a result cut short that way is caught by
    // the row count check below.
    while (sqlite3_step(select) == SQLITE_ROW) {
      // The reference is good only until the next emplace_back, which may move the rows, so it is
      // used within this round alone.
      TSalesRow& row = rows.emplace_back();
      for (int c = 0; c < static_cast<int>(readers.size()); ++c) readers[c](select, c, row);
    }
    sqlite3_finalize(select);
    const std::vector<TSalesPrintLine> lines =
        SalesAnalysisLines(TSalesReport::kByCustTypeItem, rows, 6);
    if (lines.empty()) throw std::runtime_error("sqlite: no lines");
    // Read before the count check, so checking costs nothing in the rate.
    const double seconds = Since(start);
    // Rows per second can be compared only if both engines answered with the same number of rows.
    if (rows.size() != expected_rows)
      throw std::runtime_error("sqlite: a different number of rows");
    best = std::max(best, rows.size() / seconds);
  }
  return best;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  // Looks at the first character only, so "10" switches it as well. It is set before the bench
  // runs and holds for all openings.
  if (const char* scan = std::getenv("KT7_SALES_SCAN_LINES"); scan != nullptr && *scan == '1')
    kt7::SetDrivingThroughPartners(false);
  return kt7::RunModuleBench(argc, argv, "sales_bench", 10000, 1000, [](int n) {
    size_t rows = 0;
    // A statement of its own, because C++ does not fix the order in which arguments are evaluated:
    // inside the call below, SqlitePerSecond might run while rows is still 0.
    const double ours = kt7::OursPerSecond(n, rows);
    kt7::ReportRates("sales_by_customer_type_item_rows", ours, kt7::SqlitePerSecond(n, rows), 0);
  });
}
