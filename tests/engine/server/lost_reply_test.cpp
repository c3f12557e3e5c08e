// A reply lost on the network: a proxy between a remote session and a
// running qthost drops one server-to-client frame, and the connection with
// it, at each point of a run (an open, a locked read, a table scan: forward,
// backward, filtered, over a range, by record blocks, on another index). The
// client reconnects and sends the request again: every request gets the
// answer its lost reply held or fails saying the connection was lost, and a
// scan reads every row exactly once, never skipping one.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/cutting_proxy.h"
#include "engine/server/qthost_harness.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr int32_t kRows = 12;
constexpr uint16_t kConnectionLost = 11276;

using test::CuttingProxy;

class LostReplyTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7lost");
    Tune(engine_, session_);
    OpenDirectory();
    test::CreateItemsTable(directory_.get(), kRows, {test::Index("ByName", {2})});
    directory_.reset();
    test::WriteServerConfig(
        folder_,
        [&](TConfiguration& config) {
          bool failed = false;
          config.AddUser("Boss", "pw", 100, true, "");
          config.AddDatabase("Books", "", folder_.string(), failed);
        },
        30);
    ASSERT_TRUE(host_.Start(folder_)) << host_.Stderr();
  }
  void TearDown() override {
    host_.Kill();
    StorageFolderTest::TearDown();
  }

  test::QtHost host_;
};

int32_t IdOf(TDataCursor& cursor, const uint8_t* record) {
  bool is_null = true;
  int32_t id = 0;
  cursor.GetField(1, record, is_null, &id);
  return id;
}

// What one run saw: the IDs a scan read, in order, and the error that
// ended it (0: none).
struct ScanRun {
  std::vector<int32_t> ids;
  uint16_t error = 0;
  std::string what;
  int frames = 0;  // the replies counted from the directory's open to the scan's end
};

// The ways a scan walks the table, and the IDs each reads in order.
enum class Scan { kForward, kBackward, kFiltered, kRange, kBlocks, kByName };

struct ScanCase {
  Scan scan;
  const char* name;
  std::vector<int32_t> expected;
};

std::vector<int32_t> Ids(int32_t first, int32_t last) {
  std::vector<int32_t> ids;
  for (int32_t id = first; first <= last ? id <= last : id >= last; id += first <= last ? 1 : -1)
    ids.push_back(id);
  return ids;
}

const std::vector<ScanCase>& ScanCases() {
  static const std::vector<ScanCase> cases = {
      {Scan::kForward, "GetNextRecord", Ids(1, kRows)},
      {Scan::kBackward, "GetPriorRecord", Ids(kRows, 1)},
      {Scan::kFiltered, "a filtered GetNextRecord", {1, 2, 3, 5, 6, 7, 8, 10, 11, 12}},
      {Scan::kRange, "GetNextRecord over a range", Ids(3, 10)},
      {Scan::kBlocks, "record blocks", Ids(1, kRows)},
      // Names in text order: "item 1", "item 10", ... "item 2", ...
      {Scan::kByName, "GetNextRecord on another index", {1, 10, 11, 12, 2, 3, 4, 5, 6, 7, 8, 9}},
  };
  return cases;
}

