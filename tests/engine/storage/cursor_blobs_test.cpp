// BLOBs and full-text words through a cursor's record writes: block counts
// at the block size edge, writes past the end, truncation freeing chains,
// open counts and the open limit, compressed memos, a BLOB rewritten by
// another process between the read and the open, and the word keys of
// "Sys Text" through appends, changes and deletes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

#include "engine/storage/served_directory.h"

#ifdef KT7_REMOTE_FIXTURE
// The same tests once more, the table served by a qthost process; what looks
// into this process's files, block chains or engine hooks stays local.
#define CursorBlobsTest RemoteCursorBlobsTest
#endif

namespace kt7 {
namespace {

namespace fs = std::filesystem;

constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;
constexpr int kData = 4;
constexpr uint32_t kBlockSize = 64;
constexpr int kBlockData = kBlockSize - 18;

using test::CodeOf;
using test::Field;
using test::GetBlob;
using test::SetBlob;
using test::TLockstepChild;

using Record = std::vector<uint8_t>;

class CursorBlobsTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7blobs");
    Tune(engine_, session_);
    OpenDirectory();
    served_.Serve(folder_, directory_);
  }

  TDataDirectory* Directory() const { return served_.Directory(); }
  test::ServedDirectory served_;

  // Notes: 1 ID integer, 2 Name string(40), 3 Memo memo, 4 Data binary;
  // primary index on ID; "Sys Text" over Name and Memo.
  void CreateNotes(uint8_t memo_compression = 0) {
    TDataCursor* cursor = TDataCursor::Create(Directory());
    cursor->SetTableName("Notes");
    cursor->Exclusive = true;
    std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger), Field("Name", kFieldString, 40),
        Field("Memo", kFieldBlob, 0, kSubTypeMemo), Field("Data", kFieldBlob)};
    fields[2].Compression = memo_compression;
    TIndexDescriptor primary{};
    primary.Unique = 1;
    primary.FieldNumbers[0] = kID;
    const std::vector<TIndexDescriptor> indexes = {primary};
    TIndexDescriptor text{};
    text.FieldNumbers[0] = kName;
    text.FieldNumbers[1] = kMemo;
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.TextIndex = &text;
    params.BlobBlockSize = kBlockSize;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
  }

  TDataCursor* Open(TDataDirectory* directory = nullptr) {
    TDataCursor* cursor = TDataCursor::Create(directory != nullptr ? directory : Directory());
    cursor->SetTableName("Notes");
    cursor->Open();
    return cursor;
  }

  static Record NewRecord(TDataCursor* cursor, int32_t id, std::string_view name = {}) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->PutField(kID, record.data(), false, false, &id);
    if (!name.empty()) {
      const std::string text(name);
      cursor->PutField(kName, record.data(), false, false, text.c_str());
    }
    return record;
  }

  // Positions on the record with that ID and reads it.
  static Record Find(TDataCursor* cursor, int32_t id, bool lock = false) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      bool is_null = true;
      int32_t value = 0;
      cursor->GetField(kID, record.data(), is_null, &value);
      if (value == id) {
        if (lock) {
          EXPECT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
        }
        return record;
      }
    }
    ADD_FAILURE() << "no record " << id;
    return record;
  }

  static uint32_t FirstBlock(TDataCursor* cursor, const Record& record, int field) {
    return cursor->GetBlobFirstBlock(field, record.data());
  }

  // The blocks on the BLOB file's free chain.
  static int FreeBlocks(TDataCursor* cursor) {
    cursor->Refresh();
    int count = 0;
    int32_t block = cursor->Table()->BlobFile().Image().Header().FreeBlockHead;
    while (block != 0 && count <= cursor->GetBlobBlockCount()) {
      TBlock* unit = nullptr;
      EXPECT_TRUE(cursor->Table()->GetBlobBlock(cursor, block, false, kReadForward, unit));
      const uint32_t next = unit->Block().GetNextBlock();
      cursor->Table()->ReleaseBlobBlock(unit);
      block = static_cast<int32_t>(next);
      ++count;
    }
    return count;
  }

  // The "Sys Text" keys as "field:WORD:record ID".
  static std::set<std::string> TextKeys(TDataCursor* cursor) {
    const int previous = cursor->GetActiveIndex();
    cursor->SetActiveIndex(kTextIndexSlot);
    std::set<std::string> keys;
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    std::vector<uint8_t> key(static_cast<size_t>(cursor->GetBookmarkSize()));
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == kReadOK) {
      cursor->GetBookmark(key);
      const int field = key[1] << 8 | key[2];
      const std::string word(reinterpret_cast<const char*>(key.data() + 3));
      keys.insert(std::to_string(field) + ":" + word + ":" +
                  std::to_string(cursor->GetRecordID(record.data())));
    }
    cursor->SetActiveIndex(previous);
    return keys;
  }
};

