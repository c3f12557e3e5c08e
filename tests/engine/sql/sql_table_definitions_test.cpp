// The field and index descriptors CREATE TABLE, CREATE INDEX and ALTER TABLE
// build from their parsed definitions.
#include <gtest/gtest.h>

#include "sql_table_test_support.h"

namespace kt7::test {
namespace {

// Most tests here only prepare a statement and read back the descriptors its DataQuery then holds;
// Run is used where a real table must exist first. Field descriptors are read by position, from 1
// to FFieldDescCount. For CREATE TABLE, index slot 0 is the primary index and the named secondary
// indexes follow from slot 1.
class TableDefinitionTest : public SqlTableTest {
 protected:
  // Prepares without executing, so an ALTER checked through this leaves the table on disk as it
  // was and the next block starts from the same columns.
  TDataQuery& Verified(std::string_view text) { return *Prepare(text).DataQuery; }

  // Lists names by position, which is not the same as FieldNumber once a column has been placed
  // with AT. Each name is copied into a string, so the result does not depend on the descriptors.
  static std::vector<std::string> Names(const TDataQuery& q) {
    std::vector<std::string> names;
    for (int n = 1; n <= q.FFieldDescCount; ++n)
      names.emplace_back(GetQueryFieldDesc(q, n).Name.View());
    return names;
  }

