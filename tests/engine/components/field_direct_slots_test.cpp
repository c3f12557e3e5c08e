// A table's plain fields read and write their values straight in the record
// buffer while browsing, editing and inserting; a field with a handler, a
// read-only flag or a stored form that needs the engine takes the general
// way. Both ways must show the same values, store the same records, refuse
// the same writes and tell handlers and controls the same things.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "platform/core/currency.h"
#include "platform/data/data_link_test_support.h"
#include "platform/data/data_source.h"
#include "platform/data/fields.h"
#include "test_seed.h"

namespace kt7 {
namespace {

// A table whose fields always take the general way: binding again after the
// open clears the slots the open gave them.
class TGeneralTable : public TMOVARITable {
 public:
  using TMOVARITable::TMOVARITable;

 protected:
  void InternalOpen() override {
    TMOVARITable::InternalOpen();
    BindFields(true);
  }
};

using ChangeLog = test::FieldChangeLink;

struct TColumn {
  const char* name;
  TFieldType type;
  int size;
  TFieldCharCase char_case;
};
constexpr TFieldCharCase kAsIs = TFieldCharCase::fcNoChange;
constexpr TColumn kColumns[] = {
    {"ID", ftInteger, 0, kAsIs},      {"Small", ftSmallint, 0, kAsIs},
    {"Count", ftWord, 0, kAsIs},      {"Big", ftLargeint, 0, kAsIs},
    {"Code", ftString, 1, kAsIs},     {"Name", ftString, 20, kAsIs},
    {"Fixed", ftFixedChar, 8, kAsIs}, {"Upper", ftString, 10, TFieldCharCase::fcUpperCase},
    {"Amount", ftCurrency, 0, kAsIs}, {"Rate", ftFloat, 0, kAsIs},
    {"Day", ftDate, 0, kAsIs},        {"Clock", ftTime, 0, kAsIs},
    {"Stamp", ftDateTime, 0, kAsIs},  {"Flag", ftBoolean, 0, kAsIs},
};
constexpr int kColumnCount = static_cast<int>(std::size(kColumns));

class FieldDirectSlotsTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    GetEngineComponent();
    MakeFolder("kt7directslots");
    form_ = std::make_unique<TComponent>();
    auto* database = new TMOVARIDatabase(form_.get());
    database->SetDatabaseName("Slots");
    database->SetDirectory(folder_.string());
  }
  void TearDown() override {
    form_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }
  template <typename Table>
  Table* NewTable(const std::string& name) {
    auto* table = new Table(form_.get());
    table->SetDatabaseName("Slots");
    table->SetTableName(name);
    return table;
  }
  void CreateTable(const std::string& name) {
    TMOVARITable* t = NewTable<TMOVARITable>(name);
    for (const TColumn& c : kColumns)
      t->FieldDefs().Add(c.name, c.type, c.size, false, {}, {}, {}, {}, c.char_case);
    t->IndexDefs().Add("ByKey", "Name;Day;Small", {});
    t->CreateTable();
    delete t;
  }
  std::unique_ptr<TComponent> form_;
};

// One table with a control on it and handlers that record what they see.
struct TSide {
  TMOVARITable* table;
  TDataSource source;
  ChangeLog link;
  std::vector<std::string> handled;

  explicit TSide(TMOVARITable* t) : table(t) {
    source.SetDataSet(table);
    // Rows of a grid: the current record is not always the first buffer.
    link.SetBufferCount(6);
    link.SetDataSource(&source);
    table->Open();
  }
  TField* Field(int i) const { return table->Fields()[i]; }
  void SetHandlers(int i, bool validate, bool change, bool read_only) {
    TField* f = Field(i);
    f->ReadOnly = read_only;
    f->OnValidate = nullptr;
    f->OnChange = nullptr;
    if (validate) {
      f->OnValidate = [this](TField* s) {
        handled.push_back("validate " + s->FieldName() + (s->IsNull() ? " null" : " set"));
      };
    }
    if (change) {
      f->OnChange = [this](TField* s) {
        // The value as stored, read back while the change is told.
        handled.push_back("change " + s->FieldName() + " " + s->AsString());
      };
    }
  }
};

// The native bytes of every field of the current record, nulls marked.
std::string RecordImage(TDataSet& ds) {
  std::string image;
  for (TField* f : ds.Fields().List()) {
    std::vector<char> buf(static_cast<size_t>(f->DataSize()) + 1, '\0');
    const bool present = f->GetData(buf.data());
    image += f->FieldName() + (present ? "=" : "~");
    if (present) image.append(buf.data(), static_cast<size_t>(f->DataSize()));
    image += f->IsNull() ? "!" : ";";
  }
  return image;
}

