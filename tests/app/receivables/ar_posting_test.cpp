// The receivable invoice posting run over the fixture company: the billed
// time invoice, a stocked item (sale and return), a foreign invoice, the
// voucher numbering, the locks, a failure at each step, a property check
// over random invoices, and two processes posting at once.
#include "app/receivables/ar_posting.h"

#include <random>
#include <set>

#include "app/common/jv_posting.h"
#include "app/receivables/ar_billing.h"
#include "app/receivables/ar_money.h"
#include "ar_invoice_fixture.h"
#include "platform/core/clock.h"
#include "platform/core/exceptions.h"

namespace kt7::artest {
namespace {

// (account, amount) of a voucher line; 0 for an empty account.
using TJVRow = std::pair<int, Currency>;

// Runs the posting over small hand-made books and reads the tables back as text through Rows.
// SetUp adds the stock side on top of the base fixture. A test then makes invoices with
// AddInvoice, posts them with PostAll or a run of its own, and compares vouchers, balance and
// stock. The run takes its locks in Lock before Post is called.
class ARPostingTest : public ARInvoiceTest {
 protected:
  static constexpr int kWidget = 1;  // stocked, average cost 6.25
  static constexpr int kWarehouse = 1;

  void SetUp() override {
    ARInvoiceTest::SetUp();
    AddRows(
        "ItemType",
        {{{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", true}, {"CostingMethod", 1}},
         {{"ItemTypeID", 2}, {"TypeName", "Service"}, {"Inventory", false}, {"CostingMethod", 2}}});
    // The widget carries two costs, 6.25 average and 5 standard, so a voucher shows which one was
    // used: 3 sold must cost 18.75, not 15. Item 2 is of the type without inventory and has only a
    // sales account.
    AddRows("Item", {{{"ItemID", kWidget},
                      {"ItemNo", "W1"},
                      {"ItemDescription", "Widget"},
                      {"ItemTypeID", 1},
                      {"UnitPrice", Money(10)},
                      {"TaxCodes", "G"},
                      {"WgtAvgCost", Money(6.25)},
                      {"StandardCost", Money(5)},
                      {"SalesGLAccountID", 4000},
                      {"SalesSubAccount1ID", 3},
                      {"COGSGLAccountID", 5000},
                      {"InventoryGLAccountID", 1300}},
                     {{"ItemID", 2},
                      {"ItemNo", "S1"},
                      {"ItemDescription", "Service"},
                      {"ItemTypeID", 2},
                      {"SalesGLAccountID", 4200}}});
    AddRows("Warehse", {{{"WarehouseID", kWarehouse}, {"WarehouseName", "Main"}}});
    // The stock figures expected by the tests count down from this 50.
    AddRows("IBalance", {{{"ItemID", kWidget}, {"WarehouseID", kWarehouse}, {"QtyOnHand", 50.0}}});
  }

  using TLine = TWaitingLine;

  // Invoices are printed unless told otherwise, because an unprinted one does not count as waiting
  // and the run leaves it alone.
  void AddInvoice(int id, const std::string& no, int customer, int currency,
                  const std::vector<TLine>& lines, bool printed = true) {
    AddWaitingInvoice({.ID = id,
                       .No = no,
                       .Customer = customer,
                       .Currency = currency,
                       .Warehouse = kWarehouse,
                       .Printed = printed,
                       .Lines = lines});
  }

  // Makes a new run each time, so a second call selects afresh and finds only what is still
  // unposted. The empty callback given to Lock means nobody is asked about a table that is in use.
  TARPostResult PostAll(const std::function<void(int, int)>& progress = {}) {
    TARInvoicePostingRun run;
    run.Lock({});
    return run.Post(progress);
  }

  // The lines of each voucher by JVID.
  std::map<int, std::vector<TJVRow>> VoucherLines() {
    // The lines keep the order of the JVDet rows, so a comparison with Expect checks the order of
    // the voucher lines as well as their amounts.
    std::map<int, std::vector<TJVRow>> lines;
    for (auto& row : Rows("JVDet"))
      lines[std::stoi(row["JVID"])].emplace_back(
          row["GLAccountID"].empty() ? 0 : std::stoi(row["GLAccountID"]),
          Money(std::stod(row["GLAmount"])));
    return lines;
  }
  static std::vector<TJVRow> Expect(std::initializer_list<std::pair<int, double>> rows) {
    std::vector<TJVRow> out;
    for (auto [a, m] : rows) out.emplace_back(a, Money(m));
    return out;
  }
  // Gives the stored text, or "none" where the customer has no balance row, so a missing row is
  // not mistaken for a balance of 0.
  std::string Balance(int customer) {
    for (auto& row : Rows("CBalance"))
      if (row["CustomerID"] == std::to_string(customer)) return row["Balance"];
    return "none";
  }
  // The date in `field` of the first row of `table`.
  TDateTime DateOf(const std::string& table, const char* field) {
    // Reads the field as a date value, so the comparison does not hang on how a date is written as
    // text.
    TMOVARITable* t = Table(table);
    t->Open();
    const TDateTime date = t->FieldByName(field)->AsDateTime();
    t->Close();
    return date;
  }
  std::string OnHand() {
    for (auto& row : Rows("IBalance"))
      if (row["ItemID"] == "1") return row["QtyOnHand"];
    return "none";
  }
};

TEST_F(ARPostingTest, PostsTheBilledTimeInvoiceIntoBalanceAndOneWaitingVoucher) {
  {
    TARBillingRun billing;
    billing.Lock({});
    TARBillingSelection s;
    s.CutOffDate = s.InvoiceDate = March(15);
    s.GLYear = 2024;
    s.GLPeriod = 3;
    ASSERT_EQ(billing.Select(s), 2);
    billing.Bill();
  }
  EXPECT_EQ(TARInvoicePostingRun().WaitingCount(), 0);  // not printed yet
  // The first invoice billed into the empty books has ID 0. Setting Printed is what takes the
  // waiting count from 0 to 1.
  SetField("ARInv", "ARInvoiceID", 0, "Printed", true);
  // The clock stands in April while the invoice is dated 15 March in period 3. The voucher must
  // take its date from the clock but keep the invoice's year and period.
  FixedClock clock(EncodeDate(2024, 4, 2));
  std::vector<std::pair<int, int>> progress;
  TARInvoicePostingRun run;
  EXPECT_EQ(run.WaitingCount(), 1);
  run.Lock({});
  TARPostResult r = run.Post([&](int done, int total) { progress.emplace_back(done, total); });
  EXPECT_EQ(r.Posted, 1);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 1}}));
  auto inv = Rows("ARInv")[0];
  EXPECT_EQ(inv["Posted"], "True");
  EXPECT_EQ(inv["ExchangeRate"], "0");
  auto jv = Rows("JV");
  ASSERT_EQ(jv.size(), 1u);
  EXPECT_EQ(jv[0]["JVNumber"], "1001");
  EXPECT_EQ(jv[0]["GLYear"], "2024");
  EXPECT_EQ(jv[0]["GLPeriod"], "3");
  EXPECT_EQ(jv[0]["Source"], "AR");
  EXPECT_EQ(jv[0]["TransType"], "Inv");
  EXPECT_EQ(DateOf("JV", "TransDate"), EncodeDate(2024, 4, 2));  // today, not the invoice date
  EXPECT_EQ(jv[0]["TransDescription"], "AR Invoice 10001");
  EXPECT_EQ(jv[0]["CustomerID"], "10000");
  EXPECT_EQ(jv[0]["ARInvoiceID"], "0");
  // The amount of a voucher is the sum of its debits. Here the receivable line is the only one:
  // 400 + 240 of time, 32 and 44.80 of tax, together 716.80.
  EXPECT_EQ(jv[0]["JVAmount"], "716.8");
  EXPECT_EQ(jv[0]["Posted"], "False");
  EXPECT_EQ(VoucherLines()[0],
            Expect({{4100, -400}, {4100, -240}, {2310, -32}, {2320, -44.80}, {1200, 716.80}}));
  EXPECT_EQ(Balance(kAcme), "716.8");
  EXPECT_TRUE(Rows("IHist").empty());
  // Posted once: a second run finds nothing.
  EXPECT_EQ(PostAll().Posted, 0);
  EXPECT_EQ(Rows("JV").size(), 1u);
}

