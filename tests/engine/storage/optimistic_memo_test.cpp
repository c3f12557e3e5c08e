// Two optimistic editors of one record in two processes, each setting the
// memo alone: every interleaving of their edit, memo and post steps. Edits
// that overlap (each began before the other's post) let the first post in
// and refuse the second with 8708; an acknowledged memo is never lost.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"

namespace kt7 {
namespace {

namespace fs = std::filesystem;

using test::CodeOf;
using test::Field;
using test::GetBlob;
using test::SetBlob;
using test::TLockstepChild;

using Record = std::vector<uint8_t>;

constexpr int kID = 1;
constexpr int kMemo = 2;

// One process's steps, in its own order.
enum Step : uint8_t { kEdit, kSetMemo, kPost };

// Each step as (process, step); a process's own steps keep their order.
using Order = std::array<std::pair<int, Step>, 6>;

std::vector<Order> AllOrders() {
  std::vector<Order> orders;
  for (int mask = 0; mask < 64; ++mask) {
    if (__builtin_popcount(static_cast<unsigned>(mask)) != 3) continue;
    Order order{};
    std::array<int, 2> next{};
    for (int i = 0; i < 6; ++i) {
      const int process = (mask >> i) & 1;
      order[static_cast<size_t>(i)] = {process, static_cast<Step>(next[process]++)};
    }
    orders.push_back(order);
  }
  return orders;
}

std::string Describe(const Order& order) {
  static constexpr const char* kNames[] = {"edit", "memo", "post"};
  std::string text;
  for (const auto& [process, step] : order) {
    text += std::string(kNames[step]) + std::to_string(process + 1) + " ";
  }
  return text;
}

size_t PositionOf(const Order& order, int process, Step step) {
  for (size_t i = 0; i < order.size(); ++i) {
    if (order[i] == std::pair<int, Step>{process, step}) return i;
  }
  return order.size();
}

class OptimisticMemoTest : public test::StorageFolderTest,
                           public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    MakeFolder("kt7memo");
    Tune(engine_, session_);
    OpenDirectory();
  }

  TDataCursor* Open(TDataDirectory* directory) {
    TDataCursor* cursor = TDataCursor::Create(directory);
    cursor->SetTableName("Notes");
    cursor->Open();
    return cursor;
  }

  // Notes: 1 ID integer, 2 Memo memo; one record with a memo.
  void CreateNotes() {
    TDataCursor* cursor = TDataCursor::Create(directory_.get());
    cursor->SetTableName("Notes");
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {Field("ID", kFieldInteger),
                                                  Field("Memo", kFieldBlob, 0, kSubTypeMemo)};
    TCreateTableParams params;
    params.Fields = fields;
    params.BlobBlockSize = 64;
    cursor->CreateTable(params);
    TDataCursor::Free(cursor);
    cursor = Open(directory_.get());
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    const int32_t id = 1;
    cursor->PutField(kID, record.data(), false, false, &id);
    SetBlob(cursor, record, kMemo, "the memo as it began " + std::string(100, 'o'));
    cursor->AppendRecord(record.data());
    TDataCursor::Free(cursor);
  }

  static Record ReadFirst(TDataCursor* cursor, bool lock) {
    Record record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    EXPECT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
    if (lock) {
      EXPECT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
    }
    return record;
  }

  // One process's step; the code a post gave (0 when it was accepted).
  static uint16_t Run(TDataCursor* cursor, Record& edit, Step step, const std::string& memo) {
    switch (step) {
      case kEdit:
        edit = ReadFirst(cursor, true);
        return 0;
      case kSetMemo:
        SetBlob(cursor, edit, kMemo, memo);
        return 0;
      case kPost: {
        const uint16_t code = CodeOf([&] { cursor->ModifyRecord(edit.data()); });
        if (code != 0) {
          cursor->CancelRecord();
          cursor->FreeAllBlobs(true);
        }
        return code;
      }
    }
    return 0;
  }
};

TEST_P(OptimisticMemoTest, OverlappingMemoEditsRefuseTheLaterPostInEveryOrder) {
  const bool strict = GetParam();
  for (const Order& order : AllOrders()) {
    SCOPED_TRACE(Describe(order) + (strict ? "(strict)" : "(not strict)"));
    directory_.reset();
    fs::remove_all(folder_);
    fs::create_directory(folder_);
    OpenDirectory();
    CreateNotes();
    directory_.reset();  // nothing of this process is open when it forks

    const std::array<std::string, 2> memos = {"process 1's memo " + std::string(90, 'a'),
                                              "process 2's memo " + std::string(150, 'b')};
    // Overlapping edits: the first post goes in, the other is refused. Of
    // edits one after the other both go in; without strict change detection
    // the later editor's cursor may still show the record as it was before
    // the other's post, and a refusal is then right too.
    const bool overlap = PositionOf(order, 1, kEdit) < PositionOf(order, 0, kPost) &&
                         PositionOf(order, 0, kEdit) < PositionOf(order, 1, kPost);
    const int first = PositionOf(order, 0, kPost) < PositionOf(order, 1, kPost) ? 0 : 1;
    const fs::path child_code = folder_ / "child.code";

    TLockstepChild child([&](TLockstepChild& steps) {
      OptimisticEngine engine(path_, "child");
      engine.session.SetStrictChangeDetection(strict);
      TDataCursor* cursor = Open(&engine.directory);
      Record edit;
      for (const Step step : {kEdit, kSetMemo, kPost}) {
        if (!steps.AwaitGo()) return false;
        const uint16_t code = Run(cursor, edit, step, memos[1]);
        if (step == kPost) std::ofstream(child_code) << code;
        if (!steps.Done()) return false;
      }
      TDataCursor::Free(cursor);
      return true;
    });
    session_.SetLockProtocol(lpOptimistic);
    session_.SetStrictChangeDetection(strict);
    OpenDirectory();
    TDataCursor* cursor = Open(directory_.get());
    Record edit;
    std::array<uint16_t, 2> codes{};
    for (const auto& [process, step] : order) {
      if (process == 1) {
        ASSERT_TRUE(child.Step());
      } else {
        codes[0] = Run(cursor, edit, step, memos[0]);
      }
    }
    child.Finish();
    std::ifstream(child_code) >> codes[1];

    const size_t later = static_cast<size_t>(1 - first);
    EXPECT_EQ(codes[static_cast<size_t>(first)], 0);
    if (overlap || strict) {
      EXPECT_EQ(codes[later], overlap ? MOVARI_KEYORRECDELETED : 0);
    } else {
      EXPECT_TRUE(codes[later] == 0 || codes[later] == MOVARI_KEYORRECDELETED) << codes[later];
    }
    // No acknowledged memo is lost: the last post that went in stands.
    const std::string& survivor = memos[codes[later] == 0 ? later : static_cast<size_t>(first)];
    Record stored = ReadFirst(cursor, false);
    EXPECT_EQ(GetBlob(cursor, stored, kMemo), survivor);
    EXPECT_TRUE(cursor->VerifyTable());
    TDataCursor::Free(cursor);
    session_.SetLockProtocol(lpPessimistic);
  }
}

INSTANTIATE_TEST_SUITE_P(StrictChangeDetection, OptimisticMemoTest, ::testing::Bool());

}  // namespace
}  // namespace kt7
