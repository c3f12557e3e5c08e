// A posting run killed at a write, cut, sync, rename or delete while a
// second process holds the company's tables open with what it read before
// in its caches. After the kill that process reads the books (each document
// whole or absent in every table), then saves and posts documents of its
// own through the program's routines; a fresh opener then finds every
// document posted once and whole in the header, its lines, the history,
// the period amounts and the sub-ledger, every voucher balanced, the period
// amounts the sum of the history, and every table verifying clean.
// Covered: the voucher posting run, and the receivable invoice posting run
// (its vouchers then posted by the second process).
// Seeded (KT7_HELD_POSTING_KILL_SEED): the generated vouchers and invoices
// and, when a run has more stops than a round may take, the stops tried.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../posting_race.h"
#include "../receivables/ar_invoice_fixture.h"
#include "app/common/batch_posting.h"
#include "app/common/company_tables.h"
#include "app/common/jv_numbers.h"
#include "app/common/jv_posting.h"
#include "app/receivables/ar_money.h"
#include "app/receivables/ar_posting.h"
#include "engine/core/data_engine.h"
#include "engine/core/data_session.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/support/os_layer.h"
#include "test_seed.h"

namespace kt7::artest {
namespace {

namespace fs = std::filesystem;

// (account, sub 1, sub 2, sub 3), 0 for empty.
using TAccountKey = std::tuple<int, int, int, int>;
// An amount booked to an account in a period: (key, year, period).
using TPeriodKey = std::tuple<TAccountKey, int, int>;
// A history row of a voucher: (key, year, period, type, amount).
using THistRow = std::tuple<TAccountKey, int, int, std::string, Currency>;

struct TVoucher {
  int Number = 0, Year = 0, Period = 0;
  bool Posted = false, AutoReverse = false;
  std::string TransType;
  int ARInvoiceID = -1;  // -1: none
  std::vector<std::pair<TAccountKey, Currency>> Lines;
  std::vector<THistRow> History;
};

struct TInvoice {
  int Customer = 0;
  bool Posted = false;
  Currency Amount;
};

// What one process reads of the books.
struct TBooks {
  std::map<int, TVoucher> Vouchers;  // by JVID
  std::vector<std::string> Stray;    // rows naming a voucher that is not there, rows twice
  std::map<TPeriodKey, Currency> Actual;
  std::map<int, TInvoice> Invoices;  // by ARInvoiceID
  std::map<int, Currency> Balances;  // by customer
  int NextJVID = -1;                 // -1: not read
};

int IntOf(TDataSet& t, const char* name) {
  TField* f = t.FieldByName(name);
  return f->IsNull() ? 0 : f->AsInteger();
}
bool IsTrue(TDataSet& t, const char* name) {
  TField* f = t.FieldByName(name);
  return !f->IsNull() && f->AsBoolean();
}
Currency MoneyOf(TDataSet& t, const char* name) {
  TField* f = t.FieldByName(name);
  return f->IsNull() ? Currency() : f->AsCurrency();
}
TAccountKey KeyOf(TDataSet& t) {
  return {IntOf(t, "GLAccountID"), IntOf(t, "SubAccount1ID"), IntOf(t, "SubAccount2ID"),
          IntOf(t, "SubAccount3ID")};
}

// The books' tables as one process holds them open. Each read goes through
// the same table components, so a holder reads them through its caches.
struct THeldBooks {
  TMOVARITable *JV, *JVDet, *GLHist, *GLActual, *ARInv, *CBalance;

  template <class Make>
  explicit THeldBooks(Make make)
      : JV(make("JV")),
        JVDet(make("JVDet")),
        GLHist(make("GLHist")),
        GLActual(make("GLActual")),
        ARInv(make("ARInv")),
        CBalance(make("CBalance")) {
    for (TMOVARITable* t : {JV, JVDet, GLHist, GLActual, ARInv, CBalance}) t->Open();
  }

