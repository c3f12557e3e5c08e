// The images insert, update and delete triggers are handed, over generated
// runs of appends (some refused as duplicates), modifies, deletes and edits
// begun but never written, with the trigger hook installed and removed and
// the cursor's trigger switch flipped at random. Insert triggers always see
// a cleared old image, whatever an earlier step or trigger left in it;
// update and delete triggers the record as it was; and after an append an
// optimistic write without a fresh locking read is refused, even when the
// append's triggers wrote into the old image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/core/data_engine.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/data_directory.h"
#include "engine/storage/storage_test_support.h"
#include "engine/support/engine_error.h"
#include "test_seed.h"

namespace kt7 {
namespace {

using test::CodeOf;
using test::Field;
using test::Index;

using Record = std::vector<uint8_t>;

constexpr uint32_t kDefaultSeed = 15'021'214;

uint32_t Seed() {
  return testsupport::SeedFromEnvironment("KT7_TRIGGER_IMAGE_SEED", kDefaultSeed);
}

// One trigger call as the hook saw it.
struct Call {
  int kind;
  int32_t number;    // the record number passed
  bool old_cleared;  // every byte of the old image zero
  int32_t old_id;    // the old image's ID, -999 when NULL
  std::string old_name;
  bool operator==(const Call&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Call& c) {
  return out << "{kind " << c.kind << ", number " << c.number << ", cleared " << c.old_cleared
             << ", id " << c.old_id << ", name '" << c.old_name << "'}";
}

struct Row {
  std::string name;
  int32_t value;
};

class AppendTriggerImagesTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7trigimg");
    Tune(engine_, session_);
    OpenDirectory();
    TDataCursor* maker = TDataCursor::Create(directory_.get());
    maker->SetTableName("Item");
    maker->Exclusive = true;
    // 1 ID (primary), 2 Name string(12) (not unique), 3 Value (unique).
    const std::vector<TFieldDescriptor> fields = {
        Field("ID", kFieldInteger), Field("Name", kFieldString, 12), Field("Value", kFieldInteger)};
    const std::vector<TIndexDescriptor> indexes = {
        Index("", {1}, true), Index("ByName", {2}, false), Index("ByValue", {3}, true)};
    TCreateTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    params.IndexPageSize = 4096;
    maker->CreateTable(params);
    TDataCursor::Free(maker);
    cursor_ = TDataCursor::Create(directory_.get());
    cursor_->SetTableName("Item");
    cursor_->Open();
  }

  Record NewRecord(int32_t id, const std::string& name, int32_t value) {
    Record r(static_cast<size_t>(cursor_->GetRecordSize()));
    cursor_->InitNewRecord(r.data());
    cursor_->PutField(1, r.data(), false, false, &id);
    cursor_->PutField(2, r.data(), false, false, name.c_str());
    cursor_->PutField(3, r.data(), false, false, &value);
    return r;
  }

  int32_t IntField(const uint8_t* record, int field) {
    bool is_null = true;
    int32_t value = 0;
    cursor_->GetField(field, record, is_null, &value);
    return is_null ? -999 : value;
  }
  std::string TextField(const uint8_t* record, int field) {
    bool is_null = true;
    char text[64] = {};
    cursor_->GetField(field, record, is_null, text);
    return is_null ? "<null>" : text;
  }

  // Stands on the record with the ID (primary index active) and reads it.
  Record GoTo(int32_t id) {
    Record record(static_cast<size_t>(cursor_->GetRecordSize()));
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) {
      if (IntField(record.data(), 1) == id) return record;
    }
    ADD_FAILURE() << "no record " << id;
    return record;
  }

  std::map<int32_t, Row> Contents() {
    std::map<int32_t, Row> rows;
    Record record(static_cast<size_t>(cursor_->GetRecordSize()));
    cursor_->SetToBegin();
    while (cursor_->GetNextRecord(record.data()) == 0) {
      rows[IntField(record.data(), 1)] =
          Row{TextField(record.data(), 2), IntField(record.data(), 3)};
    }
    return rows;
  }

  TDataCursor* cursor_ = nullptr;
};

bool operator==(const Row& a, const Row& b) {
  return a.name == b.name && a.value == b.value;
}

