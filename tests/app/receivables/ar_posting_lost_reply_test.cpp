// The receivable invoice posting run through a running qthost, with one
// reply lost on the network: a proxy drops one server-to-client frame, and
// the connection with it, at each point of a run over three waiting
// invoices (the waiting list counted and read, the tables locked, each
// invoice posted, the locks given back). The run either posts every
// waiting invoice once or raises that the connection was lost, and a
// second run posts the rest: no invoice skipped in silence, none posted
// twice, each with one balanced voucher, the customer's balance and the
// stock history whole, and the ledger's own posting of the vouchers after.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/common/jv_posting.h"
#include "app/receivables/ar_money.h"
#include "app/receivables/ar_posting.h"
#include "ar_invoice_fixture.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_session.h"
#include "test_seed.h"
#ifdef KT7_QTHOST_PATH
#include "engine/server/cutting_proxy.h"
#include "engine/server/remote_database.h"
#endif

namespace kt7::artest {
namespace {

#ifdef KT7_QTHOST_PATH

constexpr uint32_t kConnectionLost = 11276;
constexpr int kPerRun = 3;
constexpr int kWidget = 1;  // stocked, average cost 6.25

class ARPostingLostReplyTest : public ARInvoiceTest {
 protected:
  void SetUp() override {
    ARInvoiceTest::SetUp();
    AddRows(
        "ItemType",
        {{{"ItemTypeID", 1}, {"TypeName", "Parts"}, {"Inventory", true}, {"CostingMethod", 1}}});
    AddRows("Item", {{{"ItemID", kWidget},
                      {"ItemNo", "W1"},
                      {"ItemDescription", "Widget"},
                      {"ItemTypeID", 1},
                      {"UnitPrice", Money(10)},
                      {"TaxCodes", "G"},
                      {"WgtAvgCost", Money(6.25)},
                      {"SalesGLAccountID", 4000},
                      {"COGSGLAccountID", 5000},
                      {"InventoryGLAccountID", 1300}}});
    AddRows("Warehse", {{{"WarehouseID", 1}, {"WarehouseName", "Main"}}});
    AddRows("IBalance", {{{"ItemID", kWidget}, {"WarehouseID", 1}, {"QtyOnHand", 500.0}}});
  }

  // A printed, unposted invoice of one task line and, on even ones, a
  // stocked line; its amount is kept to check the balance against.
  void AddInvoice(int id) {
    TWaitingInvoice invoice{
        .ID = id, .No = std::to_string(20000 + id), .Warehouse = 1, .SecondTax = false};
    invoice.Lines.push_back({.Quantity = 1, .Price = 10.0 + id, .TaskID = 1});
    if (id % 2 == 0)
      invoice.Lines.push_back({.Quantity = 2, .Price = 10.0 + id, .ItemID = kWidget});
    amounts_[id] = AddWaitingInvoice(invoice);
    if (invoice.Lines.size() == 2) ++stocked_lines_;
  }

  // The company's session and database, as the program names them, through
  // the host at `port`.
  void OpenRemoteEngine(int port) {
    GetEngineComponent();
    owner_ = std::make_unique<TComponent>();
    auto* database = new TMOVARIDatabase(owner_.get());
    database->SetDatabaseName(kCompanyDatabaseName);
    test::UseServedBooks<TMOVARISession>(owner_.get(), database, kCompanySessionName, port);
  }

  // One posting run through the host at `port`; the engine error that ended
  // it (0: none), the count it posted in `posted`.
  uint32_t PostThrough(int port, int* posted) {
    OpenRemoteEngine(port);
    uint32_t code = 0;
    try {
      TARInvoicePostingRun run;
      run.Lock({});
      *posted = run.Post().Posted;
    } catch (const EMOVARIEngineError& e) {
      code = e.ErrorCode;
      what_ = e.what();
    } catch (const std::exception& e) {
      code = 1;
      what_ = e.what();
    }
    CloseEngine();
    return code;
  }