  TBooks Read() {
    TBooks books;
    for (JV->First(); !JV->Eof(); JV->Next()) {
      const int id = IntOf(*JV, "JVID");
      if (books.Vouchers.count(id)) books.Stray.push_back("JV " + std::to_string(id) + " twice");
      TVoucher& v = books.Vouchers[id];
      v.Number = IntOf(*JV, "JVNumber");
      v.Year = IntOf(*JV, "GLYear");
      v.Period = IntOf(*JV, "GLPeriod");
      v.Posted = IsTrue(*JV, "Posted");
      v.AutoReverse = IsTrue(*JV, "AutoReverse");
      v.TransType = JV->FieldByName("TransType")->AsString();
      if (!JV->FieldByName("ARInvoiceID")->IsNull()) v.ARInvoiceID = IntOf(*JV, "ARInvoiceID");
    }
    for (JVDet->First(); !JVDet->Eof(); JVDet->Next()) {
      const int id = IntOf(*JVDet, "JVID");
      const auto it = books.Vouchers.find(id);
      if (it == books.Vouchers.end()) {
        books.Stray.push_back("JVDet line of absent voucher " + std::to_string(id));
        continue;
      }
      it->second.Lines.emplace_back(KeyOf(*JVDet), MoneyOf(*JVDet, "GLAmount"));
    }
    for (GLHist->First(); !GLHist->Eof(); GLHist->Next()) {
      const int id = GLHist->FieldByName("JVID")->IsNull() ? -1 : IntOf(*GLHist, "JVID");
      const auto it = books.Vouchers.find(id);
      if (it == books.Vouchers.end()) {
        books.Stray.push_back("GLHist row of absent voucher " + std::to_string(id));
        continue;
      }
      it->second.History.emplace_back(
          KeyOf(*GLHist), IntOf(*GLHist, "GLYear"), IntOf(*GLHist, "GLPeriod"),
          GLHist->FieldByName("TransType")->AsString(), MoneyOf(*GLHist, "Amount"));
    }
    std::set<std::pair<TAccountKey, int>> actual_rows;
    for (GLActual->First(); !GLActual->Eof(); GLActual->Next()) {
      const TAccountKey key = KeyOf(*GLActual);
      const int year = IntOf(*GLActual, "GLYear");
      if (!actual_rows.insert({key, year}).second)
        books.Stray.push_back("GLActual row twice for account " + std::to_string(std::get<0>(key)) +
                              " " + std::to_string(year));
      for (int p = 1; p <= 12; ++p) {
        const Currency amount = MoneyOf(*GLActual, ("Amount" + std::to_string(p)).c_str());
        if (amount != Currency()) books.Actual[{key, year, p}] += amount;
      }
    }
    for (ARInv->First(); !ARInv->Eof(); ARInv->Next()) {
      TInvoice& i = books.Invoices[IntOf(*ARInv, "ARInvoiceID")];
      i.Customer = IntOf(*ARInv, "CustomerID");
      i.Posted = IsTrue(*ARInv, "Posted");
      i.Amount = MoneyOf(*ARInv, "InvoiceAmount");
    }
    for (CBalance->First(); !CBalance->Eof(); CBalance->Next())
      books.Balances[IntOf(*CBalance, "CustomerID")] += MoneyOf(*CBalance, "Balance");
    return books;
  }
};

std::string Text(Currency amount) {
  return std::to_string(amount.ToDouble());
}

// Every fault of `books` as a line: a document part there and part not, a
// voucher unbalanced or with no lines, history that is not its voucher's,
// period amounts that are not the history's sum, a sub-ledger out of step
// with the invoices' vouchers, a voucher number twice in a period.
std::vector<std::string> Faults(const TBooks& books) {
  std::vector<std::string> faults = books.Stray;
  std::map<TPeriodKey, Currency> summed;
  std::set<std::tuple<int, int, int>> numbers;
  std::map<int, int> vouchers_of_invoice;
  for (const auto& [id, v] : books.Vouchers) {
    const std::string name = "voucher " + std::to_string(id);
    if (!numbers.insert({v.Year, v.Period, v.Number}).second)
      faults.push_back(name + ": number " + std::to_string(v.Number) + " twice in its period");
    if (v.ARInvoiceID >= 0) ++vouchers_of_invoice[v.ARInvoiceID];
    Currency sum;
    for (const auto& line : v.Lines) sum += line.second;
    if (v.Lines.empty()) faults.push_back(name + ": no lines");
    if (sum != Currency()) faults.push_back(name + ": lines sum to " + Text(sum));
    std::vector<THistRow> expected;
    if (v.Posted) {
      int next_year = v.Year, next_period = v.Period + 1;
      if (next_period > 12) next_period = 1, ++next_year;
      for (const auto& [key, amount] : v.Lines) {
        expected.emplace_back(key, v.Year, v.Period, v.TransType, amount);
        if (v.AutoReverse) expected.emplace_back(key, next_year, next_period, "JVR", -amount);
      }
    }
    std::vector<THistRow> stored = v.History;
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    if (stored != expected)
      faults.push_back(name + (v.Posted ? " posted" : " waiting") + " with " +
                       std::to_string(stored.size()) + " history rows (" +
                       std::to_string(expected.size()) + " expected, or other rows)");
    for (const auto& [key, year, period, type, amount] : stored)
      summed[{key, year, period}] += amount;
  }
  std::erase_if(summed, [](const auto& entry) { return entry.second == Currency(); });
  if (summed != books.Actual) {
    for (const auto& [at, amount] : summed) {
      const auto it = books.Actual.find(at);
      if (it == books.Actual.end() || it->second != amount)
        faults.push_back("GLActual " + std::to_string(std::get<0>(std::get<0>(at))) + " " +
                         std::to_string(std::get<1>(at)) + "/" + std::to_string(std::get<2>(at)) +
                         " holds " + (it == books.Actual.end() ? "nothing" : Text(it->second)) +
                         ", the history " + Text(amount));
    }
    for (const auto& [at, amount] : books.Actual)
      if (!summed.count(at))
        faults.push_back("GLActual " + std::to_string(std::get<0>(std::get<0>(at))) + " holds " +
                         Text(amount) + " no history gives");
  }
  std::map<int, Currency> owed;
  for (const auto& [id, invoice] : books.Invoices) {
    const int count = vouchers_of_invoice.count(id) ? vouchers_of_invoice.at(id) : 0;
    if (count != (invoice.Posted ? 1 : 0))
      faults.push_back("invoice " + std::to_string(id) + (invoice.Posted ? " posted" : " waiting") +
                       " with " + std::to_string(count) + " vouchers");
    if (invoice.Posted) owed[invoice.Customer] += invoice.Amount;
  }
  std::map<int, Currency> balances = books.Balances;
  std::erase_if(balances, [](const auto& entry) { return entry.second == Currency(); });
  std::erase_if(owed, [](const auto& entry) { return entry.second == Currency(); });
  if (balances != owed) faults.push_back("customer balances are not the posted invoices' sums");
  return faults;
}

// How a posting process is stopped: just before its nth write or cut of a
// file, or its nth sync, rename or delete.
enum class TStop { kWrite, kChange };

// Line specs of a voucher: (account, amount), the amounts summing to 0.
using TVoucherSpec = std::vector<std::pair<int, double>>;

class PostingKillTablesHeldTest : public ARInvoiceTest {
 protected:
  void SetUp() override {
    ARInvoiceTest::SetUp();
    // The processes are killed, not the machine: the folder may live in
    // memory, where a sync costs nothing, and hundreds of rounds fit a run.
    if (fs::is_directory("/dev/shm")) {
      char pattern[] = "/dev/shm/kt7-held-posting-XXXXXX";
      ASSERT_NE(::mkdtemp(pattern), nullptr);
      CloseEngine();
      for (const auto& entry : fs::directory_iterator(company_))
        fs::copy(entry.path(), fs::path(pattern) / entry.path().filename());
      fs::remove_all(company_);
      memory_folder_ = company_ = pattern;
      OpenEngine();
    }
    seed_ = testsupport::SeedFromEnvironment("KT7_HELD_POSTING_KILL_SEED", 20261218);
    random_.seed(seed_);
  }