TEST_F(AppendTriggerImagesTest, InsertTriggersSeeAClearedOldImageWhateverCameBefore) {
  const uint32_t seed = Seed();
  SCOPED_TRACE(testsupport::SeedTrace("KT7_TRIGGER_IMAGE_SEED", seed));
  std::mt19937 rng(seed);
  session_.SetLockProtocol(lpOptimistic);
  const size_t size = static_cast<size_t>(cursor_->GetRecordSize());

  std::vector<Call> calls;
  // A trigger that keeps the old-image buffer as scratch: the after-insert
  // trigger leaves a copy of the new record in it.
  auto hook = [&](uint8_t kind, TDataSession*, uint8_t* old_record, uint8_t* new_record,
                  int32_t number, TDataCursor* c, TDataDirectory*) {
    const bool cleared =
        std::all_of(old_record, old_record + size, [](uint8_t b) { return b == 0; });
    calls.push_back(Call{kind, number, cleared, cleared ? -999 : IntField(old_record, 1),
                         cleared ? "" : TextField(old_record, 2)});
    EXPECT_EQ(c, cursor_);
    if (kind == 1) std::copy(new_record, new_record + size, old_record);
  };

  std::map<int32_t, Row> model;
  int32_t next_id = 1;
  int32_t next_value = 1000;
  bool hooked = false;
  auto name_of = [&] { return std::string(1 + rng() % 11, static_cast<char>('a' + rng() % 26)); };
  auto any_id = [&] {
    auto at = model.begin();
    std::advance(at, static_cast<long>(rng() % model.size()));
    return at->first;
  };

  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    if (rng() % 8 == 0) {
      hooked = !hooked;
      if (hooked) {
        engine_.Hooks.OnTrigger = hook;
      } else {
        engine_.Hooks.OnTrigger = nullptr;
      }
    }
    if (rng() % 10 == 0) cursor_->NoTriggers = !cursor_->NoTriggers;
    const bool fire = hooked && !cursor_->NoTriggers;
    calls.clear();
    std::vector<Call> want;
    const int op = model.empty() ? 0 : static_cast<int>(rng() % 6);
    if (op <= 2) {
      // An append; after an edit begun and left (op 1), or of a taken ID
      // or value (op 2, refused).
      if (op == 1) {
        Record held = GoTo(any_id());
        ASSERT_EQ(cursor_->GetCurrentRecord(held.data(), true), 0);
      }
      const bool duplicate = op == 2;
      const int32_t id = duplicate && rng() % 2 == 0 ? any_id() : next_id;
      const int32_t value = duplicate && id == next_id ? model.begin()->second.value : next_value;
      const std::string name = name_of();
      Record r = NewRecord(id, name, value);
      if (duplicate) {
        EXPECT_EQ(CodeOf([&] { cursor_->AppendRecord(r.data()); }), MOVARI_KEYVIOL);
        if (fire) want.push_back(Call{0, -1, true, -999, ""});
      } else {
        cursor_->AppendRecord(r.data());
        model[id] = Row{name, value};
        ++next_id;
        ++next_value;
        const int32_t number = cursor_->GetPhysicalRecordNumber();
        if (fire) {
          want.push_back(Call{0, -1, true, -999, ""});
          want.push_back(Call{1, number, true, -999, ""});
        }
        // No locking read since the append: the write is refused (the
        // before-update trigger still runs, on the cleared image).
        if (rng() % 3 == 0) {
          Record changed = r;
          cursor_->PutField(2, changed.data(), false, false, "zz");
          EXPECT_EQ(CodeOf([&] { cursor_->ModifyRecord(changed.data()); }), MOVARI_KEYORRECDELETED);
          if (fire) want.push_back(Call{2, number, true, -999, ""});
        }
      }
    } else if (op <= 4) {
      const int32_t id = any_id();
      Record r = GoTo(id);
      ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
      const int32_t number = cursor_->GetPhysicalRecordNumber();
      const Row was = model[id];
      const std::string name = name_of();
      cursor_->PutField(2, r.data(), false, false, name.c_str());
      cursor_->ModifyRecord(r.data());
      model[id].name = name;
      if (fire) {
        want.push_back(Call{2, number, false, id, was.name});
        want.push_back(Call{3, number, false, id, was.name});
      }
    } else {
      const int32_t id = any_id();
      Record r = GoTo(id);
      ASSERT_EQ(cursor_->GetCurrentRecord(r.data(), true), 0);
      const int32_t number = cursor_->GetPhysicalRecordNumber();
      const Row was = model[id];
      cursor_->DeleteRecord(r.data());
      model.erase(id);
      if (fire) {
        want.push_back(Call{4, number, false, id, was.name});
        want.push_back(Call{5, number, false, id, was.name});
      }
    }
    ASSERT_EQ(calls, want) << "op " << op;
  }
  EXPECT_EQ(Contents(), model);
  test::ExpectIndexesSound(cursor_, static_cast<int32_t>(model.size()));
}

}  // namespace
}  // namespace kt7
