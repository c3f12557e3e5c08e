// A remote cursor's record locks and BLOBs through a running qthost, beside
// what a local cursor does: a freed cursor's lock goes with it, and a BLOB
// changed after its record's append (opened without the release-with-record
// flag) is posted with the record, as it is locally, whether it is freed
// before the post, after it or between two posts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/server/qthost_harness.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

constexpr uint16_t kRecordLocked = 10258;

class RemoteCursorLocksTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7rlocks");
    Tune(engine_, session_);
    OpenDirectory();
    test::CreateItemsTable(directory_.get(), 5);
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
    for (TDataSession* session : sessions_) client_engine_.FreeSession(session);
    host_.Kill();
    StorageFolderTest::TearDown();
  }

  TDataDirectory* RemoteBooks() {
    TDataSession* session = CreateSession(client_engine_);
    sessions_.push_back(session);
    session->SetSessionType(stRemote);
    session->RemoteAddress = "127.0.0.1";
    session->RemotePort = host_.MainPort();
    session->RemoteUser = "Boss";
    session->RemotePassword = "pw";
    session->RemoteTimeout = 8;
    session->Connect();
    session->Login();
    return session->OpenDirectory("Books", "", false, false, false);
  }

  static TDataCursor* OpenItems(TDataDirectory* directory) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursor->SetTableName("Items");
    cursor->Open();
    return cursor;
  }

  static uint16_t LockRead(TDataCursor& cursor, int32_t id) {
    return test::CodeOf([&] {
      std::vector<uint8_t> record(static_cast<size_t>(cursor.GetRecordSize()));
      cursor.SetToBegin();
      for (int32_t i = 0; i < id; ++i) cursor.GetNextRecord(record.data());
      cursor.GetCurrentRecord(record.data(), true);
    });
  }

  TDataEngine client_engine_;
  std::vector<TDataSession*> sessions_;
  test::QtHost host_;
};

TEST_F(RemoteCursorLocksTest, AFreedRemoteCursorsRecordLockGoesWithIt) {
  TDataDirectory* books = RemoteBooks();
  TDataDirectory* elsewhere = RemoteBooks();
  for (const bool freed : {false, true}) {
    SCOPED_TRACE(freed ? "freed" : "closed");
    TDataCursor* holder = OpenItems(books);
    TDataCursor* other = OpenItems(books);
    TDataCursor* stranger = OpenItems(elsewhere);
    ASSERT_EQ(LockRead(*holder, 2), 0);
    EXPECT_EQ(LockRead(*other, 2), kRecordLocked);
    if (freed)
      TDataCursor::Free(holder);
    else
      holder->Close();
    EXPECT_EQ(LockRead(*other, 2), 0);
    other->UnlockRecord(0);
    EXPECT_EQ(LockRead(*stranger, 2), 0);
    stranger->UnlockRecord(0);
    if (!freed) TDataCursor::Free(holder);
    TDataCursor::Free(other);
    TDataCursor::Free(stranger);
  }
}

// When the memo is freed: after the post, before it (the change goes with
// the free, the appended memo stays), or after the post with the record
// posted once more.
enum class FreeAt { kAfterPost, kBeforePost, kBetweenPosts };

// Appends a record whose memo is `first` ("abcde" when empty), opened
// without the release flag,
// changes the memo as `change` says while it is still open, posts the
// record and reads back what was stored.
std::string AppendChangeAndPost(TDataDirectory* directory, int32_t id, std::string first,
                                const std::function<void(TDataCursor&, uint8_t*)>& change,
                                FreeAt free_at = FreeAt::kAfterPost) {
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName("Items");
  cursor->Open();
  std::string stored;
  try {
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->InitNewRecord(record.data());
    cursor->PutField(1, record.data(), false, false, &id);
    cursor->OpenBlob(3, record.data(), false, false, false, kBlobOpenReadWrite);
    if (first.empty()) first = "abcde";
    cursor->WriteBlob(3, record.data(), false, static_cast<int32_t>(first.size()), first.data(), 0);
    cursor->AppendRecord(record.data());
    change(*cursor, record.data());
    if (free_at == FreeAt::kBeforePost) cursor->FreeBlob(3, record.data(), false);
    cursor->ModifyRecord(record.data());
    if (free_at != FreeAt::kBeforePost) cursor->FreeBlob(3, record.data(), false);
    if (free_at == FreeAt::kBetweenPosts) cursor->ModifyRecord(record.data());
    // Read back through a fresh cursor.
    TDataCursor* reader = TDataCursor::Create(directory);
    reader->SetTableName("Items");
    reader->Open();
    std::vector<uint8_t> row(record.size());
    while (reader->GetNextRecord(row.data()) == kReadOK) {
      bool is_null = true;
      int32_t got = 0;
      reader->GetField(1, row.data(), is_null, &got);
      if (got != id) continue;
      const int32_t size = reader->OpenBlob(3, row.data(), false, false, false, kBlobOpenRead);
      stored.assign(static_cast<size_t>(size), '\0');
      reader->ReadBlob(3, row.data(), false, size, stored.data(), 0);
      reader->FreeBlob(3, row.data(), false);
      stored = "posted '" + stored + "'";
      break;
    }
    TDataCursor::Free(reader);
  } catch (const EMOVARIEngineError& e) {
    stored = "error " + std::to_string(e.ErrorCode);
  }
  TDataCursor::Free(cursor);
  return stored;
}