  TMOVARITable* Held(const char* name) { return Table(name); }

  // An unposted voucher of the ledger with these lines.
  void AddVoucher(int jvid, int year, int period, const TVoucherSpec& lines,
                  bool auto_reverse = false) {
    TMOVARITable* jv = Table("JV");
    jv->Open();
    jv->Append();
    jv->FieldByName("JVID")->SetAsInteger(jvid);
    jv->FieldByName("JVNumber")->SetAsInteger(1000 + jvid);
    jv->FieldByName("GLYear")->SetAsInteger(year);
    jv->FieldByName("GLPeriod")->SetAsInteger(period);
    jv->FieldByName("Source")->SetAsString("GL");
    jv->FieldByName("TransType")->SetAsString("JV");
    jv->FieldByName("TransDate")->SetAsDateTime(March(10));
    jv->FieldByName("TransDescription")->SetAsString("Voucher " + std::to_string(jvid));
    Currency debits;
    for (const auto& line : lines)
      if (line.second > 0) debits += Money(line.second);
    jv->FieldByName("JVAmount")->SetAsCurrency(debits);
    jv->FieldByName("Posted")->SetAsBoolean(false);
    jv->FieldByName("AutoReverse")->SetAsBoolean(auto_reverse);
    jv->Post();
    jv->Close();
    TMOVARITable* det = Table("JVDet");
    det->Open();
    int seq = 0;
    for (const auto& [account, amount] : lines) {
      det->Append();
      det->FieldByName("JVID")->SetAsInteger(jvid);
      det->FieldByName("Seq")->SetAsInteger(++seq);
      det->FieldByName("GLAccountID")->SetAsInteger(account);
      det->FieldByName("GLAmount")->SetAsCurrency(Money(amount));
      det->Post();
    }
    det->Close();
  }
  void SetCounter(int next_jvid) {
    AddRows("JVCtl", {{{"NextJVID", next_jvid}, {"NextJVNumber", 1000 + next_jvid}}});
  }
  static void PostVouchers() {
    TJVPostingRun run;
    run.LockTables(test::RetryPatiently);
    run.Post();
  }

