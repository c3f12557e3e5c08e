// A payables posting run killed part way (its process gone as by a power
// switch) leaves the voucher counter past every voucher it committed and
// gives back the numbers of the document it was writing: every posting
// after it (the same run again, the other payables run, a voucher copy)
// posts, and the vouchers' numbers run on without a gap or a repeat.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>

#include "ap_invoice_fixture.h"
#include "app/common/jv_documents.h"
#include "app/payables/ap_cheque_posting.h"
#include "test_seed.h"

namespace kt7::payablestest {
namespace {

constexpr int kDocuments = 5;

enum class TKind { kInvoices, kCheques };

class APPostingKillTest : public APInvoiceTest {
 protected:
  void SetUp() override {
    APInvoiceTest::SetUp();
    AddBanks();
    // A ledger voucher to copy (JVID 0, number 1000), the counter past it.
    AddVoucher(0, 1000, 2026, 3, {{kSupplies, 0, 10}, {kRent, 0, -10}});
    TMOVARITable* ctl = Table("JVCtl");
    ctl->Open();
    ctl->Append();
    ctl->FieldByName("NextJVID")->SetAsInteger(1);
    ctl->FieldByName("NextJVNumber")->SetAsInteger(1001);
    ctl->Post();
    ctl->Close();
  }

  void AddWaitingInvoices(int first, int count) {
    for (int i = first; i < first + count; ++i)
      AddInvoice({i, kAcme, ("K" + std::to_string(i)).c_str(), 10.0 + i, {{1, 10.0 + i}}});
  }
  // A numbered cheque paying each posted invoice from `first` in full.
  void AddChequesFor(int first, int count) {
    for (int i = first; i < first + count; ++i) AddCheque({i, 700 + i, kAcme, {{i, 10.0 + i}}});
  }

  // Runs `kind` in a child process and kills it inside the transaction of
  // its document k + 1 at `step` (the k before it committed). False when
  // the child was not killed there.
  bool KillRun(TKind kind, int k, const std::string& step) {
    CloseEngine();
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      try {
        OpenEngine();
        int at = 0;
        const auto on_step = [&](int32_t, const char* s) {
          if (s == step && ++at == k + 1) raise(SIGKILL);
        };
        if (kind == TKind::kInvoices) {
          TAPInvoicePostingRun run;
          run.OnStep = on_step;
          run.Begin({});
          run.Post();
        } else {
          TAPChequePostingRun run;
          run.OnStep = on_step;
          run.Begin({});
          run.Post();
        }
      } catch (...) {
        _exit(2);
      }
      _exit(0);
    }
    int status = 0;
    const bool killed =
        waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    OpenEngine();
    return killed;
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

  // Vouchers 0.. with no gap, numbers 1000.. with no gap (all in one
  // period), and the counter just past both.
  void ExpectVouchersInStep() {
    const std::vector<TVoucher> vouchers = Vouchers();
    std::set<int> numbers;
    for (size_t i = 0; i < vouchers.size(); ++i) {
      EXPECT_EQ(vouchers[i].JVID, static_cast<int>(i));
      numbers.insert(vouchers[i].JVNumber);
      Currency sum;
      for (const TVoucherLine& l : vouchers[i].Lines) sum += l.Amount;
      EXPECT_EQ(sum, Currency()) << "voucher " << vouchers[i].JVID;
    }
    ASSERT_EQ(numbers.size(), vouchers.size());
    EXPECT_EQ(*numbers.begin(), 1000);
    EXPECT_EQ(*numbers.rbegin(), 1000 + static_cast<int>(vouchers.size()) - 1);
    EXPECT_EQ(Counter(), std::make_pair(static_cast<int>(vouchers.size()),
                                        1000 + static_cast<int>(vouchers.size())));
  }

