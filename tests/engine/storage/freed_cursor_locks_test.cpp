// A record lock goes with the cursor that took it: once that cursor is
// closed or freed, another cursor of the same session, and another process,
// lock the record; a lock another cursor still holds stays. A lock the table
// gives back itself (at a transaction's end, at its close) takes its owner
// with it: a cursor that locks the record afterwards keeps it, whatever goes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr uint16_t kRecordLocked = 10258;

class FreedCursorLocksTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7freedlocks");
    Tune(engine_, session_);
    OpenDirectory();
    test::CreateItemsTable(directory_.get(), 5);
  }

  TDataCursor* OpenItems() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Items");
    cursor->Open();
    return cursor;
  }

  // The code of a locking read of the record with the ID (0: locked).
  static uint16_t LockRead(TDataCursor& cursor, int32_t id) {
    return test::CodeOf([&] {
      std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
      cursor.SetToBegin();
      for (int32_t i = 0; i < id; ++i) cursor.GetNextRecord(record.data());
      cursor.GetCurrentRecord(record.data(), true);
    });
  }

  // The same read made by another process on the folder.
  uint16_t LockReadElsewhere(int32_t id) {
    const pid_t child = ::fork();
    if (child == 0) {
      int code = 0;
      try {
        ChildEngine other(path_);
        TDataCursor* cursor = TDataCursor::Create(&other.directory);
        cursor->SetTableName("Items");
        cursor->Open();
        code = LockRead(*cursor, id) == 0 ? 0 : 1;
        TDataCursor::Free(cursor);
      } catch (...) {
        code = 2;
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? static_cast<uint16_t>(WEXITSTATUS(status)) : 99;
  }
};

TEST_F(FreedCursorLocksTest, ACursorsRecordLocksGoWithIt) {
  for (const bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "freed" : "closed");
    TDataCursor* holder = OpenItems();
    TDataCursor* keeper = OpenItems();
    TDataCursor* other = OpenItems();
    ASSERT_EQ(LockRead(*holder, 2), 0);
    ASSERT_EQ(LockRead(*keeper, 4), 0);
    // Held: the session's other cursor and another process meet it.
    EXPECT_EQ(LockRead(*other, 2), kRecordLocked);
    EXPECT_EQ(LockReadElsewhere(2), 1);
    if (freed)
      TDataCursor::Free(holder);
    else
      holder->Close();
    EXPECT_EQ(LockRead(*other, 2), 0);
    other->UnlockRecord(0);
    EXPECT_EQ(LockReadElsewhere(2), 0);
    // The lock of the cursor that stays is still its own.
    EXPECT_EQ(LockRead(*other, 4), kRecordLocked);
    EXPECT_EQ(LockReadElsewhere(4), 1);
    TDataCursor::Free(keeper);
    EXPECT_EQ(LockReadElsewhere(4), 0);
    if (!freed) TDataCursor::Free(holder);
    TDataCursor::Free(other);
  }
}

TEST_F(FreedCursorLocksTest, ALockTheTableFreesTakesItsOwnerWithIt) {
  for (const bool transaction : {true, false}) {
    SCOPED_TRACE(transaction ? "freed at a transaction's end" : "freed at the table's close");
    TDataCursor* holder = OpenItems();
    if (transaction) {
      // Unlocked in the transaction, the lock is held until the table ends it.
      directory_->StartTransaction(false);
      ASSERT_EQ(LockRead(*holder, 2), 0);
      holder->UnlockRecord(0);
      EXPECT_EQ(LockReadElsewhere(2), 1);
      directory_->CommitTransaction(true, true, false);
    } else {
      ASSERT_EQ(LockRead(*holder, 2), 0);
      // The last cursor goes: the table closes and frees the lock; the next
      // cursor (likely at the same address) opens the table again.
      TDataCursor::Free(holder);
      holder = nullptr;
    }
    EXPECT_EQ(LockReadElsewhere(2), 0);
    TDataCursor* taker = OpenItems();
    ASSERT_EQ(LockRead(*taker, 2), 0);
    if (holder != nullptr) TDataCursor::Free(holder);
    TDataCursor* other = OpenItems();
    EXPECT_EQ(LockRead(*other, 2), kRecordLocked);
    TDataCursor::Free(other);
    EXPECT_EQ(LockReadElsewhere(2), 1);
    TDataCursor::Free(taker);
    EXPECT_EQ(LockReadElsewhere(2), 0);
  }
}

}  // namespace
}  // namespace kt7
