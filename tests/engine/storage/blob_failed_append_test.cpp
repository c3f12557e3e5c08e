// An append that fails once its BLOBs are written (the disk full at the
// flush) leaves the BLOBs it was given open as they were, changed and not
// stored: the append made again stores them whole, with and without the
// release-with-record flag, and the table verifies clean.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/ledger_table.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "engine/support/os_layer.h"

namespace kt7 {
namespace {

using test::ledger::kID;
using test::ledger::kMemo;

struct BudgetGuard {
  ~BudgetGuard() { SetFileGrowthBudget(-1); }
};

class BlobFailedAppendTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7blobappend");
    Tune(engine_, session_);
    OpenDirectory();
  }
};

TEST_F(BlobFailedAppendTest, TheAppendMadeAgainStoresTheBlobWhole) {
  BudgetGuard guard;
  test::ledger::Create(directory_.get());
  // Short, one block, and a chain of many blocks.
  const std::string memos[] = {"abcde", std::string(46, 'm'), std::string(3000, 'q')};
  int32_t id = 0;
  for (const bool release : {false, true}) {
    for (const std::string& memo : memos) {
      SCOPED_TRACE(std::to_string(memo.size()) + " bytes" + (release ? ", released" : ""));
      TDataCursor* cursor = test::ledger::Open(directory_.get());
      std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
      cursor->InitNewRecord(record.data());
      ++id;
      cursor->PutField(kID, record.data(), false, false, &id);
      cursor->OpenBlob(kMemo, record.data(), false, false, release, kBlobOpenReadWrite);
      cursor->WriteBlob(kMemo, record.data(), false, static_cast<int32_t>(memo.size()), memo.data(),
                        0);
      SetFileGrowthBudget(0);
      const uint16_t refused = test::CodeOf([&] { cursor->AppendRecord(record.data()); });
      SetFileGrowthBudget(-1);
      ASSERT_NE(refused, 0) << "the full disk did not refuse the append";
      ASSERT_EQ(test::CodeOf([&] { cursor->AppendRecord(record.data()); }), 0);
      if (!release) cursor->FreeBlob(kMemo, record.data(), false);
      TDataCursor::Free(cursor);
      TDataCursor* reader = test::ledger::Open(directory_.get());
      std::vector<uint8_t> row(record.size());
      std::string stored = "none";
      while (reader->GetNextRecord(row.data()) == kReadOK) {
        bool is_null = true;
        int32_t got = 0;
        reader->GetField(kID, row.data(), is_null, &got);
        if (got == id) stored = test::GetBlob(reader, row, kMemo);
      }
      TDataCursor::Free(reader);
      EXPECT_EQ(stored, memo);
    }
  }
  TDataCursor* cursor = TDataCursor::Create(directory_.get());
  cursor->SetTableName("Ledger");
  std::string log;
  cursor->SetLogCallback([&](std::string_view line) { (log += line) += "\n"; });
  EXPECT_TRUE(cursor->VerifyTable()) << log;
  TDataCursor::Free(cursor);
}

}  // namespace
}  // namespace kt7
