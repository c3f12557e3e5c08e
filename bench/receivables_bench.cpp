// receivables_bench: the billing and invoice posting runs against SQLite
// doing the same work.
// Billing: 10,000 unbilled time rows over 1,000 tasks of 100 customers,
// billed by the billing run (one engine transaction per customer's
// invoice); SQLite sums the same rows, then inserts each invoice and its
// lines and stamps its time in a transaction of its own. Rows per second,
// and the syncs an invoice made on each side.
// Posting: 10,000 printed invoices of two lines, half with a stocked item,
// posted by the posting run (one engine transaction per invoice); SQLite
// does the same updates and inserts, one transaction per invoice. Invoices
// per second, and the syncs an invoice made on each side. Both sides commit
// durably (see TSqliteDocumentTransactions).
//
//   receivables_bench [--quick]    (--quick: a tenth of the work)
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/company_schema.h"
#include "app/common/ledger_rows.h"
#include "app/receivables/ar_billing.h"
#include "app/receivables/ar_money.h"
#include "app/receivables/ar_posting.h"
#include "bench/module_bench.h"
#include "bench/served_folder.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/components/movari_table.h"
#include "engine/core/data_session.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

// Customer IDs run from 0 to 99, and rows, tasks and invoices are spread over them by remainder.
// Both billing functions compare their invoice count with this number, so a run needs at least 100
// time rows, or some customer has nothing to bill.
constexpr int kCustomers = 100;

using TRow = std::vector<std::pair<const char*, Variant>>;

void Append(TMOVARITable* t, const TRow& row) {
  t->Append();
  for (const auto& [name, value] : row) t->FieldByName(name)->SetValue(value);
  t->Post();
}

// Loads the company through table components, then times only the billing run: lock, select, bill.
// The result is time rows per second, not invoices, so it depends on how many rows share an
// invoice. Throws when the run did not make one invoice per customer, so a partial run cannot
// yield a rate.
double OursBillingPerSecond(int rows) {
  TOurCompany company("kt7receivables", {"Customer", "Job", "Task", "TaskType", "TimeSht", "Tax",
                                         "ARInv", "ARInvDet", "ARInvCtl"});
  {
    TMOVARITable* tax = company.Open("Tax");
    // The code G ties the rows together: the task type below carries it in TaxCodes, and the
    // customers point at this row through Tax1ID. SqliteBillingPerSecond has no tax table and
    // folds the same 5% into its invoice total, so a change of rate here must be made there too.
    Append(tax, {{"TaxID", 1},
                 {"TaxName", "GST"},
                 {"TaxDescription", "GST"},
                 {"TaxCode", "G"},
                 {"Rate", 5.0},
                 {"TaxGLAccountID", 2310}});
    Append(company.Open("TaskType"), {{"TaskTypeID", 1},
                                      {"TypeName", "Work"},
                                      {"Rate", Currency::FromInt(100)},
                                      {"TaxCodes", "G"},
                                      {"SalesGLAccountID", 4100}});
    TMOVARITable* customer = company.Open("Customer");
    TMOVARITable* job = company.Open("Job");
    TMOVARITable* task = company.Open("Task");
    TMOVARITable* time = company.Open("TimeSht");
    // Ten tasks per customer: task k belongs to customer k % 100, so customer 7 has tasks 7, 107
    // and so on to 907. Each job has the ID of its customer, which is why the same remainder fills
    // JobID and CustomerID.
    const int tasks = kCustomers * 10;
    for (int c = 0; c < kCustomers; ++c) {
      Append(customer, {{"CustomerID", c},
                        {"CustomerNo", std::to_string(1000 + c)},
                        {"CustomerName", "Customer " + std::to_string(1000 + c)},
                        {"Tax1ID", 1},
                        {"CurrencyID", 1}});
      Append(job, {{"JobID", c}, {"JobName", "Job"}, {"CustomerID", c}});
    }
    for (int k = 0; k < tasks; ++k)
      Append(task, {{"TaskID", k}, {"JobID", k % kCustomers}, {"LineNo", k}, {"TaskTypeID", 1}});
    for (int r = 0; r < rows; ++r) {
      const int k = r % tasks;
      // Work dates run from 45352 to 45371, all before the cut-off of 45400 set below, so the
      // selection has every row to bill. With 10,000 rows each task gets ten rows of 1.5 hours,
      // and each customer 150 hours.
      Append(time, {{"TimeSheetID", r + 1},
                    {"CustomerID", k % kCustomers},
                    {"JobID", k % kCustomers},
                    {"TaskID", k},
                    {"EmployeeID", 1},
                    {"WorkDate", 45352.0 + r % 20},
                    {"Hours", 1.5}});
    }
    // Flushed before the clock starts, so that writes still buffered from the loading are not
    // charged to the billing run.
    for (TMOVARITable* t : {tax, customer, job, task, time}) t->FlushBuffers();
  }
  // The marks stand outside the clock: this one comes before the start is taken and its partner
  // after the seconds are computed, so their own cost is not in the rate.
  MarkPhase("/kt7-bench-mark/billing-begin");
  const auto start = BenchClock::now();
  TARBillingRun run;
  run.Lock({});
  TARBillingSelection s;
  s.CutOffDate = s.InvoiceDate = 45400;
  s.GLYear = 2024;
  s.GLPeriod = 3;
  run.Select(s);
  run.Bill();
  const double seconds = Since(start);
  MarkPhase("/kt7-bench-mark/billing-end");
  if (run.Created() != kCustomers) throw std::runtime_error("ours: not every customer was billed");
  return rows / seconds;
}

