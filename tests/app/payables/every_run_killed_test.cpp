// Every posting run of the program killed part way (its process gone as by
// a power switch) after its k-th document, for several k, either between
// two documents or inside the next one's transaction; then a new process
// runs every posting kind: each posts all it finds, none is refused, and
// the voucher counter covers every voucher committed, with identifiers and
// numbers that run on without a gap or a repeat (a document rolled back
// gives its numbers back).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "ap_invoice_fixture.h"
#include "app/common/jv_numbers.h"
#include "app/common/jv_posting.h"
#include "app/inventory/receipt_posting.h"
#include "app/payables/ap_cheque_posting.h"
#include "app/receivables/ar_payment_posting.h"
#include "app/receivables/ar_posting.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7::payablestest {
namespace {

// The values index the array in Name and travel between processes as plain integers in the results
// file, so a new kind needs a matching entry in Name, Steps and kRuns.
enum class TRun { kARInvoices, kARPayments, kAPInvoices, kAPCheques, kReceipts, kAdjustments, kJV };
// Serves both as the list of runs to kill and as the base order of the runs that follow a kill.
constexpr TRun kRuns[] = {TRun::kARInvoices, TRun::kARPayments, TRun::kAPInvoices,
                          TRun::kAPCheques,  TRun::kReceipts,   TRun::kAdjustments,
                          TRun::kJV};
const char* Name(TRun run) {
  static const char* const names[] = {"AR invoices", "AR payments", "AP invoices", "AP cheques",
                                      "receipts",    "adjustments", "vouchers"};
  return names[static_cast<int>(run)];
}
// The steps of each run's document transaction, as its test seam names
// them (a stock run's are the line numbers, 0 for the document's row).
const std::vector<std::string>& Steps(TRun run) {
  static const std::map<TRun, std::vector<std::string>> steps = {
      {TRun::kARInvoices, {"posted", "balance", "voucher", "stock"}},
      {TRun::kARPayments, {"posted", "invoice", "balance", "voucher"}},
      {TRun::kAPInvoices, {"posted", "balance", "voucher"}},
      {TRun::kAPCheques, {"posted", "invoices", "balance", "voucher"}},
      {TRun::kReceipts, {"0", "1"}},
      {TRun::kAdjustments, {"0", "1"}},
      {TRun::kJV, {"posted", "history", "actual"}}};
  return steps.at(run);
}

// Must be at least 2, because the kill point is drawn modulo kDocuments - 1, and at most 10,
// because the identifiers of successive rounds start 10 apart.
constexpr int kDocuments = 3;  // of each kind, new in each round
constexpr int kCustomer = 20000, kItem = 1, kWarehouse = 1, kYear = 2026, kPeriod = 3;

// What one run came to in a process: posted, skipped, refused, and the
// message of the error that stopped it ("" when none).
struct TRunOutcome {
  int Posted = 0, Skipped = 0, Refused = 0;
  std::string Error;
};

class EveryRunKilledTest : public APInvoiceTest {
 protected:
  void SetUp() override {
    APInvoiceTest::SetUp();
    // Every other module's tables too.
    for (const TTableDef& t : CompanyTables()) {
      try {
        CreateCompanyTable(t);
      } catch (const EMOVARIEngineError&) {
        // made by the fixture already
      }
    }
    AddBanks();
    // The first voucher therefore gets identifier 0 and number 1001, the values
    // ExpectVouchersInStep counts from.
    AddRow("JVCtl", {{"NextJVID", 0}, {"NextJVNumber", 1001}});
    AddRow("Customer", {{"CustomerID", kCustomer},
                        {"CustomerNo", "C1"},
                        {"CustomerName", "Cy"},
                        {"CurrencyID", 1},
                        {"Suspended", false}});
    AddRow("ItemType",
           {{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", true}, {"CostingMethod", 2}});
    AddRow("Item", {{"ItemID", kItem},
                    {"ItemNo", "W1"},
                    {"ItemDescription", "Widget"},
                    {"ItemTypeID", 1},
                    {"UnitPrice", Money(10)},
                    {"StandardCost", Money(4)},
                    {"SalesGLAccountID", kRent},
                    {"Suspended", false}});
    AddRow("Warehse", {{"WarehouseID", kWarehouse}, {"WarehouseName", "Main"}});
  }

  using TRow = std::vector<std::pair<const char*, Variant>>;
  // Opens the table once for the whole batch and posts each row on its own, then closes it again.
  void AddRows(const std::string& table, const std::vector<TRow>& rows) {
    TMOVARITable* t = Table(table);
    t->Open();
    for (const TRow& row : rows) {
      t->Append();
      for (const auto& [field, value] : row) t->FieldByName(field)->SetValue(value);
      t->Post();
    }
    t->Close();
  }
  void AddRow(const std::string& table, const TRow& row) { AddRows(table, {row}); }

  // kDocuments new waiting documents of every kind, identifiers from
  // `base`; what the cheques and payments pay is posted already. Each
  // table is written once.
  void AddRound(int base) {
    // Rows gather here by table and are written at the end in the order of the table names, not in
    // the order they are added below.
    std::map<std::string, std::vector<TRow>> rows;
    TJVCounter counter;  // as the voucher editor takes it
    for (int i = base; i < base + kDocuments; ++i) {
      // Amounts differ between documents: document 0 is for 10 and document 11 for 21.
      const Currency amount = Money(10 + i);
      // Offset by 1000 to stay clear of the waiting documents, whose identifiers reach 132 in the
      // last of the 14 rounds.
      const int paid = 1000 + i;  // what the cheque and the payment settle
      // Makes two AP invoices: `i` waits for the invoice run, while `paid` is marked posted and is
      // there for the cheque to settle in full.
      for (const int id : {i, paid}) {
        rows["APInv"].push_back({{"APInvoiceID", id},
                                 {"VendorID", kAcme},
                                 {"InvoiceNo", "N" + std::to_string(id)},
                                 {"InvoiceDate", 46082.0},
                                 {"DueDate", 46112.0},
                                 {"InvoiceAmount", amount},
                                 {"Owing", amount},
                                 {"GLYear", kYear},
                                 {"GLPeriod", kPeriod},
                                 {"Posted", id == paid},
                                 {"CurrencyID", 1}});
        rows["APInvDet"].push_back(
            {{"APInvoiceID", id}, {"Seq", 1}, {"GLAccountID", kSupplies}, {"GLAmount", amount}});
      }
      rows["APCheq"].push_back({{"ChequeID", i},
                                {"ChequeNo", 700 + i},
                                {"VendorID", kAcme},
                                {"ChequeDate", 46091.0},
                                {"GLYear", kYear},
                                {"GLPeriod", kPeriod},
                                {"BankID", 1},
                                {"ChequeAmount", amount},
                                {"Posted", false},
                                {"Void", false},
                                {"Reconciled", false}});
      rows["APInvChq"].push_back(
          {{"APInvoiceID", paid}, {"ChequeID", i}, {"Seq", 1}, {"PaymentAmount", amount}});
      rows["ARInv"].push_back({{"ARInvoiceID", i},
                               {"InvoiceNo", std::to_string(10000 + i)},
                               {"CustomerID", kCustomer},
                               {"CurrencyID", 1},
                               {"GLYear", kYear},
                               {"GLPeriod", kPeriod},
                               {"InvoiceDate", 46091.0},
                               {"WarehouseID", kWarehouse},
                               {"InvoiceAmount", amount},
                               {"Owing", amount},
                               {"Printed", true},
                               {"Posted", false}});
      rows["ARInvDet"].push_back({{"ARInvoiceID", i},
                                  {"Seq", 1},
                                  {"ItemID", kItem},
                                  {"Quantity", 1.0},
                                  {"UnitPrice", amount}});
      // The invoice the payment settles. It is posted already and has no lines, so it plays no
      // part in the stock the test counts.
      rows["ARInv"].push_back({{"ARInvoiceID", paid},
                               {"InvoiceNo", std::to_string(20000 + i)},
                               {"CustomerID", kCustomer},
                               {"CurrencyID", 1},
                               {"GLYear", kYear},
                               {"GLPeriod", kPeriod},
                               {"InvoiceAmount", amount},
                               {"PaidAmount", Money(0)},
                               {"Owing", amount},
                               {"Printed", true},
                               {"Posted", true}});
      rows["ARPmt"].push_back({{"PaymentID", i},
                               {"ChequeNo", "Q" + std::to_string(i)},
                               {"CustomerID", kCustomer},
                               {"BankID", 1},
                               {"GLYear", kYear},
                               {"GLPeriod", kPeriod},
                               {"PaymentDate", 46091.0},
                               {"ChequeAmount", amount},
                               {"Posted", false},
                               {"Reconciled", false}});
      rows["ARInvPmt"].push_back(
          {{"ARInvoiceID", paid}, {"PaymentID", i}, {"Seq", 1}, {"PaymentAmount", amount}});
      rows["IReceipt"].push_back({{"ReceiptID", i},
                                  {"ReceiptNo", "R" + std::to_string(i)},
                                  {"GLYear", kYear},
                                  {"GLPeriod", kPeriod},
                                  {"ReceiptDate", 46091.0},
                                  {"VendorID", kAcme},
                                  {"WarehouseID", kWarehouse},
                                  {"Posted", false}});
      rows["IRecDet"].push_back({{"ReceiptID", i},
                                 {"Seq", 1},
                                 {"ItemID", kItem},
                                 {"QtyReceived", 5.0},
                                 {"UnitCost", Money(4)}});
      rows["IAdjust"].push_back({{"AdjustmentID", i},
                                 {"AdjDescription", "A" + std::to_string(i)},
                                 {"GLYear", kYear},
                                 {"GLPeriod", kPeriod},
                                 {"AdjDate", 46091.0},
                                 {"WarehouseID", kWarehouse},
                                 {"Posted", false}});
      rows["IAdjDet"].push_back(
          {{"AdjustmentID", i}, {"Seq", 1}, {"ItemID", kItem}, {"Quantity", 2.0}});
      // A voucher the editor numbered from the counter and saved waiting.
      const TJVNumbers n = counter.Take();
      rows["JV"].push_back({{"JVID", n.JVID},
                            {"JVNumber", n.JVNumber},
                            {"GLYear", kYear},
                            {"GLPeriod", kPeriod},
                            {"Source", "GL"},
                            {"TransType", "JV"},
                            {"TransDate", 46091.0},
                            {"JVAmount", amount},
                            {"Posted", false},
                            {"AutoReverse", false}});
      rows["JVDet"].push_back(
          {{"JVID", n.JVID}, {"Seq", 1}, {"GLAccountID", kSupplies}, {"GLAmount", amount}});
      // The opposite of the first line, so the voucher sums to zero: 10 and -10 for document 0.
      rows["JVDet"].push_back(
          {{"JVID", n.JVID}, {"Seq", 2}, {"GLAccountID", kRent}, {"GLAmount", -amount}});
    }
    for (const auto& [table, list] : rows) AddRows(table, list);
  }

  // Runs `run` to its end; `on_step` and `progress` are the kill's hooks.
  static TRunOutcome Run(TRun run, const std::function<void(int32_t, const std::string&)>& on_step,
                         const std::function<void(int)>& progress) {
    TRunOutcome out;
    // Never empty itself, so it tests the caller's hook before passing the step on.
    const auto step = [&](int32_t id, const char* s) {
      if (on_step) on_step(id, s);
    };
    try {
      switch (run) {
        case TRun::kARInvoices: {
          TARInvoicePostingRun r;
          r.OnStep = step;
          r.Lock({});
          // This run reports two numbers, of which the first is kept. The wrapper is a callable
          // even when `progress` is empty, so the emptiness has to be checked here.
          const TARPostResult res = r.Post([&](int done, int) {
            if (progress) progress(done);
          });
          out = {res.Posted, res.Skipped, static_cast<int>(res.Refusals.size()), ""};
          break;
        }
        case TRun::kARPayments: {
          TARPaymentPostingRun r;
          r.OnStep = step;
          r.LockTables({});
          const TPaymentPostResult res = r.Post(progress);
          out = {res.Posted, res.Skipped, static_cast<int>(res.Refusals.size()), ""};
          break;
        }
        case TRun::kAPInvoices: {
          TAPInvoicePostingRun r;
          r.OnStep = step;
          r.Begin({});
          const TAPInvoicePostResult res = r.Post(progress);
          out = {res.Posted, res.Skipped, static_cast<int>(res.Refusals.size()), ""};
          break;
        }
        case TRun::kAPCheques: {
          TAPChequePostingRun r;
          r.OnStep = step;
          r.Begin({});
          const TAPChequePostResult res = r.Post(progress);
          out = {res.Posted, res.Skipped, static_cast<int>(res.Refusals.size()), ""};
          break;
        }
        case TRun::kReceipts:
        case TRun::kAdjustments: {
          // Receipts and adjustments share the base class, so the hooks, the locks and the posting
          // are written once for both.
          std::unique_ptr<TStockPostingRun> r;
          if (run == TRun::kReceipts)
            r = std::make_unique<TReceiptPostingRun>();
          else
            r = std::make_unique<TAdjustmentPostingRun>();
          // The stock seam reports a line number. It is turned into text to compare with the names
          // in Steps.
          r->OnStep = [&](int32_t id, int32_t seq) {
            if (on_step) on_step(id, std::to_string(seq));
          };
          r->LockTables({});
          const TStockPostResult res = r->Post(progress);
          out = {res.Posted, res.Skipped, 0, ""};
          break;
        }
        case TRun::kJV: {
          TJVPostingRun r;
          r.OnStep = step;
          r.LockTables({});
          const TJVPostResult res = r.Post(progress);
          out = {res.Posted, res.Skipped, 0, ""};
          break;
        }
      }
    } catch (const std::exception& e) {
      out.Error = e.what();
      // An empty Error means success to the test, so an exception without a text must still leave
      // something here. The counts stay 0 in that case, as `out` is filled only after Post
      // returns.
      if (out.Error.empty()) out.Error = "an error without a message";
    }
    return out;
  }

  // Runs `body` in a new process with its own engine; its exit status.
  int InChild(const std::function<void()>& body) {
    // The engine is closed before the fork so that the two processes do not share its open state;
    // each then opens its own.
    CloseEngine();
    // Output still buffered would be copied into the child and could be written twice.
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      try {
        OpenEngine();
        body();
        CloseEngine();
      } catch (...) {
        // Any exception ends the child with code 2, which the parent sees as a status other than
        // 0.
        _exit(2);
      }
      // Leaves at once, without returning into the test framework or running the exit handlers
      // inherited from the parent.
      _exit(0);
    }
    int status = 0;
    // A failed fork is caught first, so waitpid is not called with a negative process id.
    if (pid < 0 || waitpid(pid, &status, 0) != pid) status = -1;
    // After a kill, this process is the first to open the engine again, before the child that
    // posts the rest.
    OpenEngine();
    return status;
  }

  // The counter's row: (NextJVID, NextJVNumber).
  std::pair<int, int> Counter() {
    TMOVARITable* ctl = Table("JVCtl");
    ctl->Open();
    ctl->First();
    std::pair<int, int> next{ctl->FieldByName("NextJVID")->AsInteger(),
                             ctl->FieldByName("NextJVNumber")->AsInteger()};
    ctl->Close();
    return next;
  }
  // The documents of `table` with `field` unset or false, by `key`.
  std::vector<int> Waiting(const char* table, const char* key) {
    std::vector<int> ids;
    TMOVARITable* t = Table(table);
    t->Open();
    for (t->First(); !t->Eof(); t->Next())
      if (!t->FieldByName("Posted")->AsBoolean()) ids.push_back(t->FieldByName(key)->AsInteger());
    t->Close();
    return ids;
  }
  // Sums every balance row, so the total holds however the stock is divided among rows.
  double QtyOnHand() {
    double qty = 0;
    TMOVARITable* t = Table("IBalance");
    t->Open();
    for (t->First(); !t->Eof(); t->Next()) qty += t->FieldByName("QtyOnHand")->AsFloat();
    t->Close();
    return qty;
  }
  // The vouchers linked to each document: (source and type, id) -> count.
  std::map<std::pair<std::string, int>, int> VoucherLinks() {
    std::map<std::pair<std::string, int>, int> links;
    TMOVARITable* jv = Table("JV");
    jv->Open();
    const auto id = [&](const char* f) {
      TField* field = jv->FieldByName(f);
      // Null becomes -1 because 0 is a real document identifier in the first round, and a voucher
      // without a link must not count for it.
      return field->IsNull() ? -1 : field->AsInteger();
    };
    for (jv->First(); !jv->Eof(); jv->Next()) {
      const std::string kind =
          jv->FieldByName("Source")->AsString() + jv->FieldByName("TransType")->AsString();
      if (kind == "ARInv") ++links[{kind, id("ARInvoiceID")}];
      if (kind == "ARPmt") ++links[{kind, id("PaymentID")}];
      if (kind == "APInv") ++links[{kind, id("APInvoiceID")}];
      if (kind == "APChq") ++links[{kind, id("ChequeID")}];
    }
    jv->Close();
    return links;
  }

  // Vouchers 0.. and numbers 1001.. without a gap or a repeat (all of one
  // period), every one balanced and posted, the counter just past both.
  void ExpectVouchersInStep() {
    const std::vector<TVoucher> vouchers = Vouchers();
    std::set<int> numbers;
    for (size_t i = 0; i < vouchers.size(); ++i) {
      EXPECT_EQ(vouchers[i].JVID, static_cast<int>(i)) << "a voucher identifier skipped";
      numbers.insert(vouchers[i].JVNumber);
      Currency sum;
      for (const TVoucherLine& l : vouchers[i].Lines) sum += l.Amount;
      EXPECT_EQ(sum, Currency()) << "voucher " << vouchers[i].JVID;
      EXPECT_TRUE(vouchers[i].Posted) << "voucher " << vouchers[i].JVID;
    }
    // The set drops repeats, so equal sizes mean distinct numbers. Together with the smallest and
    // largest values checked below, that leaves no room for a gap.
    ASSERT_EQ(numbers.size(), vouchers.size()) << "a voucher number twice";
    // Reading the first or last element of an empty set is undefined, so an empty one ends the
    // check here.
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(*numbers.begin(), 1001);
    EXPECT_EQ(*numbers.rbegin(), 1000 + static_cast<int>(vouchers.size()));
    EXPECT_EQ(Counter(), std::make_pair(static_cast<int>(vouchers.size()),
                                        1001 + static_cast<int>(vouchers.size())));
  }
};

// Each of the seven runs is killed twice, over tables that keep growing. A round adds documents,
// kills a child in the middle of one run, lets a second child post everything left, then compares
// the tables with what uninterrupted runs would have given.
TEST_F(EveryRunKilledTest, EveryOtherRunPostsAfterAKillAndTheCounterCoversWhatWasCommitted) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_RUN_KILL_SEED", 114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_RUN_KILL_SEED", seed));
  // Every random choice is drawn in the parent before a fork, so one seed replays the same kills.
  std::mt19937 random(seed);
  const std::string results = folder_ + "/outcomes.txt";
  int round = 0;
  double stock = 0;
  for (const TRun killed : kRuns) {
    // Before the first document, and after one of the others (the last
    // one's kill between documents would come after the run's work).
    for (const int k : {0, 1 + static_cast<int>(random() % (kDocuments - 1))}) {
      // Rounds start at 0, 10, 20 and so on, so the second one uses documents 10, 11 and 12.
      const int base = 10 * round++;
      AddRound(base);
      // Between documents k and k + 1 (after k's commit), or inside the
      // transaction of k + 1 at one of its steps.
      const bool between = k > 0 && random() % 2 == 0;
      const std::vector<std::string>& steps = Steps(killed);
      const std::string at = steps[random() % steps.size()];
      SCOPED_TRACE(std::string(Name(killed)) + " killed after document " + std::to_string(k) +
                   (between ? ", between documents" : ", inside the next at " + at));
      const int status = InChild([&] {
        // Counts documents by their distinct identifiers. With k = 2 the third identifier makes
        // the size 3, and the kill waits until that document reaches step `at`.
        std::set<int32_t> seen;
        const auto on_step = [&](int32_t id, const std::string& s) {
          seen.insert(id);
          // SIGKILL cannot be caught, so no destructor, rollback or engine close runs in the
          // child, much as in a power cut.
          if (!between && static_cast<int>(seen.size()) == k + 1 && s == at) raise(SIGKILL);
        };
        const auto progress = [&](int done) {
          if (between && done == k) raise(SIGKILL);
        };
        const TRunOutcome out = Run(killed, on_step, progress);
        // Reached only if no kill happened; the text explains the failure in the assertion below.
        std::ofstream(results) << "not killed: " << out.Posted << " posted " << out.Error;
      });
      ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
          << "status " << status << ": " << std::ifstream(results).rdbuf();
      // A new process runs every other kind, the killed one, then the
      // vouchers (which post the vouchers the others wrote).
      std::filesystem::remove(results);
      ASSERT_EQ(InChild([&] {
                  // Local to the body, so it is flushed and closed before the child leaves through
                  // _exit, which would not do it.
                  std::ofstream out(results);
                  // If AR payments were killed, the order is AR invoices, AP invoices, AP cheques,
                  // receipts, adjustments, AR payments, vouchers. A killed voucher run is added
                  // once, at the end.
                  std::vector<TRun> order;
                  for (TRun r : kRuns)
                    if (r != killed && r != TRun::kJV) order.push_back(r);
                  if (killed != TRun::kJV) order.push_back(killed);
                  order.push_back(TRun::kJV);
                  for (TRun r : order) {
                    const TRunOutcome o = Run(r, {}, {});
                    out << static_cast<int>(r) << " " << o.Posted << " " << o.Skipped << " "
                        << o.Refused << " " << o.Error << "\n";
                  }
                }),
                0);
      std::ifstream in(results);
      std::string line;
      int lines = 0;
      while (std::getline(in, line)) {
        ++lines;
        std::istringstream fields(line);
        int run = 0;
        TRunOutcome o;
        fields >> run >> o.Posted >> o.Skipped >> o.Refused;
        // Skips the blank before the message. With no message there is nothing left to read, and
        // Error stays empty.
        std::getline(fields >> std::ws, o.Error);
        const TRun r = static_cast<TRun>(run);
        SCOPED_TRACE(std::string("then ") + Name(r));
        EXPECT_EQ(o.Error, "");
        EXPECT_EQ(o.Refused, 0);
        EXPECT_EQ(o.Skipped, 0);
        // The killed run finds kDocuments - k documents: after a kill at k = 2 one is left, the
        // one whose transaction was cut short or not yet begun. Vouchers are left out because
        // their number also includes those the other runs wrote.
        if (r != TRun::kJV) {
          EXPECT_EQ(o.Posted, r == killed ? kDocuments - k : kDocuments);
        }
      }
      // One line for each kind, so a run missing from the file cannot pass unnoticed.
      EXPECT_EQ(lines, 7);
      // Every document is posted once, with one voucher where it has one.
      for (const auto& [table, key] :
           {std::pair{"ARInv", "ARInvoiceID"}, std::pair{"ARPmt", "PaymentID"},
            std::pair{"APInv", "APInvoiceID"}, std::pair{"APCheq", "ChequeID"},
            std::pair{"IReceipt", "ReceiptID"}, std::pair{"IAdjust", "AdjustmentID"},
            std::pair{"JV", "JVID"}})
        EXPECT_EQ(Waiting(table, key), std::vector<int>()) << table;
      const auto links = VoucherLinks();
      for (int i = base; i < base + kDocuments; ++i)
        for (const char* kind : {"ARInv", "ARPmt", "APInv", "APChq"}) {
          // A missing entry counts as 0, so a lost voucher fails just as a doubled one does.
          // Receipts and adjustments are not among the kinds looked up.
          const auto it = links.find({kind, i});
          EXPECT_EQ(it == links.end() ? 0 : it->second, 1) << kind << " " << i;
        }
      // Each receipt brought 5, each adjustment 2, each sale took 1.
      stock += kDocuments * (5 + 2 - 1);
      EXPECT_EQ(QtyOnHand(), stock);
      ExpectVouchersInStep();
      // Later rounds build on the same tables, so after one failure their results would only
      // repeat it.
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace kt7::payablestest
