// The company's counters taken by several instances at once, some killed
// at random moments, through a table of the routines that take them: the
// voucher counter (JVCtl) through the voucher editor's take, a voucher copy
// and every run that writes vouchers (payable invoices and cheques,
// receivable invoices and payments); the payable invoice counter (APInvCtl)
// through an invoice copy and the editor's take; the cheque counter
// (APChqCtl) through the editor's take and the cheque run; the receivable
// invoice and payment counters (ARInvCtl, ARPmtCtl) through their editors'
// takes and the billing run. No number is handed out twice, no routine is refused for good,
// each counter stands past every number handed out and every document on
// disk, each document has one voucher and each invoice one cheque.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <set>

#include "../payables/ap_invoice_fixture.h"
#include "app/common/company_tables.h"
#include "app/common/jv_documents.h"
#include "app/common/jv_numbers.h"
#include "app/payables/ap_cheque_posting.h"
#include "app/payables/ap_cheque_run.h"
#include "app/payables/ap_invoice_rules.h"
#include "app/receivables/ar_billing.h"
#include "app/receivables/ar_invoice_numbers.h"
#include "app/receivables/ar_payment_lines.h"
#include "app/receivables/ar_payment_posting.h"
#include "app/receivables/ar_posting.h"
#include "counter_race.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "engine/support/engine_error.h"
#ifdef KT7_QTHOST_PATH
#include "../../engine/server/remote_database.h"
#endif
#include "test_seed.h"

namespace kt7::payablestest {
namespace {

class CounterContentionTest : public APInvoiceTest {
 protected:
  static constexpr int kCustomer = 20000;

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
    // A ledger voucher and a payable invoice to copy; the counters past them.
    AddVoucher(0, 1000, 2026, 3, {{kSupplies, 0, 10}, {kRent, 0, -10}});
    AddInvoice({0, kAcme, "SRC", 25, {{1, 20}, {2, 5}}}, true);
    SetRow("JVCtl", {{"NextJVID", 1}, {"NextJVNumber", 1001}});
    SetRow("APInvCtl", {{"NextInvoiceID", 1}});
    SetRow("Customer", {{"CustomerID", kCustomer}, {"CurrencyID", 1}});
    // A job of the customer with one task, for the time the billing run bills.
    SetRow("TaskType", {{"TaskTypeID", 1}, {"SalesGLAccountID", kRent}, {"Rate", 70}});
    SetRow("Job", {{"JobID", 1}, {"CustomerID", kCustomer}});
    SetRow("Task", {{"TaskID", 1}, {"JobID", 1}, {"LineNo", 1}, {"TaskTypeID", 1}});
  }
  void SetRow(const char* table, std::initializer_list<std::pair<const char*, int>> values) {
    TMOVARITable* t = Table(table);
    t->Open();
    t->Append();
    for (auto [field, value] : values) t->FieldByName(field)->SetAsInteger(value);
    t->Post();
    t->Close();
  }
  int CounterValue(const char* table, const char* field) {
    TMOVARITable* t = Table(table);
    t->Open();
    t->First();
    const int value = t->Eof() ? 0 : t->FieldByName(field)->AsInteger();
    t->Close();
    return value;
  }
  // Every value of `field` in `table`.
  std::vector<int> Column(const char* table, const char* field) {
    std::vector<int> values;
    TMOVARITable* t = Table(table);
    t->Open();
    for (t->First(); !t->Eof(); t->Next())
      if (!t->FieldByName(field)->IsNull()) values.push_back(t->FieldByName(field)->AsInteger());
    t->Close();
    return values;
  }