std::string DrawText(std::mt19937& rng, int size) {
  // Lengths about the field's size, spaces anywhere, bytes above 127.
  const int lengths[] = {0, 1, 2, size - 1, size, size + 1, size + 9};
  const int length = std::max(0, lengths[rng() % std::size(lengths)]);
  std::string s;
  for (int i = 0; i < length; ++i) {
    switch (rng() % 5) {
      case 0:
        s += ' ';
        break;
      case 1:
        s += static_cast<char>(128 + rng() % 128);
        break;
      default:
        s += static_cast<char>((rng() % 2 == 0 ? 'a' : 'A') + rng() % 26);
        break;
    }
  }
  return s;
}

// Writes one drawn value (or null) by a typed call; the text of the refusal
// when the call refused it.
std::string WriteDrawn(TField* f, uint32_t draw) {
  std::mt19937 rng(draw);
  try {
    if (rng() % 7 == 0) {
      f->Clear();
      return {};
    }
    switch (f->DataType()) {
      case ftString:
      case ftFixedChar:
        f->SetAsString(DrawText(rng, f->Size()));
        break;
      case ftInteger:
      case ftLargeint: {
        const int32_t edges[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
        f->SetAsInteger(rng() % 3 == 0 ? edges[rng() % 5] : static_cast<int32_t>(rng()));
        break;
      }
      case ftSmallint:
      case ftWord:
        // Outside the range now and then: both ways must refuse it.
        f->SetAsInteger(static_cast<int32_t>(rng() % 140000) - 70000);
        break;
      case ftDate:
      case ftTime:
      case ftDateTime: {
        // From year 1 to year 9999, with a time of day.
        const double day = -693593.0 + static_cast<double>(rng() % 3652059);
        const double time = (rng() % 86400) / 86400.0;
        f->SetAsDateTime(f->DataType() == ftTime   ? time
                         : f->DataType() == ftDate ? day
                                                   : day + time);
        break;
      }
      case ftCurrency:
        f->SetAsCurrency(Currency::FromRaw(static_cast<int64_t>(rng()) * 997 -
                                           (int64_t{1} << 40) * static_cast<int64_t>(rng() % 3)));
        break;
      case ftFloat:
        f->SetAsFloat((static_cast<double>(rng()) - 2147483648.0) / 1024.0);
        break;
      case ftBoolean:
        f->SetAsBoolean(rng() % 2 == 0);
        break;
      default:
        ADD_FAILURE() << "no draw for " << f->FieldName();
    }
  } catch (const EDatabaseError& e) {
    return "refused: " + e.Message();
  }
  return {};
}

std::string Shown(const Variant& v) {
  return v.IsNull() ? "(null)" : v.AsString();
}

// Every record of a table as its fields read it, in physical order.
std::vector<std::string> AllImages(TMOVARITable& t) {
  std::vector<std::string> images;
  for (t.First(); !t.Eof(); t.Next()) images.push_back(RecordImage(t));
  return images;
}

TEST_F(FieldDirectSlotsTest, DirectAndGeneralWaysShowStoreAndTellTheSame) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_DIRECT_SLOTS_SEED", 1215);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_DIRECT_SLOTS_SEED", seed));
  std::mt19937 rng(seed);
  CreateTable("Direct");
  CreateTable("General");
  TSide direct(NewTable<TMOVARITable>("Direct"));
  TSide general(NewTable<TGeneralTable>("General"));
  TSide* sides[] = {&direct, &general};

  int records = 0;
  for (int row = 0; row < 400; ++row) {
    SCOPED_TRACE("row " + std::to_string(row));
    // Mostly plain fields (the direct way on one side); now and then a
    // handler or a read-only flag, the same on both sides.
    for (int i = 0; i < kColumnCount; ++i) {
      const uint32_t odd = rng() % 16;
      for (TSide* s : sides) s->SetHandlers(i, odd == 0, odd == 1, odd == 2);
    }
    const bool edit = records >= 10 && rng() % 3 == 0;
    if (edit) {
      const int target = 1 + static_cast<int>(rng() % static_cast<uint32_t>(records));
      for (TSide* s : sides) {
        s->table->SetRecNo(target);
        s->table->Edit();
      }
    } else {
      for (TSide* s : sides) s->table->Append();
    }
    ASSERT_EQ(RecordImage(*direct.table), RecordImage(*general.table));
    const int writes = 1 + static_cast<int>(rng() % 30);
    for (int w = 0; w < writes; ++w) {
      const int i = static_cast<int>(rng() % kColumnCount);
      const uint32_t draw = rng();
      ASSERT_EQ(WriteDrawn(direct.Field(i), draw), WriteDrawn(general.Field(i), draw))
          << direct.Field(i)->FieldName();
      ASSERT_EQ(RecordImage(*direct.table), RecordImage(*general.table))
          << "after writing " << direct.Field(i)->FieldName();
      ASSERT_EQ(direct.table->Modified(), general.table->Modified());
      // The stored record as it was before the edit (read by the general
      // way on both sides).
      if (edit) {
        ASSERT_EQ(Shown(direct.Field(i)->OldValue()), Shown(general.Field(i)->OldValue()));
      }
    }
    const bool cancel = rng() % 8 == 0;
    for (TSide* s : sides) {
      for (int i = 0; i < kColumnCount; ++i) s->SetHandlers(i, false, false, false);
      if (cancel)
        s->table->Cancel();
      else
        s->table->Post();
    }
    ASSERT_EQ(RecordImage(*direct.table), RecordImage(*general.table));
    ASSERT_EQ(direct.handled, general.handled);
    ASSERT_EQ(direct.link.log, general.link.log);
    if (!cancel && !edit) ++records;
  }

  // What each wrote reads the same through either way.
  for (TSide* s : sides) s->table->Close();
  TMOVARITable* readers[] = {NewTable<TMOVARITable>("Direct"), NewTable<TGeneralTable>("Direct"),
                             NewTable<TMOVARITable>("General"), NewTable<TGeneralTable>("General")};
  std::vector<std::vector<std::string>> images;
  for (TMOVARITable* r : readers) {
    r->Open();
    images.push_back(AllImages(*r));
  }
  ASSERT_EQ(images[0].size(), static_cast<size_t>(records));
  for (size_t k = 1; k < images.size(); ++k) EXPECT_EQ(images[k], images[0]) << "reader " << k;
}