TEST_F(RemoteCursorLocksTest, ABlobChangedAfterItsAppendIsPostedAsLocally) {
  const struct {
    const char* what;
    std::function<void(TDataCursor&, uint8_t*)> change;
    const char* expected;
    std::string first = {};
    FreeAt free_at = FreeAt::kAfterPost;
  } cases[] = {
      {"written on", [](TDataCursor& c, uint8_t* r) { c.WriteBlob(3, r, false, 5, "56789", 5); },
       "posted 'abcde56789'"},
      {"rewritten", [](TDataCursor& c, uint8_t* r) { c.WriteBlob(3, r, false, 3, "xyz", 0); },
       "posted 'xyzde'"},
      {"truncated to 0", [](TDataCursor& c, uint8_t* r) { c.TruncateBlob(3, r, false, 0); },
       "posted ''"},
      {"truncated and written",
       [](TDataCursor& c, uint8_t* r) {
         c.TruncateBlob(3, r, false, 0);
         c.WriteBlob(3, r, false, 2, "zz", 0);
       },
       "posted 'zz'"},
      // Over several blocks, then short.
      {"long, truncated and written",
       [](TDataCursor& c, uint8_t* r) {
         c.TruncateBlob(3, r, false, 0);
         c.WriteBlob(3, r, false, 5, "56789", 0);
       },
       "posted '56789'", std::string(5000, 'q')},
      {"long, truncated to 0", [](TDataCursor& c, uint8_t* r) { c.TruncateBlob(3, r, false, 0); },
       "posted ''", std::string(5000, 'q')},
      // Freed before the post: the field names the memo its append stored.
      {"written on, freed before the post",
       [](TDataCursor& c, uint8_t* r) { c.WriteBlob(3, r, false, 5, "56789", 5); },
       "posted 'abcde'",
       {},
       FreeAt::kBeforePost},
      {"rewritten, freed before the post",
       [](TDataCursor& c, uint8_t* r) { c.WriteBlob(3, r, false, 3, "xyz", 0); },
       "posted 'abcde'",
       {},
       FreeAt::kBeforePost},
      {"truncated to 0, freed before the post",
       [](TDataCursor& c, uint8_t* r) { c.TruncateBlob(3, r, false, 0); },
       "posted 'abcde'",
       {},
       FreeAt::kBeforePost},
      {"unchanged, freed before the post",
       [](TDataCursor&, uint8_t*) {},
       "posted 'abcde'",
       {},
       FreeAt::kBeforePost},
      // Freed after the post that stored the change: the next post keeps it.
      {"rewritten, posted, freed and posted again",
       [](TDataCursor& c, uint8_t* r) { c.WriteBlob(3, r, false, 3, "xyz", 0); },
       "posted 'xyzde'",
       {},
       FreeAt::kBetweenPosts},
      {"truncated to 0, posted, freed and posted again",
       [](TDataCursor& c, uint8_t* r) { c.TruncateBlob(3, r, false, 0); },
       "posted ''",
       {},
       FreeAt::kBetweenPosts},
  };
  TDataDirectory* books = RemoteBooks();
  int32_t id = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(AppendChangeAndPost(directory_.get(), ++id, c.first, c.change, c.free_at), c.expected)
        << "locally";
    EXPECT_EQ(AppendChangeAndPost(books, ++id, c.first, c.change, c.free_at), c.expected)
        << "through the server";
  }
}

}  // namespace
}  // namespace kt7