// A clone carries the BLOB contents in buffers of its own: posted, it owns
// its own chains, and a change of the original leaves it as it was.
TEST_F(CursorBlobsTest, ACloneCopiesEveryBlobIntoItsOwnChain) {
  CreateNotes();
  TDataCursor* cursor = Open();
  const std::string memo = "memo " + std::string(2 * kBlockData, 'm');
  const std::string data(kBlockData + 3, 'd');
  Record original = NewRecord(cursor, 1, "first");
  SetBlob(cursor, original, kMemo, memo);
  SetBlob(cursor, original, kData, data);
  cursor->AppendRecord(original.data());
  Record empty = NewRecord(cursor, 2, "no blobs");
  cursor->AppendRecord(empty.data());

  Find(cursor, 1);
  Record clone(static_cast<size_t>(cursor->GetRecordSize()));
  ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), kReadOK);
  EXPECT_EQ(GetBlob(cursor, clone, kMemo), memo);
  EXPECT_EQ(GetBlob(cursor, clone, kData), data);
  const int32_t id = 3;
  cursor->PutField(kID, clone.data(), false, false, &id);
  cursor->AppendRecord(clone.data());

  Record edit = Find(cursor, 1, true);
  SetBlob(cursor, edit, kMemo, "changed");
  cursor->ModifyRecord(edit.data());
  Record stored = Find(cursor, 3);
  EXPECT_EQ(GetBlob(cursor, stored, kMemo), memo);
  EXPECT_EQ(GetBlob(cursor, stored, kData), data);
  EXPECT_NE(FirstBlock(cursor, stored, kData), FirstBlock(cursor, Find(cursor, 1), kData));

  // A record without BLOBs clones with NULL ones.
  Find(cursor, 2);
  ASSERT_EQ(cursor->CloneCurrentRecord(clone.data()), kReadOK);
  for (const int field : {kMemo, kData})
    EXPECT_EQ(clone[cursor->GetFieldDesc(field).Offset], 0) << field;  // NULL
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  TDataCursor::Free(cursor);
}