  // Every invoice made so far posted once, with one balanced voucher each
  // (JVAmount its debits), the customer's balance their sum, one stock
  // movement per stocked line.
  void ExpectBooksWhole() {
    std::set<int> posted;
    for (auto& row : Rows("ARInv")) {
      EXPECT_EQ(row["Posted"], "True") << "invoice " << row["ARInvoiceID"] << " left unposted";
      posted.insert(std::stoi(row["ARInvoiceID"]));
    }
    EXPECT_EQ(posted.size(), amounts_.size());
    std::map<int, int> vouchers_of;  // invoice -> vouchers
    std::map<int, Currency> debits, sums;
    for (auto& row : Rows("JVDet")) {
      const Currency amount = Money(std::stod(row["GLAmount"]));
      sums[std::stoi(row["JVID"])] += amount;
      if (amount > Currency()) debits[std::stoi(row["JVID"])] += amount;
    }
    for (auto& jv : Rows("JV")) {
      const int jvid = std::stoi(jv["JVID"]);
      ++vouchers_of[std::stoi(jv["ARInvoiceID"])];
      EXPECT_EQ(sums[jvid], Currency()) << "voucher " << jvid << " out of balance";
      EXPECT_EQ(Money(std::stod(jv["JVAmount"])), debits[jvid]) << "voucher " << jvid;
    }
    Currency total;
    for (const auto& [id, amount] : amounts_) {
      EXPECT_EQ(vouchers_of[id], 1) << "vouchers of invoice " << id;
      total += amount;
    }
    EXPECT_EQ(vouchers_of.size(), amounts_.size());
    const auto balances = Rows("CBalance");
    ASSERT_EQ(balances.size(), 1u);
    EXPECT_EQ(Money(std::stod(balances[0].at("Balance"))), total);
    EXPECT_EQ(Rows("IHist").size(), static_cast<size_t>(stocked_lines_));
  }

  std::map<int, Currency> amounts_;  // every invoice made, by ID
  int stocked_lines_ = 0;
  std::string what_;
};

TEST_F(ARPostingLostReplyTest, ARunWhoseReplyIsLostPostsEveryInvoiceOnceOrSaysSo) {
  test::RemoteDatabase server;
  server.Serve(company_);
  ASSERT_FALSE(HasFatalFailure());
  test::CuttingProxy proxy(server.MainPort());
  int next_id = 1;
  const auto add_run = [&] {
    for (int i = 0; i < kPerRun; ++i) AddInvoice(next_id++);
  };

  // The replies of a run with nothing cut: each is cut once below.
  add_run();
  CloseEngine();
  proxy.Arm(INT_MAX);
  int posted = 0;
  ASSERT_EQ(PostThrough(proxy.Port(), &posted), 0u) << what_;
  EXPECT_EQ(posted, kPerRun);
  const int frames = proxy.Frames();
  OpenEngine();
  ExpectBooksWhole();
  ASSERT_GT(frames, 3 * kPerRun);

  // Every point costs a run and a second one: a seeded sample of them by
  // default, every one with KT7_LOST_REPLY_CUTS at or above the count.
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_LOST_REPLY_SEED", 113);
  const long wanted = testsupport::NumberFromEnvironment("KT7_LOST_REPLY_CUTS", 30);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_LOST_REPLY_SEED", seed));
  std::vector<int> cuts(static_cast<size_t>(frames));
  std::iota(cuts.begin(), cuts.end(), 1);
  std::mt19937 random(seed);
  std::shuffle(cuts.begin(), cuts.end(), random);
  if (wanted >= 0 && wanted < frames) cuts.resize(static_cast<size_t>(wanted));
  std::sort(cuts.begin(), cuts.end());
  std::printf("%s: %zu of %d replies cut\n",
              testsupport::SeedTrace("KT7_LOST_REPLY_SEED", seed).c_str(), cuts.size(), frames);
  for (const int cut : cuts) {
    SCOPED_TRACE("reply " + std::to_string(cut) + " of " + std::to_string(frames) + " lost");
    add_run();
    CloseEngine();
    posted = 0;
    proxy.Arm(cut);
    const uint32_t code = PostThrough(proxy.Port(), &posted);
    proxy.Arm(INT_MAX);
    if (code == 0) {
      // Ended as if whole: then it was.
      EXPECT_EQ(posted, kPerRun);
    } else {
      EXPECT_EQ(code, kConnectionLost) << what_;
      int rest = 0;
      EXPECT_EQ(PostThrough(proxy.Port(), &rest), 0u) << what_;
    }
    OpenEngine();
    ExpectBooksWhole();
    if (HasFailure()) break;
  }

  // The ledger carries every voucher into the history and the actuals.
  TJVPostingRun ledger;
  ledger.LockTables({});
  EXPECT_EQ(ledger.Post().Posted, static_cast<int>(amounts_.size()));
  std::map<std::string, Currency> hist, actual;
  Currency all;
  for (auto& h : Rows("GLHist")) {
    hist[h["GLAccountID"]] += Money(std::stod(h["Amount"]));
    all += Money(std::stod(h["Amount"]));
  }
  for (auto& a : Rows("GLActual"))
    actual[a["GLAccountID"]] += a["Amount3"].empty() ? Currency() : Money(std::stod(a["Amount3"]));
  EXPECT_EQ(hist, actual);
  EXPECT_EQ(all, Currency());
}

#endif

}  // namespace
}  // namespace kt7::artest