// Opens Items, reads record 3 with a lock and frees the lock, then scans
// the table as the case says, `read_size` rows a request.
ScanRun OpenLockAndScan(int port, const ScanCase& scan, int32_t read_size, CuttingProxy& proxy,
                        int cut_at) {
  ScanRun run;
  TDataEngine engine;
  TDataSession* session = CreateSession(engine);
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = port;
  session->RemoteUser = "Boss";
  session->RemotePassword = "pw";
  session->RemoteTimeout = 8;
  TDataCursor* cursor = nullptr;
  try {
    session->Connect();
    session->Login();
    proxy.Arm(cut_at);
    TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
    cursor = TDataCursor::Create(books);
    cursor->SetTableName("Items");
    cursor->Open();
    cursor->RemoteReadSize = read_size;
    const size_t size = static_cast<size_t>(cursor->GetRecordSize());
    std::vector<uint8_t> record(size);
    for (int i = 0; i < 3; ++i) cursor->GetNextRecord(record.data());
    if (cursor->GetCurrentRecord(record.data(), true) != kReadOK ||
        IdOf(*cursor, record.data()) != 3)
      run.what = "the locked read gave another record";
    cursor->UnlockRecord(0);
    switch (scan.scan) {
      case Scan::kFiltered: {
        TFilter* filter = cursor->AddFilter(nullptr, "(ID <> 4) and (ID <> 9)", false, false, true,
                                            false, nullptr, true, nullptr);
        cursor->ActivateFilter(filter);
        break;
      }
      case Scan::kRange: {
        std::vector<uint8_t> low(size), high(size);
        const int32_t from = 3, to = 10;
        cursor->PutField(1, low.data(), false, false, &from);
        cursor->PutField(1, high.data(), false, false, &to);
        cursor->SetRange(false, low.data(), 0, high.data(), 0);
        break;
      }
      case Scan::kByName:
        cursor->SetIndexName("ByName");
        break;
      default:
        break;
    }
    if (scan.scan == Scan::kBackward) {
      cursor->SetToEnd();
      while (cursor->GetPriorRecord(record.data()) == kReadOK)
        run.ids.push_back(IdOf(*cursor, record.data()));
    } else if (scan.scan == Scan::kBlocks) {
      cursor->SetToBegin();
      std::vector<uint8_t> block(size * 4);
      std::vector<uint8_t> marks(static_cast<size_t>(cursor->GetBookmarkSize()) * 4);
      for (uint16_t result = 0; result == 0;) {
        int32_t count = 4;
        result = cursor->ReadNextRecordBlock(count, block.data(), marks.data());
        for (int32_t i = 0; i < count; ++i)
          run.ids.push_back(IdOf(*cursor, block.data() + static_cast<size_t>(i) * size));
      }
    } else {
      cursor->SetToBegin();
      while (cursor->GetNextRecord(record.data()) == kReadOK)
        run.ids.push_back(IdOf(*cursor, record.data()));
    }
    run.frames = proxy.Frames();
  } catch (const EMOVARIEngineError& e) {
    run.error = static_cast<uint16_t>(e.ErrorCode);
    run.what = e.what();
  }
  try {
    if (cursor != nullptr) TDataCursor::Free(cursor);
  } catch (...) {
  }
  proxy.Arm(INT_MAX);
  engine.FreeSession(session);
  return run;
}

TEST_F(LostReplyTest, EveryRequestGetsItsOwnAnswerOrSaysTheConnectionWasLost) {
  CuttingProxy proxy(host_.MainPort());
  for (const ScanCase& scan : ScanCases()) {
    for (const int32_t read_size : {1, 5}) {
      // The replies of a run with nothing cut: each is cut once below.
      const ScanRun whole = OpenLockAndScan(proxy.Port(), scan, read_size, proxy, INT_MAX);
      ASSERT_EQ(whole.error, 0) << scan.name << ": " << whole.what;
      ASSERT_EQ(whole.ids, scan.expected) << scan.name;
      ASSERT_GT(whole.frames, 3);
      for (int cut = 1; cut <= whole.frames; ++cut) {
        SCOPED_TRACE(std::string(scan.name) + ", read size " + std::to_string(read_size) +
                     ", reply " + std::to_string(cut) + " of " + std::to_string(whole.frames) +
                     " lost");
        const ScanRun run = OpenLockAndScan(proxy.Port(), scan, read_size, proxy, cut);
        if (run.error != 0)
          EXPECT_EQ(run.error, kConnectionLost) << run.what;
        else
          EXPECT_TRUE(run.what.empty()) << run.what;
        // Read so far: the case's rows in order, none skipped or read twice.
        ASSERT_LE(run.ids.size(), scan.expected.size());
        for (size_t i = 0; i < run.ids.size(); ++i)
          ASSERT_EQ(run.ids[i], scan.expected[i]) << "row " << i;
        if (run.error == 0) {
          EXPECT_EQ(run.ids.size(), scan.expected.size());
        }
      }
    }
  }
}