  // t (a, b, c, d, e) with a primary key on a and a few rows.
  void MakeFiveColumns() {
    // The columns get field numbers 1 to 5 in this order, so the tests below expect 6 for the
    // first added field. The name c stays free for the ADD tests.
    Run("CREATE TABLE t (a INTEGER, b INTEGER, c2 INTEGER, d INTEGER, e INTEGER, "
        "PRIMARY KEY (a))");
  }
};

TEST_F(TableDefinitionTest, CreateTableFieldsTakeNumbersTypesAndOptions) {
  TDataQuery& q = Verified(
      "CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(20) DESCRIPTION 'The name' "
      "DEFAULT 'x' CHARCASE UPPER, amt DECIMAL(10,2) MIN 0 MAX 100, pic BLOB COMPRESS 5)");
  ASSERT_EQ(q.FFieldDescCount, 4);
  const TFieldDescriptor id = GetQueryFieldDesc(q, 1);
  EXPECT_EQ(id.FieldNumber, 1);
  EXPECT_EQ(id.DataType, kFieldInteger);
  EXPECT_EQ(id.Required, 1);
  const TFieldDescriptor name = GetQueryFieldDesc(q, 2);
  EXPECT_EQ(name.FieldNumber, 2);
  EXPECT_EQ(name.DataType, kFieldString);
  EXPECT_EQ(name.Size, 20);
  EXPECT_EQ(name.Description.View(), "The name");
  EXPECT_EQ(name.DefaultValue.View(), "x");
  EXPECT_EQ(name.CharCase, 2);
  const TFieldDescriptor amt = GetQueryFieldDesc(q, 3);
  // DECIMAL(10,2) becomes a BCD field: the 2 is kept as Scale, while Size stays 0 instead of
  // taking the 10.
  EXPECT_EQ(amt.DataType, kFieldBcd);
  EXPECT_EQ(amt.Scale, 2);
  EXPECT_EQ(amt.Size, 0);
  // The limits are kept as text, so MIN 0 is compared with "0" and not with a number.
  EXPECT_EQ(amt.MinValue.View(), "0");
  EXPECT_EQ(amt.MaxValue.View(), "100");
  EXPECT_EQ(GetQueryFieldDesc(q, 4).Compression, 5);
  EXPECT_EQ(GetQueryFieldDesc(q, 4).Computed, 0);
}

// Every mix of column keys and a PRIMARY KEY creates its table: the primary
// key on its column, each UNIQUE column a unique secondary index of its name.
TEST_F(TableDefinitionTest, UniqueColumnsAndAPrimaryKeyCreateTheTable) {
  struct Case {
    const char* sql;
    int primary_field;                // key field of the primary index
    std::vector<std::string> unique;  // secondary indexes, in slot order
  };
  // In the last case no PRIMARY KEY is written: the first UNIQUE column, a, takes the primary slot
  // and only b is left as a secondary index. In the others the declared key takes slot 0 even
  // where a UNIQUE column comes before it.
  const Case cases[] = {
      {"CREATE TABLE q (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b))", 2, {"a"}},
      {"CREATE TABLE q (a INTEGER UNIQUE, b INTEGER PRIMARY KEY)", 2, {"a"}},
      {"CREATE TABLE q (a INTEGER UNIQUE, b INTEGER UNIQUE, c INTEGER, PRIMARY KEY (c))",
       3,
       {"a", "b"}},
      {"CREATE TABLE q (a INTEGER PRIMARY KEY, b INTEGER UNIQUE)", 1, {"b"}},
      {"CREATE TABLE q (a INTEGER UNIQUE, b INTEGER UNIQUE)", 1, {"b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    statements_.clear();  // the last case's statements hold its table open
    if (Exists("q")) Run("DROP TABLE q");
    const auto error = CatchEngineError([&] { Run(c.sql); });
    ASSERT_FALSE(error.has_value()) << error->code << " " << error->what;
    TDataCursor* cursor = OpenTable("q");
    // Slot 0 is the primary index and GetIndexCount leaves it out, which is why the loop below
    // reads secondary index i from slot i + 1.
    EXPECT_EQ(cursor->GetIndexDesc(0).FieldNumbers[0], c.primary_field);
    ASSERT_EQ(cursor->GetIndexCount(), static_cast<int>(c.unique.size()));
    for (size_t i = 0; i < c.unique.size(); ++i) {
      const TIndexDescriptor& index = cursor->GetIndexDesc(static_cast<int>(i + 1));
      EXPECT_EQ(index.Name.View(), c.unique[i]);
      EXPECT_EQ(index.Unique, 1);
    }
    // Read before the cursor is freed; it decides how many values the INSERT statements must
    // supply.
    const bool three = cursor->GetFieldCount() == 3;
    TDataCursor::Free(cursor);
    // The first unique column refuses a second row with its value.
    Run(three ? "INSERT INTO q VALUES (1, 1, 1)" : "INSERT INTO q VALUES (1, 1)");
    // Only the value of a repeats; the other columns go from 1 to 2. In the first case the primary
    // key on b therefore sees two different values, and the violation can come only from the key
    // on a.
    const auto duplicate = CatchEngineError(
        [&] { Run(three ? "INSERT INTO q VALUES (1, 2, 2)" : "INSERT INTO q VALUES (1, 2)"); });
    ASSERT_TRUE(duplicate.has_value());
    EXPECT_EQ(duplicate->code, MOVARI_KEYVIOL);
  }
}

TEST_F(TableDefinitionTest, CreateTableIndexSlotsFollowTheTextOrder) {
  {
    // No key at all: the primary index on the record ID.
    TDataQuery& q = Verified("CREATE TABLE t (a INTEGER)");
    // The count covers secondary indexes only, so it is 0 although slot 0 still holds a
    // descriptor, whose single key field -1 stands for the record ID.
    EXPECT_EQ(q.FIndexCount, 0);
    const TIndexDescriptor primary = GetQueryIndexDesc(q, 0);
    EXPECT_EQ(primary.FieldCount, 1);
    EXPECT_EQ(primary.FieldNumbers[0], -1);
    EXPECT_EQ(primary.Unique, 0);
    // A descriptor comes back even when the statement has no TEXT INDEX; the TextIndex flag is
    // what tells the two cases apart.
    EXPECT_EQ(GetQueryTextIndexDesc(q).TextIndex, 0);
  }
  {
    // The primary key is the primary index wherever it is written; a
    // column's UNIQUE key follows it as a named secondary index.
    TDataQuery& q = Verified("CREATE TABLE t (a INTEGER UNIQUE, b INTEGER, PRIMARY KEY (b))");
    EXPECT_EQ(q.FIndexCount, 1);
    const TIndexDescriptor first = GetQueryIndexDesc(q, 0);
    EXPECT_EQ(first.Name.View(), "");
    EXPECT_EQ(first.FieldNumbers[0], 2);
    const TIndexDescriptor second = GetQueryIndexDesc(q, 1);
    EXPECT_EQ(second.Name.View(), "a");
    EXPECT_EQ(second.Unique, 1);
    EXPECT_EQ(second.FieldNumbers[0], 1);
  }
  {
    TDataQuery& q = Verified(
        "CREATE TABLE t (a INTEGER, b VARCHAR(10), "
        "NOCASE PRIMARY KEY (b DESC, RecordHash, a) COMPRESS FULL "
        "TEXT INDEX (b))");
    // The key fields keep their written order: b is field 2, RecordHash has the fixed negative
    // number -2, and a is field 1. One descending field is enough to set Descending for the whole
    // index, though FieldDescending[1] stays 0.
    const TIndexDescriptor primary = GetQueryIndexDesc(q, 0);
    EXPECT_EQ(primary.FieldCount, 3);
    EXPECT_EQ(primary.FieldNumbers[0], 2);
    EXPECT_EQ(primary.FieldNumbers[1], -2);
    EXPECT_EQ(primary.FieldNumbers[2], 1);
    EXPECT_EQ(primary.FieldDescending[0], 1);
    EXPECT_EQ(primary.FieldDescending[1], 0);
    EXPECT_EQ(primary.Descending, 1);
    EXPECT_EQ(primary.CaseInsensitive, 1);
    EXPECT_EQ(primary.Compression, 3);
    const TIndexDescriptor text = GetQueryTextIndexDesc(q);
    EXPECT_EQ(text.Name.View(), "Sys Text");
    EXPECT_EQ(text.TextIndex, 1);
    // The text index carries compression 3 as well, with no COMPRESS written after TEXT INDEX
    // itself.
    EXPECT_EQ(text.Compression, 3);
    EXPECT_EQ(text.FieldCount, 1);
    EXPECT_EQ(text.FieldNumbers[0], 2);
  }
}

TEST_F(TableDefinitionTest, AnUnknownKeyFieldIsRefusedAtItsName) {
  const auto error =
      CatchEngineError([&] { Verified("CREATE TABLE t (a INTEGER, PRIMARY KEY (zz))"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, MOVARI_SQLPARSE);
  EXPECT_NE(error->message.find("Expected column name but instead found zz"), std::string::npos)
      << error->message;
  // Columns count from 1: the opening bracket of the key list is character 40, so zz starts at 41.
  EXPECT_EQ(error->column, 41);
}

TEST_F(TableDefinitionTest, CreateIndexLooksKeyFieldsUpInTheTable) {
  Run("CREATE TABLE t (a INTEGER, b INTEGER)");
  TDataQuery& q = Verified("CREATE UNIQUE NOCASE INDEX ib ON t (b DESC, RecordID)");
  // CREATE INDEX leaves its one new descriptor in the slot numbered FIndexCount, here 0, so in
  // this statement slot 0 is not a primary index.
  const TIndexDescriptor d = GetQueryIndexDesc(q, q.FIndexCount);
  EXPECT_EQ(q.FIndexCount, 0);
  EXPECT_EQ(d.Name.View(), "ib");
  EXPECT_EQ(d.Unique, 1);
  EXPECT_EQ(d.CaseInsensitive, 1);
  EXPECT_EQ(d.FieldNumbers[0], 2);
  EXPECT_EQ(d.FieldNumbers[1], -1);
  EXPECT_EQ(d.Descending, 1);
  // The table was opened exclusively for this and is free again.
  EXPECT_FALSE(q.FResultCursor->IsOpen());
  const auto error = CatchEngineError([&] { Verified("CREATE INDEX ic ON t (c)"); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, MOVARI_SQLPARSE);
}

TEST_F(TableDefinitionTest, AlterAddPlacesTheColumnAtItsPosition) {
  MakeFiveColumns();
  {
    // The new column moves to the front but gets number 6, because 1 to 5 are taken; a is now
    // second and still has number 1.
    TDataQuery& q = Verified("ALTER TABLE t ADD c INTEGER AT 1");
    EXPECT_TRUE(q.FStructureChanged);
    EXPECT_EQ(Names(q), (std::vector<std::string>{"c", "a", "b", "c2", "d", "e"}));
    EXPECT_EQ(GetQueryFieldDesc(q, 1).FieldNumber, 6);
    EXPECT_EQ(GetQueryFieldDesc(q, 2).FieldNumber, 1);
  }
  {
    // Items apply from left to right. AT 99 is past the end, so c becomes the sixth column; f then
    // takes position 6 and pushes c to 7.
    TDataQuery& q = Verified("ALTER TABLE t ADD c INTEGER AT 99, ADD f INTEGER AT 6");
    EXPECT_EQ(Names(q), (std::vector<std::string>{"a", "b", "c2", "d", "e", "f", "c"}));
  }
}

TEST_F(TableDefinitionTest, AlterColumnItemsAndTheirErrors) {
  MakeFiveColumns();
  // The changed value is compared only for cases with an empty message.
  struct Case {
    const char* text;
    const char* message;  // empty: no error
    bool changed;
  };
  // IF EXISTS and IF NOT EXISTS turn the matching error into a statement that changes nothing,
  // while a new description alone counts as a change. The table already has a primary key on a, so
  // adding one works only after a DROP PRIMARY KEY in the same statement.
  const Case cases[] = {
      {"ALTER TABLE t ADD a INTEGER", "Duplicate a column not allowed", false},
      {"ALTER TABLE t ADD IF NOT EXISTS a INTEGER", "", false},
      {"ALTER TABLE t ADD z INTEGER AT 0", "AT column position must be greater than or equal to 1",
       false},
      {"ALTER TABLE t REDEFINE zz INTEGER", "Expected column name but instead found zz", false},
      {"ALTER TABLE t REDEFINE IF EXISTS zz INTEGER", "", false},
      {"ALTER TABLE t DROP zz", "Expected column name but instead found zz", false},
      {"ALTER TABLE t DROP IF EXISTS zz", "", false},
      {"ALTER TABLE t DESCRIPTION 'new'", "", true},
      {"ALTER TABLE t ADD PRIMARY KEY (b)",
       "Cannot REDEFINE an existing primary index using the ADD keyword", true},
      {"ALTER TABLE t DROP PRIMARY KEY, ADD PRIMARY KEY (b)", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto error = CatchEngineError([&] { Prepare(c.text); });
    // When Prepare throws it returns no statement, so the query is reached through Last() for both
    // outcomes.
    const TDataQuery* q = &Last();
    if (*c.message == '\0') {
      EXPECT_FALSE(error.has_value()) << error->message;
      EXPECT_EQ(q->FStructureChanged, c.changed);
    } else {
      ASSERT_TRUE(error.has_value());
      EXPECT_EQ(error->code, MOVARI_SQLPARSE);
      EXPECT_NE(error->message.find(c.message), std::string::npos) << error->message;
    }
    // Checked after errors too, since the following cases prepare against the same table.
    EXPECT_FALSE(q->FResultCursor->IsOpen());
  }
}

TEST_F(TableDefinitionTest, AlterRedefineAndDropChangeOnlyWhatTheyName) {
  MakeFiveColumns();
  {
    // With no type given, REDEFINE only renames: type and field number stay.
    TDataQuery& q = Verified("ALTER TABLE t REDEFINE a aa");
    EXPECT_EQ(GetQueryFieldDesc(q, 1).Name.View(), "aa");
    EXPECT_EQ(GetQueryFieldDesc(q, 1).DataType, kFieldInteger);
    EXPECT_EQ(GetQueryFieldDesc(q, 1).FieldNumber, 1);
  }
  {
    // AT 99 moves b to the last of the five positions, yet it keeps field number 2, which ties it
    // to its old data.
    TDataQuery& q = Verified("ALTER TABLE t REDEFINE b VARCHAR(20) AT 99");
    const TFieldDescriptor b = GetQueryFieldDesc(q, 5);
    EXPECT_EQ(b.Name.View(), "b");
    EXPECT_EQ(b.DataType, kFieldString);
    EXPECT_EQ(b.Size, 20);
    EXPECT_EQ(b.FieldNumber, 2);
    EXPECT_EQ(Names(q), (std::vector<std::string>{"a", "c2", "d", "e", "b"}));
  }
  {
    TDataQuery& q = Verified("ALTER TABLE t DROP c2, ADD g INTEGER");
    EXPECT_EQ(Names(q), (std::vector<std::string>{"a", "b", "d", "e", "g"}));
    // New fields take numbers no old field had, also after a drop.
    EXPECT_EQ(GetQueryFieldDesc(q, 5).FieldNumber, 6);
    // The primary key on a keeps its field number.
    EXPECT_EQ(GetQueryIndexDesc(q, 0).FieldNumbers[0], 1);
  }
  {
    // With IF EXISTS a missing table is no error; there are no columns to load, so the descriptor
    // count stays 0.
    TDataQuery& q = Verified("ALTER TABLE IF EXISTS missing ADD x INTEGER");
    EXPECT_FALSE(q.FStructureChanged);
    EXPECT_EQ(q.FFieldDescCount, 0);
  }
}

}  // namespace
}  // namespace kt7::test
