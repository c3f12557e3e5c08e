// The company's counters taken by several instances at once, some killed
// at random moments: the voucher counter (JVCtl) through a voucher copy and
// the payable invoice posting run, the payable invoice counter (APInvCtl)
// through an invoice copy and the editor's take, the cheque counter
// (APChqCtl) through the editor's take. No number is handed out twice, no
// routine is refused for good, and each counter stands past every number
// handed out and every document on disk.
#include <algorithm>
#include <map>
#include <set>

#include "../payables/ap_invoice_fixture.h"
#include "app/common/company_tables.h"
#include "app/common/jv_documents.h"
#include "app/payables/ap_cheque_run.h"
#include "app/payables/ap_invoice_rules.h"
#include "counter_race.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#ifdef KT7_QTHOST_PATH
#include "../../engine/server/remote_database.h"
#endif
#include "test_seed.h"

namespace kt7::payablestest {
namespace {

class CounterContentionTest : public APInvoiceTest {
 protected:
  void SetUp() override {
    APInvoiceTest::SetUp();
    // A ledger voucher and a payable invoice to copy; the counters past them.
    AddVoucher(0, 1000, 2026, 3, {{kSupplies, 0, 10}, {kRent, 0, -10}});
    AddInvoice({0, kAcme, "SRC", 25, {{1, 20}, {2, 5}}}, true);
    SetRow("JVCtl", {{"NextJVID", 1}, {"NextJVNumber", 1001}});
    SetRow("APInvCtl", {{"NextInvoiceID", 1}});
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

  // No number twice, no instance failed, and every counter past what was
  // handed out and what is on disk.
  void ExpectCountersSound(const test::TCounterRaceResult& result) {
    EXPECT_EQ(result.Failed, 0);
    for (const std::string& e : result.Errors) ADD_FAILURE() << e;
    EXPECT_GT(result.Killed, 0);
    for (const auto& [counter, numbers] : result.Taken) {
      std::set<int32_t> seen;
      for (int32_t n : numbers)
        EXPECT_TRUE(seen.insert(n).second) << counter << " " << n << " twice";
    }
    const auto past = [](int next, const std::vector<int>& numbers, const char* what) {
      for (int n : numbers) EXPECT_GT(next, n) << what << " " << n;
    };
    const auto taken = [&](const char* counter) {
      const auto it = result.Taken.find(counter);
      return it == result.Taken.end() ? std::vector<int>()
                                      : std::vector<int>(it->second.begin(), it->second.end());
    };
    const int next_jv = CounterValue("JVCtl", "NextJVID");
    past(next_jv, taken("JV"), "copied voucher");
    past(next_jv, Column("JV", "JVID"), "voucher");
    past(next_jv, Column("JVDet", "JVID"), "voucher line");
    past(CounterValue("JVCtl", "NextJVNumber"), Column("JV", "JVNumber"), "voucher number");
    const int next_invoice = CounterValue("APInvCtl", "NextInvoiceID");
    past(next_invoice, taken("APInv"), "invoice");
    past(next_invoice, Column("APInv", "APInvoiceID"), "invoice");
    past(next_invoice, Column("APInvDet", "APInvoiceID"), "invoice line");
    past(CounterValue("APChqCtl", "NextChequeID"), taken("APChq"), "cheque");
    // A copy's voucher number is no posted voucher's number.
    std::vector<int> numbers = Column("JV", "JVNumber");
    for (int n : taken("JVNumber")) numbers.push_back(n);
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());
    // Each posted invoice has one voucher.
    std::map<int, int> vouchers_of;
    for (const TVoucher& v : Vouchers())
      if (v.TransType == "Inv") ++vouchers_of[v.APInvoiceID];
    for (const auto& [invoice, count] : vouchers_of) EXPECT_EQ(count, 1) << "invoice " << invoice;
    EXPECT_FALSE(vouchers_of.empty());
  }

