// Several users start the cheque run at once on one company, each in its
// own process: whatever the order in which their selections and their
// holds on the cheque counter fall, each vendor gets one cheque and each
// invoice is paid once. The hardest order is forced by a third instance
// holding the counter while every run makes its first choice.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>
#include <set>

#include "../held_instance.h"
#include "ap_invoice_fixture.h"
#include "app/payables/ap_cheque_run.h"
#include "test_seed.h"

namespace kt7::payablestest {
namespace {

constexpr double kMar10 = 46091, kMar31 = 46112;

class APChequeRunRaceTest : public APInvoiceTest {
 protected:
  void SetUp() override {
    APInvoiceTest::SetUp();
    AddBanks();
  }

  // Vendors 20000.. in currency 1, each with 1 to 3 posted invoices due by
  // 31 Mar (one in five a credit the others outweigh); returns what each
  // vendor is owed.
  std::map<int, Currency> AddVendors(std::mt19937& random, int count) {
    std::map<int, Currency> owed;
    TMOVARITable* v = Table("Vendor");
    v->Open();
    for (int i = 0; i < count; ++i) {
      v->Append();
      v->FieldByName("VendorID")->SetAsInteger(20000 + i);
      v->FieldByName("VendorNo")->SetAsString(std::to_string(3000 + i));
      v->FieldByName("VendorName")->SetAsString("Vendor " + std::to_string(100 + i));
      v->FieldByName("CurrencyID")->SetAsInteger(1);
      v->Post();
    }
    v->Close();
    int id = 0;
    for (int i = 0; i < count; ++i) {
      const int invoices = 1 + static_cast<int>(random() % 3);
      for (int n = 0; n < invoices; ++n) {
        double amount = 10 + static_cast<double>(random() % 5000) / 10;
        if (n > 0 && random() % 5 == 0) amount = -5;
        const std::string number = "V" + std::to_string(i) + "-" + std::to_string(n);
        AddInvoice({id++, 20000 + i, number.c_str(), amount, {{1, amount}}}, true);
        owed[20000 + i] += Money(amount);
      }
    }
    return owed;
  }

  // Runs the cheque run in `runs` processes at once. With `hold`, another
  // instance holds APChqCtl until every run has made its first choice and
  // been refused the counter. Returns the cheques the runs say they made
  // (-1: a run failed or a process could not be driven).
  int RunAtOnce(int runs, bool hold) {
    CloseEngine();
    std::unique_ptr<test::HeldInstance> holder;
    if (hold) {
      holder = std::make_unique<test::HeldInstance>([this] {
        OpenEngine();
        TMOVARITable* ctl = Table("APChqCtl");
        ctl->SetExclusive(true);
        ctl->Open();
        return true;
      });
      if (!holder->Held()) return -1;
    }
    int go[2], ready[2];
    if (pipe(go) != 0 || pipe(ready) != 0) return -1;
    std::vector<pid_t> children;
    fflush(nullptr);
    for (int r = 0; r < runs; ++r) {
      const pid_t pid = fork();
      if (pid < 0) return -1;
      if (pid == 0) {
        close(go[1]);
        close(ready[0]);
        int code = 200;
        bool told = false;
        const auto tell = [&] {
          const char c = 'x';
          if (!told) told = write(ready[1], &c, 1) == 1;
        };
        try {
          OpenEngine();
          char c;
          if (read(go[0], &c, 1) != 1) _exit(201);
          TAPChequeRunSelection s{1, 0, kMar31, kMar10, 2026, 3, 1};
          int created = 0;
          RunAPCheques(s, created, [&](const std::string&) {
            tell();
            usleep(1000);
            return true;
          });
          code = created;
          CloseEngine();
        } catch (...) {
          code = 202;
        }
        tell();
        _exit(code);
      }
      children.push_back(pid);
    }
    close(go[0]);
    close(ready[1]);
    bool driven = true;
    for (int r = 0; r < runs; ++r) driven &= write(go[1], "x", 1) == 1;
    close(go[1]);
    if (hold) {
      // Every run has chosen and is waiting for the counter (or is done).
      char c;
      for (int r = 0; r < runs; ++r) driven &= read(ready[0], &c, 1) == 1;
      holder->Kill();
    }
    close(ready[0]);
    int made = 0;
    for (pid_t pid : children) {
      int status = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) >= 200)
        driven = false;
      else
        made += WEXITSTATUS(status);
    }
    OpenEngine();
    return driven ? made : -1;
  }