TEST_F(CursorBlobsTest, BlockSizeEdgeAndWritesPastTheEnd) {
  CreateNotes();
  TDataCursor* cursor = Open();
  Record one = NewRecord(cursor, 1);
  SetBlob(cursor, one, kData, std::string(kBlockData, 'a'));
  cursor->AppendRecord(one.data());
  if (!test::kServedRemotely) {
    EXPECT_EQ(cursor->GetBlobBlockCount(), 1);
  }
  Record two = NewRecord(cursor, 2);
  SetBlob(cursor, two, kData, std::string(kBlockData + 1, 'b'));
  cursor->AppendRecord(two.data());
  if (!test::kServedRemotely) {
    EXPECT_EQ(cursor->GetBlobBlockCount(), 3);
  }

  // Ten bytes at offset 100 of an empty BLOB: 110 bytes, the first 100 zero.
  Record three = NewRecord(cursor, 3);
  EXPECT_EQ(cursor->OpenBlob(kData, three.data(), false, false, true, kBlobOpenReadWrite), 0);
  cursor->WriteBlob(kData, three.data(), false, 10, "0123456789", 100);
  EXPECT_EQ(cursor->GetBlobSize(kData, three.data(), false), 110);
  cursor->AppendRecord(three.data());

  Record stored = Find(cursor, 3);
  const std::string bytes = GetBlob(cursor, stored, kData);
  EXPECT_EQ(bytes, std::string(100, '\0') + "0123456789");
  EXPECT_EQ(GetBlob(cursor, (stored = Find(cursor, 1)), kData), std::string(kBlockData, 'a'));
  EXPECT_EQ(GetBlob(cursor, (stored = Find(cursor, 2)), kData), std::string(kBlockData + 1, 'b'));
  // Reads stop at the end.
  Record again = Find(cursor, 3);
  cursor->OpenBlob(kData, again.data(), false, false, false, kBlobOpenRead);
  char tail[20];
  EXPECT_EQ(cursor->ReadBlob(kData, again.data(), false, 20, tail, 105), 5);
  EXPECT_EQ(cursor->ReadBlob(kData, again.data(), false, 20, tail, 110), 0);
  // A read-only open ignores writes.
  cursor->WriteBlob(kData, again.data(), false, 3, "xyz", 0);
  EXPECT_EQ(cursor->GetBlobSize(kData, again.data(), false), 110);
  cursor->FreeBlob(kData, again.data(), false);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  TDataCursor::Free(cursor);
}

TEST_F(CursorBlobsTest, TruncatedToZeroAndPostedFreesTheChain) {
  if (test::kServedRemotely) GTEST_SKIP() << "looks into the files or this process's engine";
  CreateNotes();
  TDataCursor* cursor = Open();
  Record record = NewRecord(cursor, 1);
  SetBlob(cursor, record, kData, std::string(3 * kBlockData, 'x'));
  cursor->AppendRecord(record.data());
  ASSERT_EQ(cursor->GetBlobBlockCount(), 3);
  EXPECT_EQ(FreeBlocks(cursor), 0);

  Record edit = Find(cursor, 1, true);
  cursor->OpenBlob(kData, edit.data(), false, false, true, kBlobOpenReadWrite);
  cursor->TruncateBlob(kData, edit.data(), false, 0);
  bool is_null = false;
  cursor->GetField(kData, edit.data(), is_null, nullptr);
  EXPECT_TRUE(is_null);  // NULL while open
  cursor->ModifyRecord(edit.data());

  Record stored = Find(cursor, 1);
  cursor->GetField(kData, stored.data(), is_null, nullptr);
  EXPECT_TRUE(is_null);
  EXPECT_EQ(FirstBlock(cursor, stored, kData), 0u);
  EXPECT_EQ(FreeBlocks(cursor), 3);
  EXPECT_EQ(GetBlob(cursor, stored, kData), "");

  // The freed blocks serve the next BLOB before the file grows.
  Record next = NewRecord(cursor, 2);
  SetBlob(cursor, next, kData, std::string(2 * kBlockData, 'y'));
  cursor->AppendRecord(next.data());
  EXPECT_EQ(cursor->GetBlobBlockCount(), 3);
  EXPECT_EQ(FreeBlocks(cursor), 1);

  // A deleted record's chains go too.
  Record gone = Find(cursor, 2, true);
  cursor->DeleteRecord(gone.data());
  EXPECT_EQ(FreeBlocks(cursor), 3);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  // ... and nothing of the deleted record points at them any more.
  std::string log;
  cursor->SetLogCallback([&log](std::string_view line) { log.append(line).append("\n"); });
  EXPECT_TRUE(cursor->VerifyTable()) << log;
  TDataCursor::Free(cursor);
}