  // A generated voucher: two to four lines on the fixture's accounts in a
  // period of 2024, summing to 0.
  TVoucherSpec RandomVoucher() {
    static const int kAccounts[] = {1200, 2310, 4100, 4200, 5000};
    const int count = 2 + static_cast<int>(random_() % 3);
    TVoucherSpec lines;
    double sum = 0;
    for (int i = 1; i < count; ++i) {
      const double amount = (static_cast<int>(random_() % 200000) - 100000) / 100.0 + 0.01;
      lines.emplace_back(kAccounts[random_() % std::size(kAccounts)], amount);
      sum += amount;
    }
    lines.emplace_back(kAccounts[random_() % std::size(kAccounts)], -sum);
    return lines;
  }

  // A printed, unposted invoice of task lines (taxes G and P), as the
  // invoice editor leaves it.
  void AddInvoice(int id, int customer, const std::vector<double>& amounts) {
    TWaitingInvoice invoice{.ID = id, .No = std::to_string(20000 + id), .Customer = customer};
    for (const double amount : amounts)
      invoice.Lines.push_back({.Quantity = 1,
                               .Price = amount,
                               .TaskID = 1 + static_cast<int>(invoice.Lines.size() + 1) % 2,
                               .Codes = "GP"});
    AddWaitingInvoice(invoice);
  }
  std::vector<double> RandomAmounts() {
    std::vector<double> amounts;
    for (int n = 1 + static_cast<int>(random_() % 3); n > 0; --n)
      amounts.push_back(1 + static_cast<int>(random_() % 100000) / 100.0);
    return amounts;
  }