  // Each vendor one cheque of what it is owed, each invoice on one line,
  // the counter past every cheque.
  void ExpectPaidOnce(const std::map<int, Currency>& owed, int made) {
    EXPECT_EQ(made, static_cast<int>(owed.size()));
    std::map<int, int> cheques_of;
    std::map<int, int> cheque_vendor;
    std::map<int, Currency> paid_to;
    int last_id = -1;
    TMOVARITable* c = Table("APCheq");
    c->Open();
    for (c->First(); !c->Eof(); c->Next()) {
      const int id = c->FieldByName("ChequeID")->AsInteger();
      const int vendor = c->FieldByName("VendorID")->AsInteger();
      ++cheques_of[vendor];
      cheque_vendor[id] = vendor;
      paid_to[vendor] += c->FieldByName("ChequeAmount")->AsCurrency();
      last_id = std::max(last_id, id);
    }
    c->Close();
    for (const auto& [vendor, amount] : owed) {
      EXPECT_EQ(cheques_of[vendor], 1) << "vendor " << vendor;
      EXPECT_EQ(paid_to[vendor], amount) << "vendor " << vendor;
    }
    EXPECT_EQ(cheques_of.size(), owed.size());
    std::map<int, int> lines_of;
    TMOVARITable* l = Table("APInvChq");
    l->Open();
    for (l->First(); !l->Eof(); l->Next()) {
      ++lines_of[l->FieldByName("APInvoiceID")->AsInteger()];
      EXPECT_TRUE(cheque_vendor.contains(l->FieldByName("ChequeID")->AsInteger()));
    }
    l->Close();
    for (const auto& [invoice, count] : lines_of) EXPECT_EQ(count, 1) << "invoice " << invoice;
    EXPECT_GT(TakeAPChequeID(), last_id);
  }

  void ClearCheques() {
    for (const char* name : {"APCheq", "APInvChq", "APChqCtl"}) {
      TMOVARITable* t = Table(name);
      t->Open();
      for (t->First(); !t->Eof();) t->Delete();
      t->Close();
    }
  }
};

TEST_F(APChequeRunRaceTest, RunsStartedTogetherPayEachInvoiceOnce) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_CHEQUE_RACE_SEED", 114);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_CHEQUE_RACE_SEED", seed));
  std::mt19937 random(seed);
  const std::map<int, Currency> owed = AddVendors(random, 9);
  struct TCase {
    int Runs;
    bool Hold;
    int Rounds;
  };
  // The held counter is the order that doubled every cheque; the free
  // races find it only now and then, so they run a few rounds.
  for (const TCase& c :
       {TCase{2, true, 1}, TCase{3, true, 1}, TCase{2, false, 3}, TCase{3, false, 3}}) {
    for (int round = 0; round < c.Rounds; ++round) {
      SCOPED_TRACE(std::to_string(c.Runs) + " runs" + (c.Hold ? ", counter held" : "") +
                   ", round " + std::to_string(round));
      ClearCheques();
      const int made = RunAtOnce(c.Runs, c.Hold);
      ASSERT_GE(made, 0) << "a run failed";
      ExpectPaidOnce(owed, made);
    }
  }
}

// A run killed inside its cheque k + 1 (the k before it committed): a run
// after it pays the vendors the killed one did not reach, each once, and
// the counter stands past every cheque.
TEST_F(APChequeRunRaceTest, ARunAfterAKilledOnePaysTheRestOnce) {
  std::mt19937 random(114);
  const std::map<int, Currency> owed = AddVendors(random, 5);
  for (const int k : {0, 1, 3}) {
    SCOPED_TRACE("killed in cheque " + std::to_string(k + 1));
    ClearCheques();
    CloseEngine();
    fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        OpenEngine();
        int at = 0;
        TAPChequeRunSelection s{1, 0, kMar31, kMar10, 2026, 3, 1};
        int created = 0;
        RunAPCheques(s, created, {}, {}, [&](int32_t, const char*) {
          if (++at == k + 1) raise(SIGKILL);
        });
      } catch (...) {
      }
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    OpenEngine();
    TAPChequeRunSelection s{1, 0, kMar31, kMar10, 2026, 3, 1};
    int created = 0;
    RunAPCheques(s, created, {});
    EXPECT_EQ(created, static_cast<int>(owed.size()) - k);
    ExpectPaidOnce(owed, k + created);
  }
}

// A cheque written by hand for one vendor's invoice before the run holds
// the counter, on another vendor's cheque (as an imported company may
// have): the run leaves that invoice out but pays the vendor's others.
TEST_F(APChequeRunRaceTest, AnInvoiceAnUnpostedChequePaysIsLeftOut) {
  AddInvoice({0, kAcme, "A1", 300, {{1, 300}}}, true);
  AddInvoice({1, kAcme, "A2", 200, {{1, 200}}}, true);
  AddCheque({7, 0, kBolt, {{0, 300}}});
  TAPChequeRunSelection s{1, 0, kMar31, kMar10, 2026, 3, 1};
  int created = 0;
  RunAPCheques(s, created, {});
  EXPECT_EQ(created, 1);
  TMOVARITable* l = Table("APInvChq");
  l->Open();
  std::multiset<std::pair<int, int>> links;  // (invoice, cheque)
  for (l->First(); !l->Eof(); l->Next())
    links.insert(
        {l->FieldByName("APInvoiceID")->AsInteger(), l->FieldByName("ChequeID")->AsInteger()});
  l->Close();
  const int run_cheque = 0;  // the counter's first
  EXPECT_EQ(links, (std::multiset<std::pair<int, int>>{{0, 7}, {1, run_cheque}}));
}

}  // namespace
}  // namespace kt7::payablestest