TEST_F(CursorBlobsTest, OpenCountsReferencesAndTheOpenLimit) {
  CreateNotes();
  TDataCursor* cursor = Open();
  Record record = NewRecord(cursor, 1);
  SetBlob(cursor, record, kData, "payload");
  cursor->AppendRecord(record.data());

  Record stored = Find(cursor, 1);
  const uint32_t first = FirstBlock(cursor, stored, kData);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(cursor->OpenBlob(kData, stored.data(), false, false, false, kBlobOpenRead), 7);
  const int32_t reference = static_cast<int32_t>(FirstBlock(cursor, stored, kData));
  EXPECT_LT(reference, 0);
  EXPECT_EQ(cursor->OpenBlob(kData, stored.data(), false, false, false, kBlobOpenRead), 7);
  EXPECT_EQ(static_cast<int32_t>(FirstBlock(cursor, stored, kData)), reference);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 1);
  cursor->FreeBlob(kData, stored.data(), false);
  EXPECT_EQ(static_cast<int32_t>(FirstBlock(cursor, stored, kData)), reference);
  cursor->FreeBlob(kData, stored.data(), false);
  EXPECT_EQ(FirstBlock(cursor, stored, kData), first);
  // The reference is gone with its buffer.
  Record stale = stored;
  std::memcpy(stale.data() + cursor->GetFieldDesc(kData).Offset + 1, &reference, 4);
  EXPECT_EQ(CodeOf([&] { cursor->OpenBlob(kData, stale.data(), false, false, false, 1); }),
            MOVARI_INVALIDBLOBOFFSET);
  EXPECT_EQ(CodeOf([&] { cursor->GetOpenBlob(reference); }), MOVARI_INVALIDBLOBHANDLE);

  std::vector<Record> copies(kMaxOpenBlobs + 1, stored);
  for (int i = 0; i < kMaxOpenBlobs; ++i) {
    cursor->OpenBlob(kData, copies[i].data(), false, false, false, kBlobOpenRead);
  }
  EXPECT_EQ(CodeOf([&] {
              cursor->OpenBlob(kData, copies.back().data(), false, false, false, kBlobOpenRead);
            }),
            MOVARI_OPENBLOBLIMIT);
  cursor->FreeAllBlobs(true);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  TDataCursor::Free(cursor);
}

// Trigger handlers read the old record's BLOBs on the before-image and may
// leave them open; they go with each modify, whether it succeeds, fails or
// its before-update trigger raises. Left behind, they would fill the open
// list (9494) after 128 edits.
TEST_F(CursorBlobsTest, AModifyWithTriggersLeavesNoOpenBlobOfTheBeforeImage) {
  if (test::kServedRemotely) GTEST_SKIP() << "looks into the files or this process's engine";
  CreateNotes();
  TDataCursor* cursor = Open();
  for (int32_t id : {1, 2}) {
    Record record = NewRecord(cursor, id);
    SetBlob(cursor, record, kData, "v0");
    cursor->AppendRecord(record.data());
  }
  std::vector<std::string> old_values;
  bool raise_before = false;
  engine_.Hooks.OnTrigger = [&](uint8_t kind, TDataSession*, uint8_t* old_record, uint8_t*, int32_t,
                                TDataCursor* c, TDataDirectory*) {
    if (kind != 2 && kind != 3) return;
    const int32_t size = c->OpenBlob(kData, old_record, false, false, false, kBlobOpenRead);
    std::string bytes(static_cast<size_t>(size), '\0');
    c->ReadBlob(kData, old_record, false, size, bytes.data(), 0);
    old_values.push_back(bytes);
    if (kind == 2 && raise_before) throw std::runtime_error("refused");
  };

  for (int i = 1; i <= kMaxOpenBlobs + 2; ++i) {
    Record edit = Find(cursor, 1, true);
    SetBlob(cursor, edit, kData, "v" + std::to_string(i));
    cursor->ModifyRecord(edit.data());
    ASSERT_EQ(cursor->GetOpenBlobCount(), 0) << "edit " << i;
  }
  ASSERT_EQ(old_values.size(), static_cast<size_t>(2 * (kMaxOpenBlobs + 2)));
  EXPECT_EQ(old_values[0], "v0");  // both triggers see the old value
  EXPECT_EQ(old_values[1], "v0");
  EXPECT_EQ(old_values.back(), "v" + std::to_string(kMaxOpenBlobs + 1));
  Record stored = Find(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, stored, kData), "v" + std::to_string(kMaxOpenBlobs + 2));

  // A failed write (9729: ID 2 is taken) and a refusing trigger.
  Record edit = Find(cursor, 1, true);
  const int32_t taken = 2;
  cursor->PutField(kID, edit.data(), false, false, &taken);
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data()); }), MOVARI_KEYVIOL);
  cursor->CancelRecord();
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  raise_before = true;
  edit = Find(cursor, 1, true);
  EXPECT_THROW(cursor->ModifyRecord(edit.data()), std::runtime_error);
  cursor->CancelRecord();
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  engine_.Hooks.OnTrigger = nullptr;
  TDataCursor::Free(cursor);
}