// Key edits (a range's ends and a nearest search) write the index fields
// into the key buffer: both ways must refuse the same writes, show and tell
// the same, and find the same records.
TEST_F(FieldDirectSlotsTest, KeyEditsOfBothWaysFindTheSameRecords) {
  const uint32_t seed = testsupport::SeedFromEnvironment("KT7_DIRECT_SLOTS_SEED", 1216);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_DIRECT_SLOTS_SEED", seed));
  std::mt19937 rng(seed);
  CreateTable("Direct");
  CreateTable("General");
  TSide direct(NewTable<TMOVARITable>("Direct"));
  TSide general(NewTable<TGeneralTable>("General"));
  TSide* sides[] = {&direct, &general};
  for (int row = 0; row < 200; ++row) {
    for (TSide* s : sides) s->table->Append();
    for (int w = 0; w < 8; ++w) {
      const int i = static_cast<int>(rng() % kColumnCount);
      const uint32_t draw = rng();
      ASSERT_EQ(WriteDrawn(direct.Field(i), draw), WriteDrawn(general.Field(i), draw));
    }
    for (TSide* s : sides) s->table->Post();
  }
  for (TSide* s : sides) s->table->SetIndexName("ByKey");
  ASSERT_EQ(AllImages(*direct.table), AllImages(*general.table));
  const int key_columns[] = {1, 5, 10};  // Small, Name, Day
  for (int step = 0; step < 150; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    const uint32_t kind = rng() % 3;
    if (kind == 2) {
      // A nearest search with values of a stored record, the day now and
      // then dropped, the name now and then drawn anew.
      for (TSide* s : sides) s->table->SetRecNo(1 + static_cast<int>(rng() % 200));
      rng.discard(1);
      std::vector<Variant> values;
      const TField* name = direct.Field(5);
      const TField* day = direct.Field(10);
      values.push_back(name->IsNull() ? Variant() : Variant(name->AsString()));
      if (rng() % 3 != 0) values.push_back(day->IsNull() ? Variant() : day->Value());
      if (rng() % 4 == 0) values.front() = Variant(DrawText(rng, 20));
      for (TSide* s : sides) s->table->FindNearest(values);
      ASSERT_EQ(RecordImage(*direct.table), RecordImage(*general.table));
    } else {
      for (TSide* s : sides) {
        if (kind == 0)
          s->table->SetRangeStart();
        else
          s->table->SetRangeEnd();
      }
      const int writes = 1 + static_cast<int>(rng() % 4);
      for (int w = 0; w < writes; ++w) {
        // Mostly index fields; any other is refused by both.
        const int i = rng() % 5 == 0 ? static_cast<int>(rng() % kColumnCount)
                                     : key_columns[rng() % std::size(key_columns)];
        const uint32_t draw = rng();
        ASSERT_EQ(WriteDrawn(direct.Field(i), draw), WriteDrawn(general.Field(i), draw))
            << direct.Field(i)->FieldName();
        ASSERT_EQ(RecordImage(*direct.table), RecordImage(*general.table));
        ASSERT_EQ(direct.table->Modified(), general.table->Modified());
      }
      const bool apply = rng() % 2 == 0;
      for (TSide* s : sides) {
        s->table->Post();
        if (apply) s->table->ApplyRange();
      }
      if (apply) {
        ASSERT_EQ(AllImages(*direct.table), AllImages(*general.table));
      }
      if (rng() % 3 == 0)
        for (TSide* s : sides) s->table->CancelRange();
    }
    ASSERT_EQ(direct.link.log, general.link.log);
  }
}

}  // namespace
}  // namespace kt7