// The company the posting runs over: `invoices` printed invoices of two
// lines, half with a stocked item. Its tables are closed again.
void LoadPostingCompany(TOurCompany& company, int invoices) {
  // Owns the tables opened through the lambda below, so they go when this function returns, after
  // the flushes at its end. The caller's run therefore does not start with the loader's tables
  // still open.
  TComponent owner;
  auto open = [&](const char* name) { return company.Open(name, &owner); };
  {
    // The account numbers here and in the tax and item rows (1200, 2310, 4000, 5000, 1300) are
    // written out again as constants in SqlitePostingPerSecond. Keep the two in step, so that both
    // sides post to the same accounts.
    Append(open("Currency"), {{"CurrencyID", 1},
                              {"CurrencyName", "Dollar"},
                              {"ARGLAccountID", 1200},
                              {"ARDiscGLAccountID", 4900},
                              {"APGLAccountID", 2100},
                              {"APDiscGLAccountID", 5900}});
    Append(open("Tax"), {{"TaxID", 1},
                         {"TaxName", "GST"},
                         {"TaxDescription", "GST"},
                         {"TaxCode", "G"},
                         {"Rate", 5.0},
                         {"TaxGLAccountID", 2310}});
    Append(open("ItemType"),
           {{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", true}, {"CostingMethod", 1}});
    // The average cost of 6 matches the unit cost of 60000 on the SQLite side, which holds money
    // as whole ten-thousandths.
    TMOVARITable* item = open("Item");
    for (int i = 0; i < 100; ++i)
      Append(item, {{"ItemID", i},
                    {"ItemNo", "I" + std::to_string(i)},
                    {"ItemDescription", "Item " + std::to_string(i)},
                    {"ItemTypeID", 1},
                    {"WgtAvgCost", Currency::FromInt(6)},
                    {"SalesGLAccountID", 4000},
                    {"COGSGLAccountID", 5000},
                    {"InventoryGLAccountID", 1300}});
    TMOVARITable* inv = open("ARInv");
    TMOVARITable* det = open("ARInvDet");
    for (int v = 0; v < invoices; ++v) {
      const bool stocked = v % 2 == 0;
      TTaxBuckets buckets;
      AddToTaxableBucket(buckets, "G", Currency::FromInt(30));
      Append(det, {{"ARInvoiceID", v},
                   {"Seq", 1},
                   {"Quantity", 1.0},
                   {"UnitPrice", Currency::FromInt(10)},
                   {"TaxCodes", "G"}});
      TRow second = {{"ARInvoiceID", v},
                     {"Seq", 2},
                     {"Quantity", 2.0},
                     {"UnitPrice", Currency::FromInt(10)},
                     {"TaxCodes", "G"}};
      // Only even invoices get here, so only the items with even IDs are used: 50 of the 100. In
      // 10,000 invoices each of them is sold 100 times, which makes most stock postings updates of
      // an existing balance and not inserts.
      if (stocked) second.emplace_back("ItemID", v % 100);
      Append(det, second);
      // The amount is worked out by hand: 1 x 10 plus 2 x 10 is 30, with 5% tax 31.50, which is
      // 315000 in ten-thousandths. A change of quantity, price or rate must be carried into the
      // taxable amount and this total, and into the SQLite constants.
      Append(inv, {{"ARInvoiceID", v},
                   {"InvoiceNo", std::to_string(10001 + v)},
                   {"CustomerID", v % kCustomers},
                   {"CurrencyID", 1},
                   {"WarehouseID", 1},
                   {"InvoiceDate", 45360.0},
                   {"GLYear", 2024},
                   {"GLPeriod", 3},
                   {"Tax1ID", 1},
                   {"Tax1Code", "G"},
                   {"Tax1Rate", 5.0},
                   {"TaxableAmtCode1", "G"},
                   {"TaxableAmount1", Currency::FromInt(30)},
                   {"InvoiceAmount", Currency::FromRaw(315000)},
                   {"Printed", true},
                   {"Posted", false}});
    }
    inv->FlushBuffers();
    det->FlushBuffers();
  }
}

// Times the posting run from its construction to the end of Post, with the loading left out. The
// count is checked after the time is taken, and an invoice left unposted throws and gives no rate.
double OursPostingPerSecond(int invoices) {
  TOurCompany company("kt7receivables",
                      {"ARInv", "ARInvDet", "CBalance", "JV", "JVDet", "JVCtl", "IHist", "IBalance",
                       "Currency", "Tax", "Item", "ItemType", "Task", "TaskType"});
  LoadPostingCompany(company, invoices);
  MarkPhase("/kt7-bench-mark/posting-begin");
  const auto start = BenchClock::now();
  TARInvoicePostingRun run;
  run.Lock({});
  const TARPostResult result = run.Post();
  const double seconds = Since(start);
  MarkPhase("/kt7-bench-mark/posting-end");
  if (result.Posted != invoices) throw std::runtime_error("ours: not every invoice was posted");
  return invoices / seconds;
}

// Posting through a qthost child serving the company, over a delay proxy
// when `delay` is set: time and requests of the first invoice (the tables
// opened, the waiting list read) and of each after it, by request kind.
struct TRemotePosting {
  // Milliseconds from before the run is constructed until its first invoice is reported done. Kept
  // apart so that the one-time set-up does not inflate the average of the invoices after it.
  double first_ms = 0;
  double ms_per_invoice = 0;
  uint64_t first_requests = 0;
  double requests_per_invoice = 0;
  std::map<std::string, uint64_t> kinds;  // after the first
};

// With remote false the run works on the company's own session: delay is ignored, no trace is set,
// and the request figures stay zero. With remote true the same folder is served by a child process
// and reached through a session of its own. Needs at least two invoices, since the averages divide
// by invoices - 1.
TRemotePosting OursPostingThroughHost(int invoices, bool remote, std::chrono::microseconds delay) {
  TOurCompany company("kt7receivables-remote",
                      {"ARInv", "ARInvDet", "CBalance", "JV", "JVDet", "JVCtl", "IHist", "IBalance",
                       "Currency", "Tax", "Item", "ItemType", "Task", "TaskType"});
  LoadPostingCompany(company, invoices);
  // The order of these declarations matters, because destruction runs backwards: the session and
  // database in owner go first, then the proxy they talk through, then the host, and last the
  // company whose folder is served.
  std::optional<ServedFolder> served;
  std::optional<DelayProxy> proxy;
  auto owner = std::make_unique<TComponent>();
  std::string session_name = kCompanySessionName;
  std::string database_name = kCompanyDatabaseName;
  TMOVARISession* session = nullptr;
  if (remote) {
    served.emplace(company.Folder(), "Company", "Bench", "bench");
    if (delay.count() > 0) proxy.emplace(served->Port(), delay);
    // Owned by owner, as is the database below, so neither is deleted by hand. The database name,
    // user and password given here must match those passed to the served folder above.
    session = new TMOVARISession(owner.get());
    session_name = database_name = "Remote";
    session->SetSessionName(session_name);
    session->SetSessionType(stRemote);
    session->SetRemoteAddress("127.0.0.1");
    // With a delay the session must connect to the proxy, which passes the traffic on to the host.
    // Connecting to the host's own port would skip the delay.
    session->SetRemotePort(proxy ? proxy->Port() : served->Port());
    session->SetRemoteUser("Bench");
    session->SetRemotePassword("bench");
    auto* database = new TMOVARIDatabase(owner.get());
    database->SetSessionName(session_name);
    database->SetDatabaseName(database_name);
    database->SetRemoteDatabase("Company");
  }
  TRemotePosting figures;
  std::map<std::string, uint64_t> kinds;
  uint64_t requests = 0;
  const auto start = BenchClock::now();
  auto mark = start;
  {
    TARInvoicePostingRun run(session_name, database_name);
    if (remote) {
      // The trace is switched on after the run is constructed but before it locks, so requests
      // made by the constructor would not be in the counts, though their time is in first_ms.
      TDataSession* core = session->Core();
      core->RemoteTrace = true;
      core->OnRemoteTrace = [&](TDataSession&, TTraceRecord record) {
        if (record.Kind != 3) return;
        // A request that rides ahead of the next is no round trip of its
        // own: shown, not counted.
        if (record.Rides) {
          // Filed under its own name, so the counts by kind can add up to more than
          // requests_per_invoice.
          ++kinds[record.RequestName + "(rides)"];
          return;
        }
        ++requests;
        ++kinds[record.RequestName];
      };
    }
    run.Lock({});
    const TARPostResult result = run.Post([&](int done, int) {
      // Acts once, when the first invoice is done: it notes the time, moves the count so far into
      // first_requests and starts counting from zero. Later calls return at once, so mark stays
      // the border between the set-up and the steady part.
      if (done != 1) return;
      mark = BenchClock::now();
      figures.first_requests = requests;
      requests = 0;
      kinds.clear();
    });
    if (result.Posted != invoices) throw std::runtime_error("ours: not every invoice was posted");
  }
  const auto end = BenchClock::now();
  figures.first_ms = std::chrono::duration<double, std::milli>(mark - start).count();
  // The first invoice is left out of both time and divisor: for 200 invoices, the time since mark
  // is divided by 199.
  figures.ms_per_invoice =
      std::chrono::duration<double, std::milli>(end - mark).count() / (invoices - 1);
  // The run's end (the locks given back) is counted with the invoices.
  figures.requests_per_invoice = static_cast<double>(requests) / (invoices - 1);
  figures.kinds = std::move(kinds);
  // The session's trace callback holds references to requests and kinds, so the session must go
  // while those locals still exist. The figures are already filled, so a request made while
  // closing does not change them.
  owner.reset();
  return figures;
}

// Measures the local run once and prints it beside both remote runs, without a proxy and with a
// delay of 1000 microseconds. Each run loads a company of its own, so no run finds invoices
// already posted by another. These are single runs, not the fastest of several.
void ReportRemotePosting(int invoices) {
  const TRemotePosting local = OursPostingThroughHost(invoices, false, {});
  for (const int delay_us : {0, 1000}) {
    const TRemotePosting remote =
        OursPostingThroughHost(invoices, true, std::chrono::microseconds(delay_us));
    std::printf(
        "ar_post_remote delay=%dus: ms/invoice local=%.3f remote=%.3f first=%.1f "
        "requests/invoice=%.2f first=%llu |",
        delay_us, local.ms_per_invoice, remote.ms_per_invoice, remote.first_ms,
        remote.requests_per_invoice, static_cast<unsigned long long>(remote.first_requests));
    for (const auto& [name, count] : remote.kinds)
      std::printf(" %s=%.2f", name.c_str(), static_cast<double>(count) / (invoices - 1));
    std::printf("\n");
    std::fflush(stdout);
  }
}

// For statements that return no rows: one step runs them to the end. The reset lets the statement
// be bound and run again, but keeps the old parameter values until they are bound anew.
void Step(sqlite3_stmt* s) {
  sqlite3_step(s);
  sqlite3_reset(s);
}

// Loads the same time rows as OursBillingPerSecond, then times the billing from preparing the
// statements to finalizing them. Money is held as integers in ten-thousandths, and a NULL
// InvoiceNo marks time not yet billed.
double SqliteBillingPerSecond(int rows) {
  TSqliteFile file("kt7receivables-sqlite", "billing.db");
  sqlite3* db = file.Db();
  SqliteExec(
      db,
      "CREATE TABLE TimeSht(TimeSheetID INTEGER PRIMARY KEY, CustomerID INT, JobID INT, "
      "TaskID INT, WorkDate INT, Hours REAL, InvoiceNo TEXT);"
      "CREATE INDEX TimeTask ON TimeSht(TaskID);"
      "CREATE TABLE ARInv(ARInvoiceID INTEGER PRIMARY KEY, InvoiceNo TEXT UNIQUE, "
      "CustomerID INT, InvoiceAmount INT);"
      "CREATE TABLE ARInvDet(ARInvoiceID INT, Seq INT, Quantity REAL, UnitPrice INT, TaskID INT, "
      "PRIMARY KEY(ARInvoiceID, Seq));");
  for (const char* table : {"TimeSht", "ARInv", "ARInvDet"}) SqliteIndexAsCompanyTable(db, table);
  const int tasks = kCustomers * 10;
  // One transaction for the whole load; without it every insert would commit by itself. It ends
  // before the clock starts.
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* add = SqlitePrepare(db, "INSERT INTO TimeSht VALUES(?,?,?,?,?,1.5,NULL)");
  for (int r = 0; r < rows; ++r) {
    const int k = r % tasks;
    sqlite3_bind_int(add, 1, r + 1);
    sqlite3_bind_int(add, 2, k % kCustomers);
    sqlite3_bind_int(add, 3, k % kCustomers);
    sqlite3_bind_int(add, 4, k);
    sqlite3_bind_int(add, 5, 45352 + r % 20);
    Step(add);
  }
  sqlite3_finalize(add);
  SqliteExec(db, "COMMIT");

  TSqliteDocumentTransactions transactions(db);
  const auto start = BenchClock::now();
  // The invoice loop starts a new invoice whenever the customer changes, so the tasks of a
  // customer must come out next to each other. A customer split in two would push the invoice
  // count past 100 and fail the check at the end.
  sqlite3_stmt* sum =
      SqlitePrepare(db,
                    "SELECT CustomerID, TaskID, SUM(Hours) FROM TimeSht WHERE InvoiceNo "
                    "IS NULL AND WorkDate <= 45400 GROUP BY CustomerID, TaskID");
  // The literal 1000000 is the task type's rate of 100 in ten-thousandths. As it takes no
  // parameter, TaskID is the fifth column but parameter 4.
  sqlite3_stmt* line = SqlitePrepare(db, "INSERT INTO ARInvDet VALUES(?,?,?,1000000,?)");
  // Repeats the conditions of the sum, so that it stamps just the rows whose hours were billed. If
  // one changes, the other must follow.
  sqlite3_stmt* stamp =
      SqlitePrepare(db,
                    "UPDATE TimeSht SET InvoiceNo = ? WHERE TaskID = ? AND InvoiceNo "
                    "IS NULL AND WorkDate <= 45400");
  sqlite3_stmt* head = SqlitePrepare(db, "INSERT INTO ARInv VALUES(?,?,?,?)");
  // As our run: the selection first, then each customer's invoice in its own
  // transaction.
  struct TTaskHours {
    int customer, task;
    double hours;
  };
  std::vector<TTaskHours> selected;
  while (sqlite3_step(sum) == SQLITE_ROW)
    selected.push_back(TTaskHours{sqlite3_column_int(sum, 0), sqlite3_column_int(sum, 1),
                                  sqlite3_column_double(sum, 2)});
  // Ends the read before the first invoice's transaction, so no scan of TimeSht is open while its
  // rows are being stamped.
  sqlite3_reset(sum);
  int invoices = 0;
  // Each turn handles one customer, and first then jumps to where the inner loop stopped. With ten
  // tasks per customer it goes 0, 10, 20 and so on, so 1,000 selected rows make 100 invoices.
  for (size_t first = 0; first < selected.size();) {
    const int customer = selected[first].customer;
    const int id = invoices;
    const std::string number = std::to_string(10001 + id);
    transactions.Begin();
    int seq = 0;
    double hours_total = 0;
    size_t next = first;
    for (; next < selected.size() && selected[next].customer == customer; ++next) {
      const TTaskHours& task = selected[next];
      hours_total += task.hours;
      sqlite3_bind_int(line, 1, id);
      sqlite3_bind_int(line, 2, ++seq);
      sqlite3_bind_double(line, 3, task.hours);
      sqlite3_bind_int(line, 4, task.task);
      Step(line);
      sqlite3_bind_text(stamp, 1, number.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(stamp, 2, task.task);
      Step(stamp);
    }
    sqlite3_bind_int(head, 1, id);
    sqlite3_bind_text(head, 2, number.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(head, 3, customer);
    // The factor is the rate of 100 plus 5% tax in ten-thousandths: 150 hours give 157500000, or
    // 15,750. The header comes after the lines because the total is known only then.
    sqlite3_bind_int64(head, 4, static_cast<int64_t>(hours_total * 1050000));
    Step(head);
    transactions.Commit();
    ++invoices;
    first = next;
  }
  for (sqlite3_stmt* s : {sum, line, stamp, head}) sqlite3_finalize(s);
  const double seconds = Since(start);
  if (invoices != kCustomers) throw std::runtime_error("sqlite: not every customer was billed");
  return rows / seconds;
}

// Does with plain statements what the posting run does: marks the invoice, raises the customer's
// balance, writes the voucher with its lines, and moves the stock. Only that part is timed, from
// preparing the statements to finalizing them.
double SqlitePostingPerSecond(int invoices) {
  TSqliteFile file("kt7receivables-sqlite", "posting.db");
  sqlite3* db = file.Db();
  SqliteExec(
      db,
      "CREATE TABLE ARInv(ARInvoiceID INTEGER PRIMARY KEY, InvoiceNo TEXT, CustomerID INT, "
      "InvoiceAmount INT, Printed INT, Posted INT, ExchangeRate REAL);"
      "CREATE TABLE ARInvDet(ARInvoiceID INT, Seq INT, Quantity REAL, ItemID INT, UnitPrice INT, "
      "UnitCost INT, PRIMARY KEY(ARInvoiceID, Seq));"
      "CREATE TABLE CBalance(CustomerID INTEGER PRIMARY KEY, Balance INT);"
      "CREATE TABLE JV(JVID INTEGER PRIMARY KEY, JVNumber INT, Description TEXT, JVAmount INT);"
      "CREATE TABLE JVDet(JVID INT, Seq INT, GLAccountID INT, GLAmount INT, "
      "PRIMARY KEY(JVID, Seq));"
      "CREATE TABLE IHist(IHistID INTEGER PRIMARY KEY, ItemID INT, Quantity REAL, "
      "TransDescription TEXT, ARInvoiceID INT);"
      "CREATE TABLE IBalance(ItemID INT, WarehouseID INT, QtyOnHand REAL, "
      "PRIMARY KEY(ItemID, WarehouseID));");
  for (const char* table : {"ARInv", "ARInvDet", "CBalance", "JV", "JVDet", "IHist", "IBalance"})
    SqliteIndexAsCompanyTable(db, table);
  SqliteExec(db, "BEGIN");
  sqlite3_stmt* inv = SqlitePrepare(db, "INSERT INTO ARInv VALUES(?,?,?,315000,1,0,NULL)");
  sqlite3_stmt* det = SqlitePrepare(db, "INSERT INTO ARInvDet VALUES(?,?,?,?,100000,NULL)");
  for (int v = 0; v < invoices; ++v) {
    sqlite3_bind_int(inv, 1, v);
    sqlite3_bind_text(inv, 2, std::to_string(10001 + v).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(inv, 3, v % kCustomers);
    Step(inv);
    // The line number serves as the quantity too, so the lines hold 1 and 2 units at 10 each, as
    // in LoadPostingCompany.
    for (int seq = 1; seq <= 2; ++seq) {
      sqlite3_bind_int(det, 1, v);
      sqlite3_bind_int(det, 2, seq);
      sqlite3_bind_double(det, 3, seq);
      // NULL must be bound explicitly, because a reset keeps earlier values: without it, the first
      // line of invoice 1 would inherit the item bound for the second line of invoice 0.
      if (seq == 2 && v % 2 == 0)
        sqlite3_bind_int(det, 4, v % 100);
      else
        sqlite3_bind_null(det, 4);
      Step(det);
    }
  }
  sqlite3_finalize(inv);
  sqlite3_finalize(det);
  SqliteExec(db, "COMMIT");

  TSqliteDocumentTransactions transactions(db);
  const auto start = BenchClock::now();
  sqlite3_stmt* waiting = SqlitePrepare(
      db, "SELECT ARInvoiceID FROM ARInv WHERE Posted = 0 AND Printed = 1 ORDER BY ARInvoiceID");
  sqlite3_stmt* invoice = SqlitePrepare(db,
                                        "SELECT InvoiceNo, CustomerID, InvoiceAmount, Posted "
                                        "FROM ARInv WHERE ARInvoiceID = ?");
  sqlite3_stmt* mark =
      SqlitePrepare(db, "UPDATE ARInv SET Posted = 1, ExchangeRate = 0 WHERE ARInvoiceID = ?");
  // The first invoice of a customer inserts the balance, and later ones add to it. With 10,000
  // invoices each customer gets 100 of them and ends at 31500000, or 3,150.
  sqlite3_stmt* balance =
      SqlitePrepare(db,
                    "INSERT INTO CBalance VALUES(?,?) ON CONFLICT(CustomerID) DO "
                    "UPDATE SET Balance = Balance + excluded.Balance");
  sqlite3_stmt* lines =
      SqlitePrepare(db,
                    "SELECT Seq, Quantity, ItemID, UnitPrice FROM ARInvDet WHERE ARInvoiceID = ? "
                    "ORDER BY Seq");
  sqlite3_stmt* cost =
      SqlitePrepare(db, "UPDATE ARInvDet SET UnitCost = 60000 WHERE ARInvoiceID = ? AND Seq = ?");
  sqlite3_stmt* jv = SqlitePrepare(db, "INSERT INTO JV VALUES(?,?,?,?)");
  sqlite3_stmt* jvdet = SqlitePrepare(db, "INSERT INTO JVDet VALUES(?,?,?,?)");
  sqlite3_stmt* hist = SqlitePrepare(db,
                                     "INSERT INTO IHist(ItemID, Quantity, TransDescription, "
                                     "ARInvoiceID) VALUES(?,?,?,?)");
  // The quantity is parameter 2 in both places, since ?2 reuses the value bound for the insert.
  // The table starts empty, so stock goes negative: the first sale of 2 units inserts -2, the next
  // makes it -4.
  sqlite3_stmt* stock = SqlitePrepare(db,
                                      "INSERT INTO IBalance VALUES(?,1,-?) ON CONFLICT(ItemID, "
                                      "WarehouseID) DO UPDATE SET QtyOnHand = QtyOnHand - ?2");
  // As our run: the waiting list first, then each invoice in its own
  // transaction, re-read there and left alone if another run posted it.
  std::vector<int> ids;
  while (sqlite3_step(waiting) == SQLITE_ROW) ids.push_back(sqlite3_column_int(waiting, 0));
  sqlite3_reset(waiting);
  int posted = 0;
  for (const int id : ids) {
    transactions.Begin();
    sqlite3_bind_int(invoice, 1, id);
    // Both ways out reset the statement before the transaction ends, so its read is not left open.
    // A skipped invoice is not counted in posted, so the check at the end would throw.
    if (sqlite3_step(invoice) != SQLITE_ROW || sqlite3_column_int(invoice, 3) != 0) {
      sqlite3_reset(invoice);
      transactions.Rollback();
      continue;
    }
    // Copied into a string because the text SQLite returns is valid only until the statement is
    // stepped again or reset, and the number is needed later for the descriptions.
    const std::string number = reinterpret_cast<const char*>(sqlite3_column_text(invoice, 0));
    const int customer = sqlite3_column_int(invoice, 1);
    const int64_t amount = sqlite3_column_int64(invoice, 2);
    sqlite3_reset(invoice);
    sqlite3_bind_int(mark, 1, id);
    Step(mark);
    sqlite3_bind_int(balance, 1, customer);
    sqlite3_bind_int64(balance, 2, amount);
    Step(balance);
    int seq = 0;
    sqlite3_bind_int(lines, 1, id);
    // Stock moves are gathered while the lines are read and written after the voucher, so one pass
    // over the lines serves both.
    std::vector<std::pair<int, double>> moves;
    // Writes one voucher line, positive for a debit and negative for a credit. All calls for an
    // invoice share seq, which keeps the key (JVID, Seq) unique. A stocked invoice gets -100000,
    // -200000, 120000, -120000, -15000 and 315000, which add up to zero.
    auto add_line = [&](int account, int64_t value) {
      sqlite3_bind_int(jvdet, 1, id);
      sqlite3_bind_int(jvdet, 2, ++seq);
      sqlite3_bind_int(jvdet, 3, account);
      sqlite3_bind_int64(jvdet, 4, value);
      Step(jvdet);
    };
    while (sqlite3_step(lines) == SQLITE_ROW) {
      const double qty = sqlite3_column_double(lines, 1);
      add_line(4000, -static_cast<int64_t>(qty * 100000));
      // Tested by type and not by value, because 0 is a real item ID here and SQLite also returns
      // 0 when a NULL is read as an integer.
      if (sqlite3_column_type(lines, 2) != SQLITE_NULL) {
        add_line(5000, static_cast<int64_t>(qty * 60000));
        add_line(1300, -static_cast<int64_t>(qty * 60000));
        sqlite3_bind_int(cost, 1, id);
        sqlite3_bind_int(cost, 2, sqlite3_column_int(lines, 0));
        Step(cost);
        moves.emplace_back(sqlite3_column_int(lines, 2), qty);
      }
    }
    sqlite3_reset(lines);
    // The tax is a constant, 5% of 30 or 1.50, and holds only for the invoices loaded above.
    // Together with the sales lines it offsets the full amount posted to 1200 next.
    add_line(2310, -15000);
    add_line(1200, amount);
    sqlite3_bind_int(jv, 1, id);
    sqlite3_bind_int(jv, 2, 1001 + id);
    // The joined text is a temporary that dies at the end of this statement, before the step runs,
    // so SQLite must take its own copy, which SQLITE_TRANSIENT makes it do. The same goes for the
    // stock history below.
    sqlite3_bind_text(jv, 3, ("AR Invoice " + number).c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(jv, 4, amount);
    Step(jv);
    for (const auto& [item, qty] : moves) {
      sqlite3_bind_int(hist, 1, item);
      sqlite3_bind_double(hist, 2, qty);
      sqlite3_bind_text(hist, 3, ("AR Invoice: " + number).c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(hist, 4, id);
      Step(hist);
      sqlite3_bind_int(stock, 1, item);
      sqlite3_bind_double(stock, 2, qty);
      Step(stock);
    }
    transactions.Commit();
    ++posted;
  }
  // SQLite needs a connection's statements finalized before it can close fully, so this comes
  // before the file object goes. The clock stops after it, as in the billing run.
  for (sqlite3_stmt* s : {waiting, invoice, mark, balance, lines, cost, jv, jvdet, hist, stock})
    sqlite3_finalize(s);
  const double seconds = Since(start);
  if (posted != invoices) throw std::runtime_error("sqlite: not every invoice was posted");
  return invoices / seconds;
}

}  // namespace
}  // namespace kt7

int main(int argc, char** argv) {
  // The number n means time rows for the billing line and invoices for the posting lines.
  return kt7::RunModuleBench(argc, argv, "receivables_bench", 10000, 1000, [](int n) {
    // The last argument is the number of invoices a run makes: billing makes one per customer
    // whatever n is, while the posting below makes n.
    kt7::ReportFastestInTurn(
        "ar_bill_time_rows", kt7::kPostingRuns, [n] { return kt7::OursBillingPerSecond(n); },
        [n] { return kt7::SqliteBillingPerSecond(n); }, kt7::kCustomers);
    kt7::ReportFastestInTurn(
        "ar_post_invoices", kt7::kPostingRuns, [n] { return kt7::OursPostingPerSecond(n); },
        [n] { return kt7::SqlitePostingPerSecond(n); }, n,
        {[](int k) { kt7::OursPostingPerSecond(k); }, [](int k) { kt7::SqlitePostingPerSecond(k); },
         kt7::kCountedDocuments});
    // A round trip a call costs most over a network: a few hundred invoices
    // show it.
    kt7::ReportRemotePosting(std::min(n, 200));
  });
}