  // No number twice, no instance failed, `kills` instances killed, and
  // every counter past what was handed out and what is on disk.
  void ExpectCountersSound(const test::TCounterRaceResult& result, int kills) {
    EXPECT_EQ(result.Failed, 0);
    for (const std::string& e : result.Errors) ADD_FAILURE() << e;
    EXPECT_EQ(result.Killed, kills);
    for (const auto& [counter, numbers] : result.Taken) {
      std::set<int32_t> seen;
      for (int32_t n : numbers)
        EXPECT_TRUE(seen.insert(n).second) << counter << " " << n << " twice";
    }
    // Each counter, what its takers wrote down under its name, and the
    // documents numbered from it.
    struct TCounter {
      const char* Taken;
      const char* Table;
      const char* Field;
      std::vector<std::pair<const char*, const char*>> Documents;
    };
    const TCounter counters[] = {
        {"JV", "JVCtl", "NextJVID", {{"JV", "JVID"}, {"JVDet", "JVID"}}},
        {"JVNumber", "JVCtl", "NextJVNumber", {{"JV", "JVNumber"}}},
        {"APInv",
         "APInvCtl",
         "NextInvoiceID",
         {{"APInv", "APInvoiceID"}, {"APInvDet", "APInvoiceID"}}},
        {"APChq", "APChqCtl", "NextChequeID", {{"APCheq", "ChequeID"}, {"APInvChq", "ChequeID"}}},
        {"ARInv",
         "ARInvCtl",
         "NextInvoiceID",
         {{"ARInv", "ARInvoiceID"}, {"ARInvDet", "ARInvoiceID"}}},
        {"ARInvNo", "ARInvCtl", "NextInvoiceNo", {}},
        {"ARPmt", "ARPmtCtl", "NextPaymentID", {{"ARPmt", "PaymentID"}}},
    };
    for (const TCounter& c : counters) {
      const int next = CounterValue(c.Table, c.Field);
      const auto it = result.Taken.find(c.Taken);
      if (it != result.Taken.end()) {
        for (int32_t n : it->second) EXPECT_GT(next, n) << c.Taken << " handed out";
      }
      for (const auto& [table, field] : c.Documents)
        for (int n : Column(table, field)) EXPECT_GT(next, n) << table << "." << field;
    }
    {
      const int next_no = CounterValue("ARInvCtl", "NextInvoiceNo");
      TMOVARITable* inv = Table("ARInv");
      inv->Open();
      for (inv->First(); !inv->Eof(); inv->Next())
        EXPECT_GT(next_no, std::stoi(inv->FieldByName("InvoiceNo")->AsString()))
            << "ARInv.InvoiceNo";
      inv->Close();
    }
    // Billed time names an invoice that exists, and some time was billed.
    {
      std::set<std::string> invoices;
      TMOVARITable* inv = Table("ARInv");
      inv->Open();
      for (inv->First(); !inv->Eof(); inv->Next())
        invoices.insert(inv->FieldByName("InvoiceNo")->AsString());
      inv->Close();
      int billed = 0;
      TMOVARITable* time = Table("TimeSht");
      time->Open();
      for (time->First(); !time->Eof(); time->Next()) {
        const std::string number = time->FieldByName("InvoiceNo")->AsString();
        if (number.empty()) continue;
        ++billed;
        EXPECT_TRUE(invoices.count(number)) << "time billed on invoice " << number;
      }
      time->Close();
      EXPECT_GT(billed, 0);
    }
    // A copy's voucher number is no posted voucher's number.
    std::vector<int> numbers = Column("JV", "JVNumber");
    const auto copies = result.Taken.find("JVNumber");
    if (copies != result.Taken.end())
      numbers.insert(numbers.end(), copies->second.begin(), copies->second.end());
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    // Each posted document has one voucher, each invoice one cheque.
    std::map<std::pair<std::string, int>, int> vouchers_of;
    {
      TMOVARITable* jv = Table("JV");
      jv->Open();
      for (jv->First(); !jv->Eof(); jv->Next()) {
        const std::string kind =
            jv->FieldByName("Source")->AsString() + jv->FieldByName("TransType")->AsString();
        const char* link = kind == "APInv"   ? "APInvoiceID"
                           : kind == "APChq" ? "ChequeID"
                           : kind == "ARInv" ? "ARInvoiceID"
                           : kind == "ARPmt" ? "PaymentID"
                                             : nullptr;
        if (link != nullptr) ++vouchers_of[{kind, jv->FieldByName(link)->AsInteger()}];
      }
      jv->Close();
    }
    std::set<std::string> kinds;
    for (const auto& [document, count] : vouchers_of) {
      EXPECT_EQ(count, 1) << document.first << " " << document.second;
      kinds.insert(document.first);
    }
    // Every run that writes vouchers took its numbers at least once.
    EXPECT_EQ(kinds, (std::set<std::string>{"APChq", "APInv", "ARInv", "ARPmt"}));
    std::map<int, int> cheques_of;
    for (int invoice : Column("APInvChq", "APInvoiceID")) ++cheques_of[invoice];
    for (const auto& [invoice, count] : cheques_of) EXPECT_EQ(count, 1) << "invoice " << invoice;
  }