  // One user action that takes a number, chosen at random.
  static std::vector<test::TTakenNumber> Step(std::mt19937& random) {
    switch (random() % 6) {
      case 0: {
        const TJVCopy copy = CopyJV(0);
        return {{"JV", copy.Numbers.JVID}, {"JVNumber", copy.Numbers.JVNumber}};
      }
      case 1:
        return {{"APInv", CopyAPInvoice(0).APInvoiceID}};
      case 2:
        return {{"APInv", TakeAPInvoiceID()}};
      case 3:
        return {{"APChq", TakeAPChequeID()}};
      default: {
        // The editor saves a few new invoices, each under a taken
        // identifier; then the posting run numbers their vouchers (and
        // those of any other waiting invoice), so a kill finds it part way.
        std::vector<test::TTakenNumber> taken;
        TComponent owner;
        TMOVARITable* inv =
            NewCompanyTable(&owner, "APInv", kCompanySessionName, kCompanyDatabaseName);
        for (int n = 1 + static_cast<int>(random() % 5); n > 0; --n) {
          const int32_t id = TakeAPInvoiceID();
          inv->Open();
          inv->Append();
          inv->FieldByName("APInvoiceID")->SetAsInteger(id);
          inv->FieldByName("VendorID")->SetAsInteger(kAcme);
          inv->FieldByName("InvoiceNo")->SetAsString("N" + std::to_string(id));
          inv->FieldByName("InvoiceAmount")->SetAsCurrency(Money(7));
          inv->FieldByName("Owing")->SetAsCurrency(Money(7));
          inv->FieldByName("GLYear")->SetAsInteger(2026);
          inv->FieldByName("GLPeriod")->SetAsInteger(3);
          inv->FieldByName("CurrencyID")->SetAsInteger(1);
          inv->FieldByName("Posted")->SetAsBoolean(false);
          inv->Post();
          inv->Close();
          taken.push_back({"APInv", id});
        }
        TAPInvoicePostingRun run;
        run.Begin([&](const std::string&) {
          usleep(200 + random() % 1500);
          return true;
        });
        run.Post();
        return taken;
      }
    }
  }
};

TEST_F(CounterContentionTest, NoNumberTwiceAndEveryCounterCoversWhatWasCommitted) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_COUNTER_RACE_SEED", 114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_COUNTER_RACE_SEED", seed));
  test::TCounterRace race;
  race.Seed = seed;
  race.Kills = 10;
  const test::TCounterRaceResult result = test::RunCounterRace(
      race, folder_ + "/taken", [this] { CloseEngine(); }, [this] { OpenEngine(); }, &Step);
  ExpectCountersSound(result);
}

#ifdef KT7_QTHOST_PATH
// The same users through the database server: each instance its own client,
// killed at a random moment; the server lets go of what a dead client held.
// Disabled until its one unexplained failure is read: with a dropped
// session freed after its grace it passes (seeds 114, 1, 3 to 7), but one run
// of seed 3 in three stopped within a second with an error outside the test's
// own checks.
TEST_F(CounterContentionTest, DISABLED_ThroughTheServerTooWithClientsKilled) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_COUNTER_RACE_SEED", 114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_COUNTER_RACE_SEED", seed));
  test::RemoteDatabase server;
  server.Serve(folder_);
  ASSERT_FALSE(HasFatalFailure());
  const auto open_remote = [&] {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    auto* session = new TMOVARISession(owner_.get());
    session->SetSessionName(kCompanySessionName);
    session->SetSessionType(stRemote);
    session->SetRemoteAddress("127.0.0.1");
    session->SetRemotePort(server.MainPort());
    session->SetRemoteUser("Boss");
    session->SetRemotePassword("pw");
    auto* database = new TMOVARIDatabase(owner_.get());
    database->SetSessionName(kCompanySessionName);
    database->SetDatabaseName(kCompanyDatabaseName);
    database->SetRemoteDatabase("Books");
  };
  test::TCounterRace race;
  race.Seed = seed;
  race.Workers = 3;
  race.Steps = 12;
  race.Kills = 4;
  race.KillWithinMicros = 1500000;
  const test::TCounterRaceResult result = test::RunCounterRace(
      race, folder_ + "/taken", [this] { CloseEngine(); }, open_remote, &Step);
  ExpectCountersSound(result);
  CloseEngine();
  OpenEngine();
}
#endif

}  // namespace
}  // namespace kt7::payablestest