// The same for deletes: both delete triggers read the deleted record's BLOB.
TEST_F(CursorBlobsTest, ADeleteWithTriggersLeavesNoOpenBlobOfTheBeforeImage) {
  if (test::kServedRemotely) GTEST_SKIP() << "looks into the files or this process's engine";
  CreateNotes();
  TDataCursor* cursor = Open();
  const int32_t count = kMaxOpenBlobs + 2;
  for (int32_t id = 1; id <= count; ++id) {
    Record record = NewRecord(cursor, id);
    SetBlob(cursor, record, kData, "v" + std::to_string(id));
    cursor->AppendRecord(record.data());
  }
  std::vector<std::string> old_values;
  bool raise_before = false;
  engine_.Hooks.OnTrigger = [&](uint8_t kind, TDataSession*, uint8_t* old_record, uint8_t*, int32_t,
                                TDataCursor* c, TDataDirectory*) {
    if (kind != 4 && kind != 5) return;
    const int32_t size = c->OpenBlob(kData, old_record, false, false, false, kBlobOpenRead);
    std::string bytes(static_cast<size_t>(size), '\0');
    c->ReadBlob(kData, old_record, false, size, bytes.data(), 0);
    old_values.push_back(bytes);
    if (kind == 4 && raise_before) throw std::runtime_error("refused");
  };
  for (int32_t id = 1; id < count; ++id) {
    Record doomed = Find(cursor, id);
    cursor->DeleteRecord(doomed.data());
    ASSERT_EQ(cursor->GetOpenBlobCount(), 0) << "delete " << id;
  }
  ASSERT_EQ(old_values.size(), static_cast<size_t>(2 * (count - 1)));
  EXPECT_EQ(old_values[0], "v1");
  EXPECT_EQ(old_values[1], "v1");
  EXPECT_EQ(old_values.back(), "v" + std::to_string(count - 1));
  raise_before = true;
  Record last = Find(cursor, count);
  EXPECT_THROW(cursor->DeleteRecord(last.data()), std::runtime_error);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  EXPECT_EQ(GetBlob(cursor, last, kData), "v" + std::to_string(count));
  engine_.Hooks.OnTrigger = nullptr;
  TDataCursor::Free(cursor);
}

TEST_F(CursorBlobsTest, CompressedMemoRoundTrips) {
  if (test::kServedRemotely) GTEST_SKIP() << "looks into the files or this process's engine";
  CreateNotes(6);
  TDataCursor* cursor = Open();
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i % 10) + " of the memo\r\n";
  Record record = NewRecord(cursor, 1);
  SetBlob(cursor, record, kMemo, text);
  cursor->AppendRecord(record.data());

  Record stored = Find(cursor, 1);
  const uint32_t first = FirstBlock(cursor, stored, kMemo);
  TBlock* unit = nullptr;
  ASSERT_TRUE(cursor->Table()->GetBlobBlock(cursor, static_cast<int32_t>(first), false,
                                            kReadForward, unit));
  const uint32_t stored_length = unit->Block().GetBlobLength();
  cursor->Table()->ReleaseBlobBlock(unit);
  EXPECT_LT(stored_length, text.size() / 4);
  EXPECT_EQ(cursor->GetBlobBlockCount(),
            static_cast<int32_t>((stored_length + kBlockData - 1) / kBlockData));
  EXPECT_EQ(GetBlob(cursor, stored, kMemo), text);
  TDataCursor::Free(cursor);

  // And from another directory, through the file.
  TDataDirectory other(&session_, path_, "other", &registry_);
  TDataCursor* reader = Open(&other);
  Record again = Find(reader, 1);
  EXPECT_EQ(GetBlob(reader, again, kMemo), text);
  TDataCursor::Free(reader);
}