  // What the voucher editor saves of a copy: its header.
  void SaveCopy(const TJVCopy& copy) {
    TMOVARITable* jv = Table("JV");
    jv->Open();
    jv->Append();
    jv->FieldByName("JVID")->SetAsInteger(copy.Numbers.JVID);
    jv->FieldByName("JVNumber")->SetAsInteger(copy.Numbers.JVNumber);
    jv->FieldByName("GLYear")->SetAsInteger(2026);
    jv->FieldByName("GLPeriod")->SetAsInteger(3);
    jv->FieldByName("Source")->SetAsString("GL");
    jv->FieldByName("Posted")->SetAsBoolean(false);
    jv->Post();
    jv->Close();
  }

  int CountVouchers(const char* type, int id) {
    int n = 0;
    for (const TVoucher& v : Vouchers())
      n += v.TransType == type && (type[0] == 'I' ? v.APInvoiceID : v.ChequeID) == id;
    return n;
  }
};

TEST_F(APPostingKillTest, AKilledRunLeavesTheCounterCoveringWhatItCommitted) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_AP_KILL_SEED", 7114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_AP_KILL_SEED", seed));
  std::mt19937 random(seed);
  const char* const invoice_steps[] = {"posted", "balance", "voucher"};
  const char* const cheque_steps[] = {"posted", "invoices", "balance", "voucher"};
  int round = 0;
  for (const TKind kind : {TKind::kInvoices, TKind::kCheques}) {
    for (const int k : {0, 1, 3}) {
      SCOPED_TRACE(std::string(kind == TKind::kInvoices ? "invoices" : "cheques") + ", k " +
                   std::to_string(k));
      // Each round's documents are new: 5 to post, 5 more for the other run.
      const int base = round++ * 2 * kDocuments;
      const std::string step =
          kind == TKind::kInvoices ? invoice_steps[random() % 3] : cheque_steps[random() % 4];
      SCOPED_TRACE("killed at " + step);
      if (kind == TKind::kInvoices) {
        AddWaitingInvoices(base, kDocuments);
      } else {
        AddWaitingInvoices(base, kDocuments);
        PostInvoices();
        AddChequesFor(base, kDocuments);
      }
      ASSERT_TRUE(KillRun(kind, k, step));
      // What the killed run committed is covered by the counter.
      {
        const std::vector<TVoucher> vouchers = Vouchers();
        EXPECT_GT(Counter().first, vouchers.back().JVID);
      }
      // The same run finishes, then the other payables run, then a copy.
      const int other = base + kDocuments;
      if (kind == TKind::kInvoices) {
        TAPInvoicePostingRun again;
        again.Begin({});
        EXPECT_EQ(again.Post().Posted, kDocuments - k);
        AddWaitingInvoices(other, kDocuments);
        PostInvoices();
        AddChequesFor(base, 2 * kDocuments);
        TAPChequePostingRun cheques;
        cheques.Begin({});
        EXPECT_EQ(cheques.Post().Posted, 2 * kDocuments);
      } else {
        TAPChequePostingRun again;
        again.Begin({});
        EXPECT_EQ(again.Post().Posted, kDocuments - k);
        AddWaitingInvoices(other, kDocuments);
        TAPInvoicePostingRun invoices;
        invoices.Begin({});
        EXPECT_EQ(invoices.Post().Posted, kDocuments);
        AddChequesFor(other, kDocuments);
        TAPChequePostingRun cheques;
        cheques.Begin({});
        EXPECT_EQ(cheques.Post().Posted, kDocuments);
      }
      SaveCopy(CopyJV(0));
      for (int i = base; i < base + 2 * kDocuments; ++i) {
        EXPECT_EQ(CountVouchers("Inv", i), 1) << "invoice " << i;
        EXPECT_EQ(CountVouchers("Chq", i), 1) << "cheque " << i;
        EXPECT_EQ(InvoiceState(i).Owing, Currency()) << "invoice " << i;
      }
      EXPECT_EQ(Balances()[kAcme], Currency());
      ExpectVouchersInStep();
    }
  }
}

}  // namespace
}  // namespace kt7::payablestest