TEST_F(ARPostingTest, AStockedLineWritesCostLinesHistoryAndLowersStock) {
  // A sale and a return of the same size. The sale is 3 × 10 = 30 with 5% tax of 1.50, so 31.50 is
  // owed, and the cost is 3 × 6.25 = 18.75. The return gives the same lines with the signs turned.
  AddInvoice(1, "10001", kAcme, kHome, {{3, 10, kWidget}});
  AddInvoice(2, "10002", kAcme, kHome, {{-3, 10, kWidget}});
  EXPECT_EQ(PostAll().Posted, 2);
  auto lines = VoucherLines();
  EXPECT_EQ(lines[0],
            Expect({{4000, -30}, {5000, 18.75}, {1300, -18.75}, {2310, -1.50}, {1200, 31.50}}));
  EXPECT_EQ(lines[1],
            Expect({{4000, 30}, {5000, -18.75}, {1300, 18.75}, {2310, 1.50}, {1200, -31.50}}));
  auto jv = Rows("JV");
  // Both vouchers have debits of 50.25, made of different lines: 18.75 + 31.50 for the sale, 30 +
  // 18.75 + 1.50 for the return.
  EXPECT_EQ(jv[0]["JVAmount"], "50.25");
  EXPECT_EQ(jv[1]["JVAmount"], "50.25");
  auto jvdet = Rows("JVDet");
  EXPECT_EQ(jvdet[0]["SubAccount1ID"], "3");  // the item's sales subaccount
  EXPECT_EQ(jvdet[1]["SubAccount1ID"], "");
  auto det = Rows("ARInvDet");
  EXPECT_EQ(det[0]["UnitCost"], "6.25");
  auto hist = Rows("IHist");
  ASSERT_EQ(hist.size(), 2u);
  EXPECT_EQ(hist[0]["TransType"], "2");
  EXPECT_EQ(hist[0]["Quantity"], "3");
  EXPECT_EQ(hist[0]["TransDescription"], "AR Invoice: 10001");
  EXPECT_EQ(hist[0]["ARInvoiceID"], "1");
  EXPECT_EQ(hist[0]["WarehouseID"], "1");
  // The cost is stored on the invoice line; the history row leaves its own unit cost empty.
  EXPECT_EQ(hist[0]["UnitCost"], "");
  EXPECT_EQ(DateOf("IHist", "TransDate"), March(12));  // the invoice date
  EXPECT_EQ(hist[1]["Quantity"], "-3");
  EXPECT_EQ(OnHand(), "50");  // 50 − 3 + 3
  EXPECT_EQ(Balance(kAcme), "0");
}

