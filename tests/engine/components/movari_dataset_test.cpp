// What the dataset remembers between records: the BLOB fields whose flags
// each edit clears, and the field numbers Locate searches by. Both must
// follow the field list and the cursor, never outlive them.
#include "engine/components/movari_dataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "platform/data/fields.h"

namespace kt7 {
namespace {

using test::RaisedMessage;

class MOVARIDataSetTest : public test::BooksFolderTest {
 protected:
  void SetUp() override { OpenBooks("kt7compdataset"); }
};

TEST_F(MOVARIDataSetTest, BlobFlagsFollowTheFieldList) {
  TMOVARITable* t = NewTable("Notes");
  t->FieldDefs().Add("ID", ftInteger);
  t->FieldDefs().Add("Notes", ftMemo);
  t->FieldDefs().Add("Extra", ftMemo);
  t->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  t->CreateTable();
  t->Close();

  // Persistent fields; the second belongs to another owner and goes while
  // the table is open.
  auto* id = new TIntegerField(t);
  id->SetFieldName("ID");
  id->SetDataSet(t);
  auto* notes = new TMemoField(t);
  notes->SetFieldName("Notes");
  notes->SetDataSet(t);
  auto other = std::make_unique<TComponent>();
  auto* extra = new TMemoField(other.get());
  extra->SetFieldName("Extra");
  extra->SetDataSet(t);
  t->Open();

  t->Append();
  id->SetAsInteger(1);
  notes->SetAsString("first");
  extra->SetAsString("more");
  EXPECT_TRUE(notes->Modified);
  t->Post();
  EXPECT_FALSE(notes->Modified);
  EXPECT_FALSE(extra->Modified);

  other.reset();  // frees Extra while the table is open
  t->Edit();
  notes->SetAsString("second");
  EXPECT_TRUE(notes->Modified);
  t->Cancel();
  EXPECT_FALSE(notes->Modified);
  t->Append();
  id->SetAsInteger(2);
  notes->SetAsString("third");
  t->Post();
  EXPECT_FALSE(notes->Modified);
  ASSERT_TRUE(t->Locate("ID", Variant(1), {}));
  EXPECT_EQ(notes->AsString(), "first");
}

TEST_F(MOVARIDataSetTest, LocateFieldNumbersBelongToTheOpenCursor) {
  // "Code" is the second field of one table and the third of the other.
  TMOVARITable* a = NewTable("First");
  a->FieldDefs().Add("ID", ftInteger);
  a->FieldDefs().Add("Code", ftString, 10);
  a->CreateTable();
  a->Close();
  TMOVARITable* b = NewTable("Second");
  b->FieldDefs().Add("ID", ftInteger);
  b->FieldDefs().Add("Name", ftString, 10);
  b->FieldDefs().Add("Code", ftString, 10);
  b->CreateTable();
  b->Close();
  b->Open();
  b->AppendRecord({Variant(1), Variant("B1"), Variant("X")});
  b->AppendRecord({Variant(2), Variant("X"), Variant("Y")});
  b->Close();

  TMOVARITable* t = NewTable("First");
  t->Open();
  t->AppendRecord({Variant(1), Variant("X")});
  t->AppendRecord({Variant(2), Variant("Y")});
  ASSERT_TRUE(t->Locate("Code", Variant("Y"), {}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
  // A name the cursor lacks fails each time; it is never remembered.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(RaisedMessage([&] { t->Locate("Nothing", Variant(1), {}); }),
              "Field 'Nothing' not found");

  t->Close();
  t->SetTableName("Second");
  t->Open();
  ASSERT_TRUE(t->Locate("Code", Variant("X"), {}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 1);
  ASSERT_TRUE(t->Locate("Code", Variant("Y"), {}));
  EXPECT_EQ(t->FieldByName("ID")->AsInteger(), 2);
}

}  // namespace
}  // namespace kt7
