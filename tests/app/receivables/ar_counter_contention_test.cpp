// The receivable counters taken by several instances at once, some killed
// at random moments: the invoice counter (ARInvCtl) through the editor's
// take, with and without the invoice saved after it, and the payment
// counter (ARPmtCtl) through the payment editor's take. No identifier or
// invoice number is handed out twice, and each counter stands past every
// one handed out and every invoice on disk.
#include <set>

#include "../common/counter_race.h"
#include "app/common/company_tables.h"
#include "app/receivables/ar_invoice_numbers.h"
#include "app/receivables/ar_payment_lines.h"
#include "ar_invoice_fixture.h"
#include "test_seed.h"

namespace kt7::artest {
namespace {

class ARCounterContentionTest : public ARInvoiceTest {
 protected:
  int CounterValue(const char* table, const char* field) {
    TMOVARITable* t = Table(table);
    t->Open();
    t->First();
    const int value = t->Eof() ? 0 : t->FieldByName(field)->AsInteger();
    t->Close();
    return value;
  }

  static std::vector<test::TTakenNumber> Step(std::mt19937& random) {
    switch (random() % 3) {
      case 0:
        return {{"ARPmt", TakeNextPaymentID()}};
      case 1: {
        const TARInvoiceNumbers n = TakeInvoiceNumbers();
        return {{"ARInv", n.ARInvoiceID}, {"ARInvNo", std::stoi(n.InvoiceNo)}};
      }
      default: {
        // The editor saves the new invoice under its numbers.
        const TARInvoiceNumbers n = TakeInvoiceNumbers();
        TComponent owner;
        TMOVARITable* inv =
            NewCompanyTable(&owner, "ARInv", kCompanySessionName, kCompanyDatabaseName);
        inv->Open();
        inv->Append();
        inv->FieldByName("ARInvoiceID")->SetAsInteger(n.ARInvoiceID);
        inv->FieldByName("InvoiceNo")->SetAsString(n.InvoiceNo);
        inv->FieldByName("CustomerID")->SetAsInteger(kAcme);
        inv->FieldByName("Posted")->SetAsBoolean(false);
        inv->Post();
        inv->Close();
        return {{"ARInv", n.ARInvoiceID}, {"ARInvNo", std::stoi(n.InvoiceNo)}};
      }
    }
  }
};

TEST_F(ARCounterContentionTest, NoNumberTwiceAndEveryCounterCoversWhatWasSaved) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_AR_COUNTER_RACE_SEED", 114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_AR_COUNTER_RACE_SEED", seed));
  test::TCounterRace race;
  race.Seed = seed;
  race.Kills = 8;
  race.KillWithin = 60;  // a take writes little: the kills must fall within a few
  const test::TCounterRaceResult result = test::RunCounterRace(
      race, Folder("taken"), [this] { CloseEngine(); }, [this] { OpenEngine(); }, &Step);
  EXPECT_EQ(result.Failed, 0);
  for (const std::string& e : result.Errors) ADD_FAILURE() << e;
  EXPECT_EQ(result.Killed, race.Kills);
  for (const auto& [counter, numbers] : result.Taken) {
    std::set<int32_t> seen;
    for (int32_t n : numbers) EXPECT_TRUE(seen.insert(n).second) << counter << " " << n << " twice";
  }
  const auto past = [&](const char* table, const char* field, const char* counter) {
    const int next = CounterValue(table, field);
    const auto it = result.Taken.find(counter);
    if (it == result.Taken.end()) return;
    for (int32_t n : it->second) EXPECT_GT(next, n) << counter << " " << n;
  };
  past("ARInvCtl", "NextInvoiceID", "ARInv");
  past("ARInvCtl", "NextInvoiceNo", "ARInvNo");
  past("ARPmtCtl", "NextPaymentID", "ARPmt");
  const int next_id = CounterValue("ARInvCtl", "NextInvoiceID");
  const int next_no = CounterValue("ARInvCtl", "NextInvoiceNo");
  TMOVARITable* inv = Table("ARInv");
  inv->Open();
  for (inv->First(); !inv->Eof(); inv->Next()) {
    EXPECT_GT(next_id, inv->FieldByName("ARInvoiceID")->AsInteger());
    EXPECT_GT(next_no, std::stoi(inv->FieldByName("InvoiceNo")->AsString()));
  }
  inv->Close();
}

}  // namespace
}  // namespace kt7::artest