TEST_F(ARPostingTest, StockRulesOfTheMovementRoutine) {
  // In binary floating point 0.3 − 0.1 comes out slightly below 0.2, so these figures show whether
  // the stock still reads as a plain 0.2.
  SetField("IBalance", "ItemID", kWidget, "QtyOnHand", 0.3);
  AddInvoice(1, "10001", kAcme, kHome, {{0.1, 10, kWidget}});
  PostAll();
  EXPECT_EQ(OnHand(), "0.2");
  // No cost-of-goods account, or a cost of 0: no cost lines, but the cost
  // is stored and the stock falls.
  SetField("Item", "ItemID", kWidget, "COGSGLAccountID", Variant());
  AddInvoice(2, "10002", kAcme, kHome, {{1, 10, kWidget}});
  PostAll();
  // The three lines left are sale, tax and receivable.
  EXPECT_EQ(VoucherLines()[1].size(), 3u);
  EXPECT_EQ(Rows("ARInvDet")[1]["UnitCost"], "6.25");
  // 0.2 − 1: the stock may fall below zero, and the posting is not refused for it.
  EXPECT_EQ(OnHand(), "-0.8");
  // A service item is not stocked; a task line posts on its task type's
  // account without subaccounts; an item without a stock row gets one.
  AddInvoice(3, "10003", kAcme, kHome, {{1, 20, 2, 0, ""}, {2, 50, 0, 1, ""}});
  PostAll();
  EXPECT_EQ(VoucherLines()[2], Expect({{4200, -20}, {4100, -100}, {1200, 120}}));
  // Still the two widget movements from before; this invoice added none.
  EXPECT_EQ(Rows("IHist").size(), 2u);
}

