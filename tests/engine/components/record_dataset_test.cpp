/*
 * Tests a dataset that shows exactly one raw record, the one bound with Attach, next to its former
 * state. The fixture builds a small table on disk, reads two records through its cursor and hands
 * their buffers over as old and current record. BeginEdit and EndEdit bracket the changes, and the
 * tests then read the raw buffers to see whether the changes arrived there.
 */
#include "engine/components/record_dataset.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/components/movari_database.h"
#include "engine/components/movari_engine.h"
#include "engine/components/movari_table.h"
#include "platform/data/field.h"

namespace kt7 {
namespace {

class RecordDataSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetEngineComponent();
    char pattern[] = "/tmp/kt7comprecordXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // Owns the database and table created with it as owner, which is why table_ is a bare pointer
    // that nothing here deletes.
    form_ = std::make_unique<TComponent>();
    auto* database = new TMOVARIDatabase(form_.get());
    database->SetDatabaseName("Books");
    database->SetDirectory(folder_.string());
    table_ = new TMOVARITable(form_.get());
    table_->SetDatabaseName("Books");
    table_->SetTableName("People");
    table_->FieldDefs().Add("ID", ftInteger);
    table_->FieldDefs().Add("Name", ftString, 20);
    table_->IndexDefs().Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
    table_->CreateTable();
    table_->Open();
    table_->AppendRecord({Variant(1), Variant("Ann")});
    table_->AppendRecord({Variant(2), Variant("Bob")});
    TDataCursor* cursor = table_->Handle();
    record_.resize(static_cast<size_t>(cursor->GetRecordSize()));
    old_.resize(record_.size());
    cursor->SetToBegin();
    cursor->GetNextRecord(old_.data());     // Ann: the record as it was
    cursor->GetNextRecord(record_.data());  // Bob: the record as it is
  }
  void TearDown() override {
    // Destroys the table and database while the engine they use still exists, and before their
    // folder is removed.
    form_.reset();
    FreeEngineComponent();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Reads the name straight from the record bytes, past the dataset, so a check sees what was
  // really stored. Field numbers start at 1, so 2 is Name.
  std::string NameIn(const std::vector<uint8_t>& record) {
    char text[32] = {};
    bool is_null = true;
    table_->Handle()->GetField(2, record.data(), is_null, text);
    return is_null ? "(null)" : text;
  }

  std::unique_ptr<TComponent> form_;
  std::filesystem::path folder_;
  TMOVARITable* table_ = nullptr;
  std::vector<uint8_t> record_;
  std::vector<uint8_t> old_;
};

TEST_F(RecordDataSetTest, ShowsOneRecordAndStepsAroundIt) {
  TMOVARIRecord rec;
  rec.Attach(table_->Handle(), old_.data(), 7, false, record_.data());
  TMOVARIRecordDataSet& ds = rec.DataSet();
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_EQ(ds.RecNo(), 7);
  EXPECT_EQ(ds.FieldByName("Name")->AsString(), "Bob");
  EXPECT_EQ(ds.FieldByName("Name")->OldValue().AsString(), "Ann");
  EXPECT_TRUE(ds.GetIsIndexField(ds.FieldByName("ID")));
  EXPECT_FALSE(ds.GetIsIndexField(ds.FieldByName("Name")));
  ds.Next();
  EXPECT_TRUE(ds.Eof());
  // Next left the single record for the end; Prior returns to it instead of going on to the
  // beginning.
  ds.Prior();
  EXPECT_FALSE(ds.Bof());
  EXPECT_EQ(ds.FieldByName("ID")->AsInteger(), 2);
}

TEST_F(RecordDataSetTest, HandlerChangesLandInTheBoundRecord) {
  TMOVARIRecord rec;
  rec.Attach(table_->Handle(), old_.data(), 2, false, record_.data());
  // A handler that changes nothing leaves the dataset cancelled.
  rec.BeginEdit();
  EXPECT_TRUE(rec.IsEditing());
  rec.EndEdit();
  EXPECT_FALSE(rec.IsEditing());
  EXPECT_EQ(NameIn(record_), "Bob");

  rec.BeginEdit();
  rec.DataSet().FieldByName("Name")->SetAsString("Zed");
  // By the time this returns, the new name is in the buffer given to Attach, while the old record
  // stays as it was.
  rec.EndEdit();
  EXPECT_FALSE(rec.IsEditing());
  EXPECT_EQ(NameIn(record_), "Zed");
  EXPECT_EQ(NameIn(old_), "Ann");
  // Outside edit state a change is ignored.
  rec.DataSet().FieldByName("Name")->SetAsString("Ignored");
  EXPECT_EQ(NameIn(record_), "Zed");

  // The next call's record replaces the first.
  std::vector<uint8_t> next(record_.size());
  std::memcpy(next.data(), old_.data(), next.size());
  // Binding again needs no detach first, and the former record may be left out.
  rec.Attach(table_->Handle(), nullptr, 1, false, next.data());
  EXPECT_EQ(rec.DataSet().FieldByName("Name")->AsString(), "Ann");
  EXPECT_EQ(rec.DataSet().RecNo(), 1);
}

}  // namespace
}  // namespace kt7