// The text of a memo changes from red green to green blue: only the red key
// goes and only the blue key comes; stop words never become keys.
TEST_F(CursorBlobsTest, WordKeysFollowAppendsChangesAndDeletes) {
  // The word keys are read through the full-text slot, which no request names.
  if (test::kServedRemotely) GTEST_SKIP() << "reads the full-text index by its slot";
  CreateNotes();
  TDataCursor* cursor = Open();
  Record record = NewRecord(cursor, 1, "The quick fox");
  SetBlob(cursor, record, kMemo, "red green");
  cursor->AppendRecord(record.data());
  const uint32_t id = cursor->GetRecordID(cursor->GetCurrentRecordData());
  const std::string n = ":" + std::to_string(id);
  EXPECT_EQ(TextKeys(cursor),
            (std::set<std::string>{"2:QUICK" + n, "2:FOX" + n, "3:RED" + n, "3:GREEN" + n}));

  Record edit = Find(cursor, 1, true);
  SetBlob(cursor, edit, kMemo, "green blue");
  cursor->ModifyRecord(edit.data());
  EXPECT_EQ(TextKeys(cursor),
            (std::set<std::string>{"2:QUICK" + n, "2:FOX" + n, "3:GREEN" + n, "3:BLUE" + n}));
  Record stored = Find(cursor, 1);
  EXPECT_TRUE(cursor->CheckRecordWords(stored.data()));
  EXPECT_EQ(GetBlob(cursor, stored, kMemo), "green blue");

  // A change of the name alone leaves the memo's keys.
  Record rename = Find(cursor, 1, true);
  const std::string name = "slow fox";
  cursor->PutField(kName, rename.data(), false, false, name.c_str());
  cursor->ModifyRecord(rename.data());
  EXPECT_EQ(TextKeys(cursor),
            (std::set<std::string>{"2:SLOW" + n, "2:FOX" + n, "3:GREEN" + n, "3:BLUE" + n}));

  Record gone = Find(cursor, 1, true);
  cursor->DeleteRecord(gone.data());
  EXPECT_TRUE(TextKeys(cursor).empty());

  EXPECT_EQ(cursor->TextOccurs("Memo", "abc abd abc", "ab*"), 3);
  EXPECT_TRUE(cursor->TextSearch("Memo", "red green", "RED the"));
  EXPECT_FALSE(cursor->TextSearch("Memo", "red green", "blue"));
  TDataCursor::Free(cursor);
}