// A line without an item is no item line even where an item numbered 0
// exists: it writes no cost lines, no stock movement and no unit cost.
TEST_F(ARPostingTest, ALineWithoutAnItemIsNoItemLineWhereItemZeroExists) {
  AddRows("Item", {{{"ItemID", 0},
                    {"ItemNo", "Z0"},
                    {"ItemDescription", "Zero"},
                    {"ItemTypeID", 1},
                    {"WgtAvgCost", Money(2)},
                    {"SalesGLAccountID", 4300},
                    {"COGSGLAccountID", 5000},
                    {"InventoryGLAccountID", 1300}}});
  // Item 0 is stocked and has a cost, so a mix-up would show: 2 pieces at 2 would add cost lines
  // of 4 and bring its stock from 5 to 3.
  AddRows("IBalance", {{{"ItemID", 0}, {"WarehouseID", kWarehouse}, {"QtyOnHand", 5.0}}});
  AddInvoice(1, "10001", kAcme, kHome, {{2, 10, 0, 0, ""}, {1, 10, kWidget, 0, ""}});
  EXPECT_EQ(PostAll().Posted, 1);
  // The first line has neither item nor task and so no account. It posts with the account empty,
  // which VoucherLines reports as 0, and not on item 0's 4300.
  EXPECT_EQ(VoucherLines()[0],
            Expect({{0, -20}, {4000, -10}, {5000, 6.25}, {1300, -6.25}, {1200, 30}}));
  auto det = Rows("ARInvDet");
  EXPECT_EQ(det[0]["UnitCost"], "");
  EXPECT_EQ(det[1]["UnitCost"], "6.25");
  auto hist = Rows("IHist");
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0]["ItemID"], "1");
  for (auto& row : Rows("IBalance")) {
    if (row["ItemID"] == "0") {
      EXPECT_EQ(row["QtyOnHand"], "5");
    }
  }
  EXPECT_EQ(OnHand(), "49");
}

TEST_F(ARPostingTest, AForeignInvoiceIsConvertedLineByLineWithTheDifferenceOnExchange) {
  AddCustomer(10001, "1002", "Euro Co", kForeign);
  AddInvoice(1, "10001", 10001, kForeign, {{1, 100, 0, 1}});
  EXPECT_EQ(PostAll().Posted, 1);
  // At a rate of 1.5 the sale is 150 and the tax 7.50, together 157.50. The receivable stays at
  // the 105 of the invoice's own currency, and the missing 52.50 goes to the exchange account to
  // balance the voucher.
  EXPECT_EQ(VoucherLines()[0], Expect({{4100, -150}, {2310, -7.50}, {1210, 105}, {7900, 52.50}}));
  EXPECT_EQ(Rows("JV")[0]["JVAmount"], "157.5");
  // The customer's balance is kept in the invoice's currency too, not converted.
  EXPECT_EQ(Balance(10001), "105");
  EXPECT_EQ(Rows("ARInv")[0]["ExchangeRate"], "1.5");
}