  // Opens each counter exclusively and lets go, asking again while another
  // session holds one (a dead client's, until the server frees it), for at
  // most `seconds`.
  void WaitForCounters(int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (const char* name : {"JVCtl", "APInvCtl", "APChqCtl", "ARInvCtl", "ARPmtCtl"}) {
      TMOVARITable* t = Table(name);
      t->SetExclusive(true);
      for (;;) {
        try {
          t->Open();
          t->Close();
          break;
        } catch (const EMOVARIEngineError& e) {
          if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << name << " still held after " << seconds << " s: " << e.what();
            break;
          }
          usleep(100000);
        }
      }
    }
  }

  // Saves a new row of `table` with the values given.
  static void SaveRow(const char* table,
                      std::initializer_list<std::pair<const char*, Variant>> values) {
    TComponent owner;
    TMOVARITable* t = NewCompanyTable(&owner, table, kCompanySessionName, kCompanyDatabaseName);
    t->Open();
    t->Append();
    for (const auto& [field, value] : values) t->FieldByName(field)->SetValue(value);
    t->Post();
    t->Close();
  }
  // A new waiting payable invoice under a taken identifier.
  static int32_t SaveAPInvoice(bool posted) {
    const int32_t id = TakeAPInvoiceID();
    SaveRow("APInv", {{"APInvoiceID", id},
                      {"VendorID", kAcme},
                      {"InvoiceNo", "N" + std::to_string(id)},
                      {"InvoiceAmount", Money(7)},
                      {"Owing", Money(7)},
                      {"DueDate", 46082.0},
                      {"GLYear", 2026},
                      {"GLPeriod", 3},
                      {"CurrencyID", 1},
                      {"Posted", posted}});
    return id;
  }
  // A user answering Retry while another run holds what this one needs.
  static TLockRetryQuestion Retry(std::mt19937& random) {
    return [&random](const std::string&) {
      usleep(200 + random() % 1500);
      return true;
    };
  }