// Another process rewrites the BLOB after this one read the record: the open
// reads the new BLOB through the stored record; once the record is deleted,
// 8708.
TEST_F(CursorBlobsTest, BlobRewrittenByAnotherProcessIsRefetched) {
  if (test::kServedRemotely) GTEST_SKIP() << "looks into the files or this process's engine";
  CreateNotes();
  {
    TDataCursor* cursor = Open();
    Record record = NewRecord(cursor, 1);
    SetBlob(cursor, record, kMemo, std::string(2 * kBlockData, 'o'));
    cursor->AppendRecord(record.data());
    TDataCursor::Free(cursor);
  }
  directory_.reset();  // nothing of this process is open when it forks
  TLockstepChild child([&](TLockstepChild& steps) {
    TDataEngine engine;
    TDataSession session(&engine);
    Tune(engine, session);
    TFileRegistry registry;
    TDataDirectory directory(&session, path_, "child", &registry);
    TDataCursor* cursor = Open(&directory);
    bool ok = false;
    if (steps.AwaitGo()) {
      Record edit = Find(cursor, 1, true);
      SetBlob(cursor, edit, kMemo, "rewritten by the child");
      cursor->ModifyRecord(edit.data());
      if (steps.Done() && steps.AwaitGo()) {
        Record gone = Find(cursor, 1, true);
        cursor->DeleteRecord(gone.data());
        ok = steps.Done();
      }
    }
    TDataCursor::Free(cursor);
    return ok;
  });
  directory_ = std::make_unique<TDataDirectory>(&session_, path_, "db", &registry_);
  TDataCursor* cursor = Open();
  Record read_before = Find(cursor, 1);
  Record second = read_before;

  ASSERT_TRUE(child.Step());
  EXPECT_EQ(GetBlob(cursor, read_before, kMemo), "rewritten by the child");

  ASSERT_TRUE(child.Step());
  EXPECT_EQ(
      CodeOf([&] { cursor->OpenBlob(kMemo, second.data(), false, false, false, kBlobOpenRead); }),
      MOVARI_KEYORRECDELETED);
  EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
  child.Finish();
  TDataCursor::Free(cursor);
}

// Two optimistic editors of one record, the other in another process: a
// memo it changed survives this cursor's post of another field, and a memo
// both changed refuses the later post.
TEST_F(CursorBlobsTest, OptimisticPostKeepsAnotherWritersMemoAndRefusesAConflictingOne) {
  if (test::kServedRemotely) GTEST_SKIP() << "looks into the files or this process's engine";
  CreateNotes();
  {
    TDataCursor* cursor = Open();
    Record record = NewRecord(cursor, 1, "start");
    SetBlob(cursor, record, kMemo, std::string(3 * kBlockData, 'o'));
    cursor->AppendRecord(record.data());
    TDataCursor::Free(cursor);
  }
  directory_.reset();  // nothing of this process is open when it forks
  const std::string first_text = "the other writer's memo " + std::string(2 * kBlockData, 'a');
  TLockstepChild child([&](TLockstepChild& steps) {
    OptimisticEngine engine(path_, "child");
    TDataCursor* cursor = Open(&engine.directory);
    bool ok = true;
    for (const std::string& text : {first_text, std::string("second change")}) {
      if (!steps.AwaitGo()) return false;
      Record edit = Find(cursor, 1, true);
      SetBlob(cursor, edit, kMemo, text);
      cursor->ModifyRecord(edit.data());
      ok = steps.Done() && ok;
    }
    TDataCursor::Free(cursor);
    return ok;
  });
  session_.SetLockProtocol(lpOptimistic);
  session_.SetStrictChangeDetection(true);
  directory_ = std::make_unique<TDataDirectory>(&session_, path_, "db", &registry_);
  TDataCursor* cursor = Open();

  Record edit = Find(cursor, 1, true);
  ASSERT_TRUE(child.Step());
  cursor->PutField(kName, edit.data(), false, false, "changed here");
  cursor->ModifyRecord(edit.data());
  Record stored = Find(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, stored, kMemo), first_text);
  char name[41] = {};
  bool is_null = true;
  cursor->GetField(kName, stored.data(), is_null, name);
  EXPECT_STREQ(name, "changed here");

  edit = Find(cursor, 1, true);
  SetBlob(cursor, edit, kMemo, "this cursor's memo");
  ASSERT_TRUE(child.Step());
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data()); }), MOVARI_KEYORRECDELETED);
  cursor->CancelRecord();
  cursor->FreeAllBlobs(true);
  stored = Find(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, stored, kMemo), "second change");
  child.Finish();

  // Read again, the edit goes through; the replaced chains are all free.
  edit = Find(cursor, 1, true);
  SetBlob(cursor, edit, kMemo, "this cursor's memo");
  cursor->ModifyRecord(edit.data());
  stored = Find(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, stored, kMemo), "this cursor's memo");
  EXPECT_EQ(FreeBlocks(cursor) + 1, cursor->GetBlobBlockCount());
  EXPECT_TRUE(cursor->VerifyTable());
  TDataCursor::Free(cursor);
}