TEST_F(ARPostingTest, AForeignInvoiceWithoutAnExchangeAccountIsRefusedWholeAndTheRunGoesOn) {
  // The Euro lost its gain/loss account, as an imported company may have it.
  SetField("Currency", "CurrencyID", kForeign, "GainLossExchangeGLAccntID", Variant());
  AddCustomer(10001, "1002", "Euro Co", kForeign);
  AddInvoice(1, "10001", kAcme, kHome, {{1, 10, 0, 1}});
  // The refused invoice stands between good ones, so the run must go on after it. Its widget line
  // makes any leftover visible in the stock, the history and the unit cost.
  AddInvoice(2, "10002", 10001, kForeign, {{2, 10, kWidget}, {1, 100, 0, 1}});
  AddInvoice(3, "10003", 10001, kForeign, {});  // converts nothing
  AddInvoice(4, "10004", kAcme, kHome, {{1, 20, 0, 1}});
  std::vector<std::pair<int, int>> progress;
  const TARPostResult r = PostAll([&](int done, int total) { progress.emplace_back(done, total); });
  EXPECT_EQ(r.Posted, 3);
  // A refusal is reported by its text alone and is not counted as skipped.
  EXPECT_EQ(r.Skipped, 0);
  EXPECT_EQ(r.Refusals, std::vector<std::string>{"Unable to post invoice '10002'...\rCurrency "
                                                 "'Euro' has no Gain/Loss Exchange Account"});
  // Progress counts the refused invoice as well: four calls for three posted.
  EXPECT_EQ(progress.size(), 4u);
  // Nothing of the refused invoice stays: its flags and rate, its lines'
  // cost, the customer's balance, the stock, a voucher or its number.
  for (auto& row : Rows("ARInv"))
    EXPECT_EQ(row["Posted"], row["ARInvoiceID"] == "2" ? "False" : "True") << row["ARInvoiceID"];
  EXPECT_EQ(Rows("ARInv")[1]["ExchangeRate"], "");
  for (auto& row : Rows("ARInvDet"))
    if (row["ARInvoiceID"] == "2") {
      EXPECT_EQ(row["UnitCost"], "");
    }
  // Invoice 2 would have added 126 (120 and 5% tax); invoice 3 has no lines and adds nothing.
  EXPECT_EQ(Balance(10001), "0");
  EXPECT_EQ(OnHand(), "50");
  EXPECT_TRUE(Rows("IHist").empty());
  std::vector<std::string> numbers;
  for (auto& row : Rows("JV")) {
    EXPECT_NE(row["ARInvoiceID"], "2");
    numbers.push_back(row["JVNumber"]);
  }
  // The numbers run on without a gap, so the refused invoice used none up.
  EXPECT_EQ(numbers, (std::vector<std::string>{"1001", "1002", "1003"}));

  // With the account given, the next run posts it whole.
  SetField("Currency", "CurrencyID", kForeign, "GainLossExchangeGLAccntID", 7900);
  const TARPostResult again = PostAll();
  EXPECT_EQ(again.Posted, 1);
  EXPECT_TRUE(again.Refusals.empty());
  EXPECT_EQ(Rows("JV").size(), 4u);
  // The last line of the newest voucher: 126 × 1.5 = 189, less the 126 on the receivable, leaves
  // 63 on exchange.
  EXPECT_EQ(VoucherLines().rbegin()->second.back(), TJVRow(7900, Money(63)));
  EXPECT_EQ(OnHand(), "48");
}

TEST_F(ARPostingTest, VoucherNumbersRestartAt1001AndSkipNumbersUsedInThePeriod) {
  // The voucher ID is taken from the counter as it stands, 40, but a next number of 900 is not
  // used and the numbering starts at 1001.
  AddRows("JVCtl", {{{"NextJVID", 40}, {"NextJVNumber", 900}}});
  AddInvoice(1, "10001", kAcme, kHome, {{1, 10, 0, 1}});
  PostAll();
  EXPECT_EQ(Rows("JV")[0]["JVNumber"], "1001");
  EXPECT_EQ(Rows("JV")[0]["JVID"], "40");
  // The counter row is found by 41, one past the ID just used. The number 10000001 sends the
  // numbering back to 1001 again; the first voucher holds that, so the second gets 1002.
  SetField("JVCtl", "NextJVID", 41, "NextJVNumber", 10000001);
  AddInvoice(2, "10002", kAcme, kHome, {{1, 10, 0, 1}});
  PostAll();
  EXPECT_EQ(Rows("JV")[1]["JVNumber"], "1002");
}