  // The user actions that take numbers; an instance's step is one of them.
  using TTake = std::vector<test::TTakenNumber> (*)(std::mt19937& random);
  static std::vector<test::TTakenNumber> CopyVoucher(std::mt19937&) {
    const TJVCopy copy = CopyJV(0);
    return {{"JV", copy.Numbers.JVID}, {"JVNumber", copy.Numbers.JVNumber}};
  }
  static std::vector<test::TTakenNumber> NewVoucher(std::mt19937&) {
    TJVCounter counter;  // what the voucher editor holds for a new voucher
    const TJVNumbers n = counter.Take();
    return {{"JV", n.JVID}, {"JVNumber", n.JVNumber}};
  }
  static std::vector<test::TTakenNumber> CopyInvoice(std::mt19937&) {
    return {{"APInv", CopyAPInvoice(0).APInvoiceID}};
  }
  static std::vector<test::TTakenNumber> TakeInvoice(std::mt19937&) {
    return {{"APInv", TakeAPInvoiceID()}};
  }
  static std::vector<test::TTakenNumber> TakeCheque(std::mt19937&) {
    return {{"APChq", TakeAPChequeID()}};
  }
  // The editor saves a few new invoices, each under a taken identifier;
  // then the posting run numbers their vouchers (and those of any other
  // waiting invoice), so a kill finds it part way.
  static std::vector<test::TTakenNumber> PostAPInvoices(std::mt19937& random) {
    std::vector<test::TTakenNumber> taken;
    for (int n = 1 + static_cast<int>(random() % 5); n > 0; --n)
      taken.push_back({"APInv", SaveAPInvoice(false)});
    TAPInvoicePostingRun run;
    run.Begin(Retry(random));
    run.Post();
    return taken;
  }
  // A posted invoice falls due; the cheque run pays what is due, the
  // cheques waiting are numbered as printed, and the cheque posting run
  // posts them.
  static std::vector<test::TTakenNumber> PayAPInvoices(std::mt19937& random) {
    std::vector<test::TTakenNumber> taken = {{"APInv", SaveAPInvoice(true)}};
    TAPChequeRunSelection selection;
    selection.CurrencyID = 1;
    selection.DueDate = 46200;
    selection.ChequeDate = 46091;
    selection.GLYear = 2026;
    selection.GLPeriod = 3;
    selection.BankID = 1;
    int created = 0;
    std::vector<int32_t> cheques;
    RunAPCheques(selection, created, Retry(random), {},
                 [&](int32_t id, const char*) { cheques.push_back(id); });
    for (int32_t id : cheques) taken.push_back({"APChq", id});
    {
      TComponent owner;
      TMOVARITable* t =
          NewCompanyTable(&owner, "APCheq", kCompanySessionName, kCompanyDatabaseName);
      t->Open();
      // The user prints every cheque waiting to be printed, a killed run's
      // too: a vendor with a cheque waiting gets no new one.
      for (t->First(); !t->Eof(); t->Next())
        if (t->FieldByName("ChequeNo")->IsNull() && !t->FieldByName("Posted")->AsBoolean()) {
          t->Edit();
          t->FieldByName("ChequeNo")->SetAsInteger(5000 + t->FieldByName("ChequeID")->AsInteger());
          t->Post();
        }
      t->Close();
    }
    TAPChequePostingRun run;
    run.Begin(Retry(random));
    run.Post();
    return taken;
  }
  static std::vector<test::TTakenNumber> TakeARInvoice(std::mt19937&) {
    const TARInvoiceNumbers n = TakeInvoiceNumbers();
    return {{"ARInv", n.ARInvoiceID}, {"ARInvNo", std::stoi(n.InvoiceNo)}};
  }
  // The receivable editor saves a printed invoice under taken numbers and
  // the posting run posts it (and any other waiting).
  static std::vector<test::TTakenNumber> PostARInvoice(std::mt19937& random) {
    const TARInvoiceNumbers n = TakeInvoiceNumbers();
    SaveRow("ARInv", {{"ARInvoiceID", n.ARInvoiceID},
                      {"InvoiceNo", n.InvoiceNo},
                      {"CustomerID", kCustomer},
                      {"CurrencyID", 1},
                      {"GLYear", 2026},
                      {"GLPeriod", 3},
                      {"InvoiceAmount", Money(7)},
                      {"Owing", Money(7)},
                      {"Printed", true},
                      {"Posted", false}});
    SaveRow(
        "ARInvDet",
        {{"ARInvoiceID", n.ARInvoiceID}, {"Seq", 1}, {"Quantity", 1.0}, {"UnitPrice", Money(7)}});
    TARInvoicePostingRun run;
    run.Lock(Retry(random));
    run.Post();
    return {{"ARInv", n.ARInvoiceID}, {"ARInvNo", std::stoi(n.InvoiceNo)}};
  }
  static std::vector<test::TTakenNumber> TakePayment(std::mt19937&) {
    return {{"ARPmt", TakeNextPaymentID()}};
  }
  // The payment editor saves an unapplied payment under a taken identifier
  // and the posting run posts it (and any other waiting).
  static std::vector<test::TTakenNumber> PostPayment(std::mt19937& random) {
    const int32_t id = TakeNextPaymentID();
    SaveRow("ARPmt", {{"PaymentID", id},
                      {"ChequeNo", "Q" + std::to_string(id)},
                      {"CustomerID", kCustomer},
                      {"BankID", 1},
                      {"GLYear", 2026},
                      {"GLPeriod", 3},
                      {"PaymentDate", 46091.0},
                      {"ChequeAmount", Money(7)},
                      {"Posted", false},
                      {"Reconciled", false}});
    TARPaymentPostingRun run;
    run.LockTables(Retry(random));
    run.Post();
    return {{"ARPmt", id}};
  }

  // An hour is entered on the job and the billing run invoices the
  // customer's unbilled time, numbering the invoices from ARInvCtl.
  static std::vector<test::TTakenNumber> BillTime(std::mt19937& random) {
    SaveRow("TimeSht", {{"CustomerID", kCustomer},
                        {"JobID", 1},
                        {"TaskID", 1},
                        {"EmployeeID", 1},
                        {"WorkDate", 46091.0},
                        {"Hours", 1.0}});
    TARBillingRun run;
    run.Lock(Retry(random));
    TARBillingSelection selection;
    selection.CutOffDate = 46100;
    selection.InvoiceDate = 46091;
    selection.GLYear = 2026;
    selection.GLPeriod = 3;
    selection.CustomerID = kCustomer;
    if (run.Select(selection) == 0) {
      run.EndStep();
      return {};
    }
    run.Bill();
    std::vector<test::TTakenNumber> taken;
    for (const std::string& number : run.InvoiceNumbers())
      taken.push_back({"ARInvNo", std::stoi(number)});
    return taken;
  }