// Marks records 1..3 with `mark` in one transaction, as a posting run marks
// the documents it posts; the error that ended it (0: committed).
uint16_t PostThree(int port, const std::string& mark, CuttingProxy& proxy, int cut_at,
                   int* frames) {
  TDataEngine engine;
  TDataSession* session = CreateSession(engine);
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = port;
  session->RemoteUser = "Boss";
  session->RemotePassword = "pw";
  session->RemoteTimeout = 8;
  uint16_t error = 0;
  TDataDirectory* books = nullptr;
  TDataCursor* cursor = nullptr;
  try {
    session->Connect();
    session->Login();
    books = session->OpenDirectory("Books", "", false, false, false);
    cursor = TDataCursor::Create(books);
    cursor->SetTableName("Items");
    cursor->Open();
    proxy.Arm(cut_at);
    static const std::vector<std::string> kItems = {"Items"};
    books->StartTransaction(false, &kItems);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    for (int i = 0; i < 3; ++i) {
      cursor->GetNextRecord(record.data());
      cursor->GetCurrentRecord(record.data(), true);
      cursor->PutField(2, record.data(), false, false, mark.c_str());
      cursor->ModifyRecord(record.data());
    }
    books->CommitTransaction(true, true, false);
    if (frames != nullptr) *frames = proxy.Frames();
  } catch (const EMOVARIEngineError& e) {
    error = static_cast<uint16_t>(e.ErrorCode);
    try {
      if (books != nullptr && books->TransactionActive()) books->RollbackTransaction(false);
    } catch (const EMOVARIEngineError&) {
    }
  }
  proxy.Arm(INT_MAX);
  try {
    if (cursor != nullptr) TDataCursor::Free(cursor);
  } catch (...) {
  }
  engine.FreeSession(session);
  return error;
}

// How many records carry the mark, read straight from the host.
int CountMarked(int port, const std::string& mark) {
  TDataEngine engine;
  TDataSession* session = CreateSession(engine);
  session->SetSessionType(stRemote);
  session->RemoteAddress = "127.0.0.1";
  session->RemotePort = port;
  session->RemoteUser = "Boss";
  session->RemotePassword = "pw";
  session->Connect();
  session->Login();
  TDataDirectory* books = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = TDataCursor::Create(books);
  cursor->SetTableName("Items");
  cursor->Open();
  std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
  int count = 0;
  while (cursor->GetNextRecord(record.data()) == kReadOK) {
    bool is_null = true;
    char name[32] = {};
    cursor->GetField(2, record.data(), is_null, name);
    if (!is_null && mark == name) ++count;
  }
  TDataCursor::Free(cursor);
  engine.FreeSession(session);
  return count;
}

TEST_F(LostReplyTest, APostingWhoseReplyIsLostIsWholeOrAbsentAndNeverSilent) {
  CuttingProxy proxy(host_.MainPort());
  int frames = 0;
  ASSERT_EQ(PostThree(proxy.Port(), "whole", proxy, INT_MAX, &frames), 0);
  ASSERT_EQ(CountMarked(host_.MainPort(), "whole"), 3);
  ASSERT_GT(frames, 3);
  for (int cut = 1; cut <= frames; ++cut) {
    SCOPED_TRACE("reply " + std::to_string(cut) + " of " + std::to_string(frames) + " lost");
    const std::string mark = "p" + std::to_string(cut);
    const uint16_t error = PostThree(proxy.Port(), mark, proxy, cut, nullptr);
    const int marked = CountMarked(host_.MainPort(), mark);
    if (error == 0) {
      EXPECT_EQ(marked, 3);
    } else {
      EXPECT_EQ(error, kConnectionLost);
      EXPECT_TRUE(marked == 0 || marked == 3) << marked << " of 3 marked";
    }
  }
}

}  // namespace
}  // namespace kt7