// A modify that fails while it writes its second BLOB (the file may not
// grow) keeps the record's old values: the chain of the first, already
// replaced, is not freed by a later write.
TEST_F(CursorBlobsTest, AModifyFailingAmidItsBlobsKeepsTheOldValues) {
  if (test::kServedRemotely) GTEST_SKIP() << "looks into the files or this process's engine";
  CreateNotes();
  TDataCursor* cursor = Open();
  std::string memo;
  while (memo.size() < 2 * kBlockData + 10) memo += "alpha ";
  const std::string data(40, 'd');
  Record record = NewRecord(cursor, 1);
  SetBlob(cursor, record, kMemo, memo);
  SetBlob(cursor, record, kData, data);
  cursor->AppendRecord(record.data());
  ASSERT_EQ(cursor->GetBlobBlockCount(), 4);

  // Room for three more blocks beyond the memo's new three: not for the data's.
  const int64_t max_file_size = engine_.MaxFileSize;
  engine_.MaxFileSize = 512 + 8 * int64_t{kBlockSize};
  Record edit = Find(cursor, 1, true);
  SetBlob(cursor, edit, kMemo, memo + "alpha ");
  SetBlob(cursor, edit, kData, std::string(3 * kBlockData, 'e'));
  EXPECT_EQ(CodeOf([&] { cursor->ModifyRecord(edit.data()); }), MOVARI_TABLEFULL);
  cursor->CancelRecord();
  cursor->FreeAllBlobs(true);
  engine_.MaxFileSize = max_file_size;

  cursor->AppendRecord(NewRecord(cursor, 2).data());  // a write that flushes
  Record stored = Find(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, stored, kMemo), memo);
  EXPECT_EQ(GetBlob(cursor, stored, kData), data);
  EXPECT_TRUE(cursor->VerifyTable());
  TDataCursor::Free(cursor);
}

// Inside a transaction a replaced chain is freed at commit; a rollback
// leaves the old value and gives back the blocks the new one took.
TEST_F(CursorBlobsTest, ATransactionFreesReplacedChainsAtCommitAndForgetsThemAtRollback) {
  CreateNotes();
  TDataCursor* cursor = Open();
  Record record = NewRecord(cursor, 1);
  SetBlob(cursor, record, kData, std::string(2 * kBlockData, 'o'));
  cursor->AppendRecord(record.data());
  const auto change = [&](char fill) {
    Record edit = Find(cursor, 1, true);
    SetBlob(cursor, edit, kData, std::string(3 * kBlockData, fill));
    cursor->ModifyRecord(edit.data());
  };

  Directory()->StartTransaction(false);
  change('r');
  Directory()->RollbackTransaction(false);
  Record stored = Find(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, stored, kData), std::string(2 * kBlockData, 'o'));
  if (!test::kServedRemotely) {
    EXPECT_EQ(cursor->GetBlobBlockCount(), 2);
    EXPECT_EQ(FreeBlocks(cursor), 0);
  }

  Directory()->StartTransaction(false);
  change('c');
  change('C');  // the chain of the first change goes too
  Directory()->CommitTransaction(false, true, false);
  stored = Find(cursor, 1);
  EXPECT_EQ(GetBlob(cursor, stored, kData), std::string(3 * kBlockData, 'C'));
  if (test::kServedRemotely) return TDataCursor::Free(cursor);
  EXPECT_EQ(cursor->GetBlobBlockCount(), 8);
  EXPECT_EQ(FreeBlocks(cursor), 5);
  EXPECT_TRUE(cursor->VerifyTable());
  TDataCursor::Free(cursor);
}

}  // namespace
}  // namespace kt7