  static std::vector<test::TTakenNumber> Step(std::mt19937& random) {
    static constexpr TTake kTakes[] = {
        &CopyVoucher,    &NewVoucher,     &CopyInvoice,   &TakeInvoice,   &TakeCheque,
        &PostAPInvoices, &PostAPInvoices, &PayAPInvoices, &TakeARInvoice, &PostARInvoice,
        &TakePayment,    &PostPayment,    &BillTime};
    // An instance's first steps are the runs whose work the checks look for
    // (the four that write vouchers, the billing run), once each from a
    // point of its own: each goes through the race whichever instances die
    // and however soon (under load a doomed one may die before it reached a
    // run the others never drew).
    static constexpr TTake kFirstRuns[] = {&PostAPInvoices, &PayAPInvoices, &PostARInvoice,
                                           &PostPayment, &BillTime};
    // Each instance is a process of its own, with these from zero.
    static size_t done = 0;
    static const size_t first = random() % std::size(kFirstRuns);
    const TTake take = done < std::size(kFirstRuns)
                           ? kFirstRuns[(first + done) % std::size(kFirstRuns)]
                           : kTakes[random() % std::size(kTakes)];
    std::vector<test::TTakenNumber> taken = take(random);
    ++done;  // a refused step is asked again as it was
    return taken;
  }
};

TEST_F(CounterContentionTest, NoNumberTwiceAndEveryCounterCoversWhatWasCommitted) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_COUNTER_RACE_SEED", 114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_COUNTER_RACE_SEED", seed));
  test::TCounterRace race;
  race.Seed = seed;
  race.Steps = 15;
  race.Kills = 10;
  const test::TCounterRaceResult result = test::RunCounterRace(
      race, folder_ + "/taken", [this] { CloseEngine(); }, [this] { OpenEngine(); }, &Step);
  ExpectCountersSound(result, race.Kills);
}

#ifdef KT7_QTHOST_PATH
// The same users through the database server: each instance its own client,
// killed at a random moment; the server lets go of what a dead client held
// once its grace is over.
TEST_F(CounterContentionTest, ThroughTheServerTooWithClientsKilled) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_COUNTER_RACE_SEED", 114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_COUNTER_RACE_SEED", seed));
  test::RemoteDatabase server;
  // A killed client's session, with its exclusive open of a counter, is
  // freed after 2 s rather than the default 10: the users after it wait that
  // long at each kill, and the race stays a short test.
  std::ofstream(folder_ + "/qthost.ini") << "[Limits]\nDeadSessionGrace=2\n";
  server.Serve(folder_);
  ASSERT_FALSE(HasFatalFailure());
  const auto open_remote = [&] {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    auto* database = new TMOVARIDatabase(owner_.get());
    database->SetDatabaseName(kCompanyDatabaseName);
    test::UseServedBooks<TMOVARISession>(owner_.get(), database, kCompanySessionName,
                                         server.MainPort());
  };
  test::TCounterRace race;
  race.Seed = seed;
  race.Workers = 3;
  race.Steps = 12;
  race.Kills = 4;
  race.KillWithinMicros = 1500000;
  const test::TCounterRaceResult result = test::RunCounterRace(
      race, folder_ + "/taken", [this] { CloseEngine(); }, open_remote, &Step);
  // One more client dies holding the voucher counter just before the books
  // are read: what the race's last kill may leave when no user after it
  // asked for that counter. The server keeps the dead session for its grace,
  // and an open in the meantime is refused ("Access denied"); the reader
  // retries as a user would until the server lets go.
  CloseEngine();
  fflush(nullptr);
  const pid_t holder = fork();
  if (holder == 0) {
    open_remote();
    TJVCounter held;
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(holder, &status, 0), holder);
  ASSERT_TRUE(WIFSIGNALED(status));
  open_remote();
  WaitForCounters(30);
  try {
    ExpectCountersSound(result, race.Kills);
  } catch (const std::exception& e) {
    ADD_FAILURE() << "reading the books after the race: " << e.what();
  }
  if (HasFailure())
    ADD_FAILURE() << "server " << (server.Host().Alive() ? "running" : "gone") << ", its log:\n"
                  << server.Host().Stderr();
  CloseEngine();
  OpenEngine();
}
#endif

}  // namespace
}  // namespace kt7::payablestest