TEST_F(ARPostingTest, CancelAtALockReleasesTheLocksTakenBefore) {
  AddInvoice(1, "10001", kAcme, kHome, {{1, 10, 0, 1}});
  TMOVARITable* other = Table("CBalance");
  other->Open();
  other->LockTable();
  std::vector<std::string> asked;
  {
    TARInvoicePostingRun run;
    // The callback is asked when a table is in use. False gives up, and Lock throws. The single
    // message shows that ARInv had already been locked without asking.
    EXPECT_THROW(run.Lock([&](const std::string& m) {
      asked.push_back(m);
      return false;
    }),
                 EDatabaseError);
  }
  EXPECT_EQ(asked, std::vector<std::string>{
                       "Unable to lock Customer Balance table... this table is being updated by "
                       "another job."});
  TMOVARITable* inv = Table("ARInv");
  inv->Open();
  EXPECT_NO_THROW(inv->LockTable());  // ARInv was let go
  inv->UnlockTable();
  inv->Close();
  // This lock must go before PostAll, which needs the same table.
  other->UnlockTable();
  EXPECT_EQ(PostAll().Posted, 1);
}

TEST_F(ARPostingTest, AFailureAtAnyStepLeavesThatInvoiceWhollyUnpostedAndARerunPostsItOnce) {
  for (const char* step : {"posted", "balance", "voucher", "stock"}) {
    SCOPED_TRACE(step);
    // Each step starts from fresh books. The fixture is taken down and set up by hand because the
    // test framework does so only once per test, not per pass of the loop.
    TearDown();
    SetUp();
    AddInvoice(1, "10001", kAcme, kHome, {{1, 10, kWidget}});
    AddInvoice(2, "10002", kAcme, kHome, {{2, 10, kWidget}});
    {
      TARInvoicePostingRun run;
      // Throws only for the second invoice, so the first is already posted when the run breaks
      // off. Unlike a refusal, this error leaves Post and ends the run.
      run.OnStep = [&](int32_t id, const char* s) {
        if (id == 2 && std::string(s) == step) throw EDatabaseError("disk full");
      };
      run.Lock({});
      EXPECT_THROW(run.Post(), EDatabaseError);
    }
    EXPECT_EQ(Rows("ARInv")[1]["Posted"], "False");
    EXPECT_EQ(Rows("ARInv")[0]["Posted"], "True");
    EXPECT_EQ(Rows("JV").size(), 1u);
    EXPECT_EQ(Rows("IHist").size(), 1u);
    // Only invoice 1 counts: 50 − 1 in stock and 10 plus 5% tax on the balance. The rerun adds
    // invoice 2, giving 47 and 10.50 + 21 = 31.50.
    EXPECT_EQ(OnHand(), "49");
    EXPECT_EQ(Balance(kAcme), "10.5");
    EXPECT_EQ(PostAll().Posted, 1);
    EXPECT_EQ(Rows("JV").size(), 2u);
    EXPECT_EQ(Rows("JV")[1]["JVNumber"], "1002");  // the rolled-back number is taken again
    EXPECT_EQ(OnHand(), "47");
    EXPECT_EQ(Balance(kAcme), "31.5");
  }
}

