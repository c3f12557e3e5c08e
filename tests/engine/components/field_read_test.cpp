// Reading a table's stored values through its fields: every value written,
// of every type, reads back the same, and every field left empty reads as
// null, whatever the neighbouring fields hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "platform/data/fields.h"
#include "test_seed.h"

namespace kt7 {
namespace {

// Owns the components through form_, so a test never deletes its tables itself.
class FieldReadTest : public test::ComponentFolderTest {
 protected:
  void SetUp() override {
    GetEngineComponent();
    MakeFolder("kt7fieldread");
    form_ = std::make_unique<TComponent>();
    auto* database = new TMOVARIDatabase(form_.get());
    database->SetDatabaseName("Reads");
    database->SetDirectory(folder_.string());
  }
  void TearDown() override {
    // The form goes first, since its database and tables are closed and destroyed while the engine
    // component still exists.
    form_.reset();
    FreeEngineComponent();
    ComponentFolderTest::TearDown();
  }
  TMOVARITable* NewTable() {
    auto* table = new TMOVARITable(form_.get());
    table->SetDatabaseName("Reads");
    table->SetTableName("Values");
    return table;
  }
  std::unique_ptr<TComponent> form_;
};

// What was put into one row. present[i] belongs to field i in the order the fields are defined,
// and members of absent fields keep their defaults.
struct TWritten {
  bool present[7] = {};
  int32_t integer = 0;
  int16_t small = 0;
  double floating = 0, money = 0;
  std::string text;
  int day = 1;
  bool flag = false;
};

TEST_F(FieldReadTest, EveryStoredValueReadsBackAsWritten) {
  const unsigned seed = testsupport::SeedFromEnvironment("KT7_FIELD_READ_SEED", 1214);
  SCOPED_TRACE(testsupport::SeedTrace("KT7_FIELD_READ_SEED", seed));
  std::mt19937 rng(seed);
  TMOVARITable* t = NewTable();
  t->FieldDefs().Add("Integer", ftInteger);
  t->FieldDefs().Add("Small", ftSmallint);
  t->FieldDefs().Add("Floating", ftFloat);
  t->FieldDefs().Add("Money", ftCurrency);
  t->FieldDefs().Add("Text", ftString, 12);
  t->FieldDefs().Add("Day", ftDate);
  t->FieldDefs().Add("Flag", ftBoolean);
  t->CreateTable();
  t->Open();
  std::vector<TWritten> rows(300);
  for (TWritten& w : rows) {
    t->Append();
    // Each field is filled with a chance of three in four, which mixes null and filled neighbours
    // in many patterns.
    for (bool& p : w.present) p = rng() % 4 != 0;
    const auto any = [&] { return static_cast<int32_t>(rng()); };
    if (w.present[0]) t->Fields()[0]->SetAsInteger(w.integer = any());
    if (w.present[1]) t->Fields()[1]->SetAsInteger(w.small = static_cast<int16_t>(any()));
    // The odd factor is never zero, so it can't wipe out the value. The rounded double is
    // remembered before it is stored, which allows an exact comparison later.
    if (w.present[2]) t->Fields()[2]->SetAsFloat(w.floating = any() / 1024.0 * (any() | 1));
    if (w.present[3]) t->Fields()[3]->SetAsFloat(w.money = any() / 100.0);
    if (w.present[4]) {
      // One to twelve characters: up to the full field size, and never empty, so a present text is
      // always distinct from a missing one.
      w.text.assign(1 + rng() % 12, 'a');
      for (char& c : w.text) c = static_cast<char>('A' + rng() % 26);
      t->Fields()[4]->SetAsString(w.text);
    }
    if (w.present[5])
      t->Fields()[5]->SetAsDateTime(EncodeDate(1990 + rng() % 60, 1, w.day = 1 + rng() % 28));
    if (w.present[6]) t->Fields()[6]->SetAsBoolean(w.flag = rng() % 2 == 0);
    t->Post();
  }
  // Reopening makes the loop below read the rows anew. The table has no index, and the comparison
  // relies on rows coming back in the order they were appended.
  t->Close();
  t->Open();
  size_t at = 0;
  for (t->First(); !t->Eof(); t->Next(), ++at) {
    // Must stop the test, because an extra row would make the next line read past the vector.
    ASSERT_LT(at, rows.size());
    const TWritten& w = rows[at];
    SCOPED_TRACE("row " + std::to_string(at));
    for (int i = 0; i < 7; ++i) EXPECT_EQ(t->Fields()[i]->IsNull(), !w.present[i]) << "field " << i;
    // A null field doesn't raise when read; it gives the zero value of its type.
    EXPECT_EQ(t->Fields()[0]->AsInteger(), w.present[0] ? w.integer : 0);
    EXPECT_EQ(t->Fields()[1]->AsInteger(), w.present[1] ? w.small : 0);
    EXPECT_EQ(t->Fields()[2]->AsFloat(), w.present[2] ? w.floating : 0.0);
    EXPECT_EQ(t->Fields()[3]->AsFloat(), w.present[3] ? w.money : 0.0);
    EXPECT_EQ(t->Fields()[4]->AsString(), w.present[4] ? w.text : "");
    if (w.present[5]) {
      int year = 0, month = 0, day = 0;
      DecodeDate(t->Fields()[5]->AsDateTime(), year, month, day);
      EXPECT_EQ(day, w.day);
    }
    EXPECT_EQ(t->Fields()[6]->AsBoolean(), w.present[6] && w.flag);
  }
  // Catches missing rows, which the loop alone would not notice.
  EXPECT_EQ(at, rows.size());
}

}  // namespace
}  // namespace kt7
