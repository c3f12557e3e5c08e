// The cheque run commits each cheque durably, whatever the session's forced
// flushes (off here): recorded at the file layer's seam from just before
// each cheque's commit to the run's next step, the commit syncs, and its
// first write into a table file comes after a sync (what it must find again
// after a power cut is on the disk before it writes in place).
#include <unistd.h>

#include <string>
#include <vector>

#include "ap_invoice_fixture.h"
#include "app/payables/ap_cheque_run.h"
#include "engine/support/os_layer.h"

namespace kt7::payablestest {
namespace {

struct TCall {
  FileCallType type;
  std::string path;  // the file written or synced, or the folder synced
  int64_t position = 0;
  int32_t count = 0;
};

// The data header's change counter moved alone as a table's journal begins a
// new epoch: it tells other processes of the journal and holds no row, so a
// power cut that keeps it without the journal leaves the table as it was.
bool IsEpochMark(const TCall& call) {
  return call.path.ends_with(".dat") && call.position == 0 && call.count == 4;
}
std::vector<TCall>* g_calls = nullptr;

void Take(const FileCall& call) {
  TCall taken{call.type, std::string(call.name), call.position, call.count};
  if (call.handle != kNoFileHandle) {
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(call.handle);
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    taken.path = n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
  }
  g_calls->push_back(std::move(taken));
}

bool IsTableFile(const std::string& path) {
  for (const char* extension : {".dat", ".idx", ".blb"})
    if (path.ends_with(extension)) return true;
  return false;
}

bool IsSync(FileCallType type) {
  return type == FileCallType::kSync || type == FileCallType::kSyncName ||
         type == FileCallType::kSyncFolder || type == FileCallType::kSyncAll;
}

class APChequeRunDurabilityTest : public APInvoiceTest {
 protected:
  void SetUp() override {
    APInvoiceTest::SetUp();
    AddBanks();
    AddThreeInvoices();
    PostInvoices();
  }
  void TearDown() override {
    RecordFileCalls(nullptr);
    g_calls = nullptr;
    APInvoiceTest::TearDown();
  }
};

TEST_F(APChequeRunDurabilityTest, EachChequeIsOnTheDiskBeforeItsTablesAreWrittenInPlace) {
  const std::string company = folder_ + "/";
  int commits = 0;
  for (const int currency : {1, 2}) {
    SCOPED_TRACE("currency " + std::to_string(currency));
    TAPChequeRunSelection s;
    s.CurrencyID = currency;
    s.DueDate = 46112;
    s.ChequeDate = 46091;
    s.GLYear = 2026;
    s.GLPeriod = 3;
    s.BankID = APChequeRunBank(currency);
    std::vector<TCall> calls;
    int64_t syncs_before = 0;
    // From the cheque's last step before its commit to the run's next
    // progress report: the commit and nothing else.
    const auto on_cheque = [&](int32_t, const char*) {
      calls.clear();
      g_calls = &calls;
      syncs_before = FileSyncCount();
      RecordFileCalls(&Take);
    };
    const auto progress = [&](int, int) {
      if (g_calls == nullptr) return;
      RecordFileCalls(nullptr);
      g_calls = nullptr;
      ++commits;
      EXPECT_GT(FileSyncCount(), syncs_before) << "the cheque's commit made no sync";
      bool synced = false;
      bool wrote = false;
      for (const TCall& call : calls) {
        if (IsSync(call.type)) synced = true;
        if (call.type != FileCallType::kWrite || !call.path.starts_with(company) ||
            !IsTableFile(call.path) || IsEpochMark(call))
          continue;
        wrote = true;
        EXPECT_TRUE(synced) << call.path << " written in place before the commit made a sync";
        break;
      }
      EXPECT_TRUE(wrote) << "the cheque's commit wrote no table file";
    };
    int created = 0;
    RunAPCheques(s, created, {}, progress, on_cheque);
    EXPECT_EQ(created, 1);
  }
  EXPECT_EQ(commits, 2);
}

}  // namespace
}  // namespace kt7::payablestest