TEST_F(ARPostingTest, RandomInvoicesBalanceAndCarryIntoTheLedger) {
  // The seed is fixed and the values come from the generator by remainder, not through a library
  // distribution, so the same invoices are made on every run.
  std::mt19937 random(20241213);
  AddCustomer(10001, "1002", "Euro Co", kForeign);
  std::map<int, Currency> expected_balance;
  for (int i = 0; i < 40; ++i) {
    std::vector<TLine> lines;
    const int count = 1 + static_cast<int>(random() % 3);
    for (int l = 0; l < count; ++l) {
      // Quantities run from −1 to 3 in halves, returns and zero included, and prices from 0 to
      // 999.99. The inner cast to int is needed before taking 2 off: the generator's values are
      // unsigned and would wrap round instead of going negative.
      TLine line{static_cast<double>(static_cast<int>(random() % 9) - 2) / 2,
                 static_cast<double>(random() % 100000) / 100};
      switch (random() % 3) {
        case 0:
          line.ItemID = kWidget;
          break;
        case 1:
          line.ItemID = 2;
          line.Codes = "GP";
          break;
        default:
          line.TaskID = 1 + static_cast<int>(random() % 2);
          line.Codes = "P";
      }
      lines.push_back(line);
    }
    const int customer = random() % 2 ? kAcme : 10001;
    // Every seventh invoice from the first on stays unprinted: i = 0, 7, 14, 21, 28 and 35. That
    // leaves 34 of the 40 to post.
    AddInvoice(i + 1, std::to_string(10001 + i), customer, customer == kAcme ? kHome : kForeign,
               lines, i % 7 != 0);
  }
  for (auto& inv : Rows("ARInv"))
    if (inv["Printed"] == "True")
      expected_balance[std::stoi(inv["CustomerID"])] += Money(std::stod(inv["InvoiceAmount"]));
  std::vector<std::pair<int, int>> progress;
  EXPECT_EQ(PostAll([&](int d, int t) { progress.emplace_back(d, t); }).Posted, 34);
  EXPECT_EQ(progress.back(), std::make_pair(34, 34));
  std::map<int, Currency> debits;
  for (const auto& [jvid, lines] : VoucherLines()) {
    Currency sum;
    for (const auto& [account, amount] : lines) {
      sum += amount;
      if (amount > Currency()) debits[jvid] += amount;
    }
    EXPECT_EQ(sum, Currency()) << jvid;
  }
  // A voucher without a debit has no entry in the map yet; the lookup then adds one of zero, which
  // is the amount expected of it.
  for (auto& jv : Rows("JV"))
    EXPECT_EQ(Money(std::stod(jv["JVAmount"])), debits[std::stoi(jv["JVID"])]) << jv["JVID"];
  for (const auto& [customer, amount] : expected_balance)
    EXPECT_EQ(Money(std::stod(Balance(customer))), amount) << customer;
  // The ledger's own posting carries every voucher into GLHist and GLActual.
  {
    TJVPostingRun ledger;
    ledger.LockTables({});
    EXPECT_EQ(ledger.Post().Posted, 34);
  }
  std::map<std::string, Currency> hist, actual;
  for (auto& h : Rows("GLHist"))
    hist[h["GLAccountID"] + "/" + h["SubAccount1ID"]] += Money(std::stod(h["Amount"]));
  // An empty Amount3 counts as zero, since std::stod throws on empty text.
  for (auto& a : Rows("GLActual"))
    actual[a["GLAccountID"] + "/" + a["SubAccount1ID"]] +=
        a["Amount3"].empty() ? Currency() : Money(std::stod(a["Amount3"]));
  // Comparing the maps compares their keys too, so an account and subaccount found in only one of
  // the tables fails the test even with an amount of zero.
  EXPECT_EQ(hist, actual);
}

TEST_F(ARPostingTest, TwoProcessesPostEachInvoiceOnce) {
  for (int i = 0; i < 20; ++i)
    AddInvoice(i + 1, std::to_string(10001 + i), kAcme, kHome, {{1, 10.0 + i, kWidget}});
  auto post = [] {
    TARInvoicePostingRun run;  // each selects again once it holds the locks
    // When the other process holds a table, this waits 2 ms and returns true to try again, so
    // neither process gives up.
    run.Lock([](const std::string&) {
      usleep(2000);
      return true;
    });
    return run.Post().Posted;
  };
  // The counts posted are not compared, because how the 20 invoices fall between the two processes
  // depends on timing. Only the joint result is fixed.
  EXPECT_EQ(InTwoProcesses([&] { post(); }), 0);
  EXPECT_EQ(Rows("JV").size(), 20u);
  EXPECT_EQ(Rows("IHist").size(), 20u);
  EXPECT_EQ(OnHand(), "30");
  Currency expected;
  // Each invoice is one widget with 5% tax, so 10.50 for the first, 11.55 for the second, and so
  // on.
  for (int i = 0; i < 20; ++i) expected += PercentOf(Money(10.0 + i), 105);
  EXPECT_EQ(Money(std::stod(Balance(kAcme))), expected);
  std::set<std::string> numbers;
  for (auto& jv : Rows("JV")) numbers.insert(jv["JVNumber"]);
  // A set drops duplicates, so 20 entries mean the two processes never gave out the same voucher
  // number.
  EXPECT_EQ(numbers.size(), 20u);
}

}  // namespace
}  // namespace kt7::artest