  // The company folder as the test made it, put back before each round.
  void KeepFolder() {
    CloseEngine();
    kept_.clear();
    for (const auto& entry : fs::directory_iterator(company_)) {
      std::ifstream in(entry.path(), std::ios::binary);
      kept_[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  void RestoreFolder() {
    for (const auto& entry : fs::directory_iterator(company_)) fs::remove_all(entry.path());
    for (const auto& [name, bytes] : kept_)
      std::ofstream(fs::path(company_) / name, std::ios::binary) << bytes;
  }

  // One round over the kept folder. B opens the books and reads them; A
  // runs `post`, stopped at `stop` number `n`; B then reads the books again
  // through the same tables and runs `after`; then this process opens them
  // fresh. False when A ran through. B's faults and this process's are
  // added as failures; `check` adds the round's own expectations of the
  // books as they end.
  bool Round(TStop stop, int64_t n, const std::function<void()>& post,
             const std::function<void()>& after,
             const std::function<std::vector<std::string>(const TBooks&)>& check) {
    RestoreFolder();
    int ready[2], go[2], report[2];
    if (pipe(ready) != 0 || pipe(go) != 0 || pipe(report) != 0) {
      ADD_FAILURE() << "no pipes";
      return false;
    }
    fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
      close(ready[0]);
      close(go[1]);
      close(report[0]);
      std::vector<std::string> faults;
      try {
        OpenEngine();
        THeldBooks held([this](const char* name) { return Held(name); });
        for (const std::string& f : Faults(held.Read())) faults.push_back("before the kill: " + f);
        char c = 'r';
        if (write(ready[1], &c, 1) != 1 || read(go[0], &c, 1) != 1) _exit(3);
        for (const std::string& f : Faults(held.Read())) faults.push_back("after the kill: " + f);
        after();
        TBooks books = held.Read();
        for (const std::string& f : Faults(books)) faults.push_back("after its posting: " + f);
        for (const std::string& f : check(books)) faults.push_back("after its posting: " + f);
      } catch (const std::exception& e) {
        faults.push_back(std::string("holder: exception: ") + e.what());
      }
      std::string text;
      for (const std::string& f : faults) text += f + "\n";
      for (size_t done = 0; done < text.size();) {
        const ssize_t w = write(report[1], text.data() + done, text.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      _exit(0);
    }
    close(ready[1]);
    close(go[0]);
    close(report[1]);
    char c = 0;
    const bool holding = read(ready[0], &c, 1) == 1;
    EXPECT_TRUE(holding) << "the holder did not open the books";
    pid_t poster = -1;
    if (holding) {
      poster = fork();
      if (poster == 0) {
        int code = 0;
        try {
          OpenEngine();
          if (stop == TStop::kWrite)
            StopAtFileWrite(n);
          else
            StopAtFileChange(n);
          post();
          StopAtFileWrite(0);
          StopAtFileChange(0);
          CloseEngine();
        } catch (...) {
          code = 2;
        }
        _exit(code);
      }
    }
    int status = 0;
    bool killed = false;
    if (poster > 0 && waitpid(poster, &status, 0) == poster) {
      killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
      EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "the posting process ended with " << status;
    }
    (void)!write(go[1], &c, 1);
    close(go[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t r; (r = read(report[0], buffer, sizeof buffer)) > 0;) text.append(buffer, r);
    close(report[0]);
    close(ready[0]);
    EXPECT_EQ(waitpid(holder, &status, 0), holder);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the holder ended with " << status;
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
      ADD_FAILURE() << "holder: " << text.substr(at, end - at);

    OpenEngine();
    try {
      THeldBooks fresh([this](const char* name) { return Held(name); });
      const TBooks books = fresh.Read();
      for (const std::string& f : Faults(books)) ADD_FAILURE() << "fresh opener: " << f;
      for (const std::string& f : check(books)) ADD_FAILURE() << "fresh opener: " << f;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "fresh opener: " << e.what();
    }
    CloseEngine();
    VerifyTables();
    return killed;
  }

  // Every table a posting writes, opened exclusively and verified.
  void VerifyTables() {
    TDataEngine engine;
    TDataSession session{&engine};
    TFileRegistry registry;
    // The engine's own form of a folder's path.
    std::string path = company_ + "/";
    std::replace(path.begin(), path.end(), '/', '\\');
    TDataDirectory directory(&session, path, "verify", &registry);
    for (const char* name : {"JV", "JVDet", "JVCtl", "GLHist", "GLActual", "ARInv", "ARInvDet",
                             "CBalance", "IHist", "IBalance"}) {
      TDataCursor* cursor = TDataCursor::Create(&directory);
      cursor->SetTableName(name);
      cursor->Exclusive = true;
      try {
        EXPECT_TRUE(cursor->VerifyTable()) << name << " does not verify";
      } catch (const std::exception& e) {
        ADD_FAILURE() << name << ": " << e.what();
      }
      TDataCursor::Free(cursor);
    }
  }

  // How many writes and how many syncs, renames and deletes `post` makes
  // over the kept folder when nothing stops it.
  std::pair<int64_t, int64_t> CountStops(const std::function<void()>& post) {
    RestoreFolder();
    int counts[2];
    if (pipe(counts) != 0) return {0, 0};
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      close(counts[0]);
      int64_t made[2] = {-1, -1};
      try {
        OpenEngine();
        const int64_t writes = FileWriteCount(), changes = FileChangeCount();
        post();
        made[0] = FileWriteCount() - writes;
        made[1] = FileChangeCount() - changes;
        CloseEngine();
      } catch (...) {
      }
      _exit(write(counts[1], made, sizeof made) == sizeof made ? 0 : 1);
    }
    close(counts[1]);
    int64_t made[2] = {0, 0};
    if (read(counts[0], made, sizeof made) != sizeof made) made[0] = made[1] = 0;
    close(counts[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return {made[0], made[1]};
  }

  // Rounds with the posting stopped at each of its writes and at each of its
  // syncs, renames and deletes, or, where a kind has more than `sample`
  // (KT7_HELD_POSTING_KILL_ALL set: never), at a seeded sample of them; then
  // a round that runs through.
  void AtEveryStop(const std::function<void()>& post, const std::function<void()>& after,
                   const std::function<std::vector<std::string>(const TBooks&)>& check,
                   size_t sample) {
    KeepFolder();
    const auto [writes, changes] = CountStops(post);
    ASSERT_GT(writes, 2) << "the posting wrote too little to test";
    ASSERT_GT(changes, 2) << "the posting synced too little to test";
    const char* all = std::getenv("KT7_HELD_POSTING_KILL_ALL");
    for (const TStop stop : {TStop::kWrite, TStop::kChange}) {
      const char* kind = stop == TStop::kWrite ? "write" : "sync, rename or delete";
      const int64_t count = stop == TStop::kWrite ? writes : changes;
      std::vector<int64_t> stops;
      for (int64_t n = 1; n <= count; ++n) stops.push_back(n);
      if ((all == nullptr || *all == '\0') && stops.size() > sample) {
        std::vector<int64_t> some;
        std::sample(stops.begin(), stops.end(), std::back_inserter(some), sample, random_);
        stops = some;
      }
      std::printf("[ held posting kill ] %s: %zu of %lld stops (%s)\n", kind, stops.size(),
                  static_cast<long long>(count),
                  testsupport::SeedTrace("KT7_HELD_POSTING_KILL_SEED", seed_).c_str());
      stops.push_back(count + 1);
      for (const int64_t n : stops) {
        SCOPED_TRACE(std::string("posting stopped before its ") + kind + " " + std::to_string(n) +
                     " of " + std::to_string(count) + " (" +
                     testsupport::SeedTrace("KT7_HELD_POSTING_KILL_SEED", seed_) + ")");
        EXPECT_EQ(Round(stop, n, post, after, check), n <= count);
        if (HasFailure()) break;
      }
      if (HasFailure()) break;
    }
    OpenEngine();
  }

  void TearDown() override {
    ARInvoiceTest::TearDown();
    if (!memory_folder_.empty()) fs::remove_all(memory_folder_);
  }

  uint32_t seed_ = 0;
  std::mt19937 random_;
  std::map<std::string, std::string> kept_;
  std::string memory_folder_;
};

// The books each round must end with: every voucher and invoice of
// `vouchers` and `invoices` there and posted, nothing else.
std::function<std::vector<std::string>(const TBooks&)> AllPosted(std::set<int> vouchers,
                                                                 std::set<int> invoices) {
  return [vouchers, invoices](const TBooks& books) {
    std::vector<std::string> faults;
    std::set<int> stored;
    for (const auto& [id, v] : books.Vouchers) {
      stored.insert(id);
      if (!v.Posted) faults.push_back("voucher " + std::to_string(id) + " left waiting");
    }
    if (stored != vouchers)
      faults.push_back("vouchers " + std::to_string(stored.size()) + " stored, " +
                       std::to_string(vouchers.size()) + " expected");
    std::set<int> stored_invoices;
    for (const auto& [id, i] : books.Invoices) {
      stored_invoices.insert(id);
      if (!i.Posted) faults.push_back("invoice " + std::to_string(id) + " left waiting");
    }
    if (stored_invoices != invoices) faults.push_back("not the invoices expected");
    return faults;
  };
}

// What the journal voucher window saves of a new voucher: its numbers taken
// from the counter (held exclusively, closed), then the header and its lines.
void SaveVoucherAsTheWindowDoes(const TVoucherSpec& lines) {
  TJVNumbers numbers;
  {
    TJVCounter counter;
    numbers = counter.Take();
  }
  TComponent owner;
  TMOVARITable* jv = NewCompanyTable(&owner, "JV", kCompanySessionName, kCompanyDatabaseName);
  TMOVARITable* det = NewCompanyTable(&owner, "JVDet", kCompanySessionName, kCompanyDatabaseName);
  jv->Open();
  jv->Append();
  jv->FieldByName("JVID")->SetAsInteger(numbers.JVID);
  jv->FieldByName("JVNumber")->SetAsInteger(numbers.JVNumber);
  jv->FieldByName("GLYear")->SetAsInteger(2024);
  jv->FieldByName("GLPeriod")->SetAsInteger(3);
  jv->FieldByName("Source")->SetAsString("GL");
  jv->FieldByName("TransType")->SetAsString("JV");
  jv->FieldByName("TransDate")->SetAsDateTime(EncodeDate(2024, 3, 20));
  jv->FieldByName("Posted")->SetAsBoolean(false);
  jv->FieldByName("AutoReverse")->SetAsBoolean(false);
  jv->Post();
  det->Open();
  int seq = 0;
  for (const auto& [account, amount] : lines) {
    det->Append();
    det->FieldByName("JVID")->SetAsInteger(numbers.JVID);
    det->FieldByName("Seq")->SetAsInteger(++seq);
    det->FieldByName("GLAccountID")->SetAsInteger(account);
    det->FieldByName("GLAmount")->SetAsCurrency(Money(amount));
    det->Post();
  }
  det->Close();
  jv->Close();
}

TEST_F(PostingKillTablesHeldTest, VoucherRunKilledWhileAnotherProcessHoldsTheTables) {
  // The books of an earlier year: vouchers 1 to 59 posted.
  std::set<int> vouchers;
  for (int jvid = 1; jvid <= 59; ++jvid) {
    AddVoucher(jvid, 2024, 1 + jvid % 3, RandomVoucher(), jvid % 5 == 0);
    vouchers.insert(jvid);
  }
  PostVouchers();
  // Voucher 60 of four lines waits; the other process saves 61 after the
  // kill and posts what waits.
  AddVoucher(60, 2024, 3, {{1200, 150}, {4100, -100}, {2310, -20}, {5000, -30}});
  SetCounter(61);
  vouchers.insert({60, 61});
  AtEveryStop([] { PostVouchers(); },
              [] {
                SaveVoucherAsTheWindowDoes({{1200, 75}, {4200, -75}});
                PostVouchers();
              },
              AllPosted(vouchers, {}), 100);
}

// Generated: a run of several vouchers, some reversing into the next period
// (one into the next year), killed between and inside them; the other
// process saves two of its own and posts what is left.
TEST_F(PostingKillTablesHeldTest, RunOfGeneratedVouchersKilledWhileAnotherProcessHoldsTheTables) {
  std::set<int> vouchers;
  for (int jvid = 1; jvid <= 30; ++jvid) {
    AddVoucher(jvid, 2024, 1 + static_cast<int>(random_() % 12), RandomVoucher(),
               random_() % 4 == 0);
    vouchers.insert(jvid);
  }
  PostVouchers();
  const int waiting = 3 + static_cast<int>(random_() % 3);
  for (int jvid = 31; jvid < 31 + waiting; ++jvid) {
    AddVoucher(jvid, 2024, jvid == 31 ? 12 : 1 + static_cast<int>(random_() % 12), RandomVoucher(),
               jvid == 31 || random_() % 2 == 0);
    vouchers.insert(jvid);
  }
  SetCounter(31 + waiting);
  vouchers.insert({31 + waiting, 32 + waiting});
  const TVoucherSpec first = RandomVoucher(), second = RandomVoucher();
  AtEveryStop([] { PostVouchers(); },
              [first, second] {
                SaveVoucherAsTheWindowDoes(first);
                SaveVoucherAsTheWindowDoes(second);
                PostVouchers();
              },
              AllPosted(vouchers, {}), 16);
}

TEST_F(PostingKillTablesHeldTest, InvoiceRunKilledWhileAnotherProcessHoldsTheTables) {
  constexpr int kBeta = kAcme + 1;
  AddCustomer(kBeta, "1002", "Beta", kHome);
  // Earlier books: vouchers 1 to 20 and invoice 1 posted, its voucher too.
  std::set<int> vouchers;
  for (int jvid = 1; jvid <= 20; ++jvid) {
    AddVoucher(jvid, 2024, 1 + jvid % 3, RandomVoucher());
    vouchers.insert(jvid);
  }
  SetCounter(21);
  AddInvoice(1, kAcme, RandomAmounts());
  {
    TARInvoicePostingRun run;
    run.Lock(test::RetryPatiently);
    ASSERT_EQ(run.Post().Posted, 1);
  }
  PostVouchers();
  vouchers.insert(21);
  // Invoices 2 to 4 wait for the killed run; the other process writes
  // invoice 5 after the kill and posts what waits, then the vouchers.
  for (int id = 2; id <= 4; ++id) AddInvoice(id, id % 2 ? kAcme : kBeta, RandomAmounts());
  for (int jvid = 22; jvid <= 25; ++jvid) vouchers.insert(jvid);
  const std::vector<double> own = RandomAmounts();
  AtEveryStop(
      [] {
        TARInvoicePostingRun run;
        run.Lock(test::RetryPatiently);
        run.Post();
      },
      [this, own] {
        AddInvoice(5, kBeta, own);
        TARInvoicePostingRun run;
        run.Lock(test::RetryPatiently);
        run.Post();
        PostVouchers();
      },
      AllPosted(vouchers, {1, 2, 3, 4, 5}), 24);
}

}  // namespace
}  // namespace kt7::artest
