/*
 * Checks how field and index definitions become the engine's descriptors and how those descriptors
 * become definitions again. The round-trip tests fill a TMOVARIFieldDefs and a TMOVARIIndexDefs,
 * hand both to BuildTableDescriptors, look at the members or raw bytes of the result, then feed it
 * to AddFromDescriptor and compare with IsEqual. The other tests cover size limits, the rules that
 * tie index properties together, the search for an index by its fields, and assignment to and from
 * the platform's own definitions. No table is opened, and most refusals are checked by their exact
 * message text.
 */
#include "engine/components/field_index_defs.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/components/component_test_support.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

// Every platform type: the engine type it is created with, the size its
// definition defaults to, the size and scale its descriptor stores, and the
// type and size read back from that descriptor.
struct TypeRow {
  TFieldType type;
  uint8_t engine_type;
  uint8_t subtype;
  int default_size;
  uint16_t desc_size;
  // Only ftBCD uses this: its size of 4 is stored here as the scale while desc_size stays 0.
  uint8_t desc_scale;
  // Differs from type where several platform types share one engine type and subtype: ftFmtMemo
  // and ftMemo are both stored as 3 with subtype 22, so both read back as ftMemo.
  TFieldType back_type;
  int back_size;
};

// The subtype keeps types with the same engine type apart: ftString, ftFixedChar, ftWideString and
// ftGuid are all engine type 1, with subtypes 0, 31, 32 and 50. Rows with engine type 0 have no
// counterpart in the engine and read back as ftUnknown.
constexpr TypeRow kTypeRows[] = {
    {ftUnknown, 0, 0, 0, 0, 0, ftUnknown, 0},
    {ftString, 1, 0, 20, 20, 0, ftString, 20},
    {ftSmallint, 5, 0, 0, 0, 0, ftSmallint, 0},
    {ftInteger, 6, 0, 0, 0, 0, ftInteger, 0},
    {ftWord, 12, 0, 0, 0, 0, ftWord, 0},
    {ftBoolean, 4, 0, 0, 0, 0, ftBoolean, 0},
    {ftFloat, 7, 0, 0, 0, 0, ftFloat, 0},
    {ftCurrency, 7, 21, 0, 0, 0, ftCurrency, 0},
    {ftBCD, 8, 0, 4, 0, 4, ftBCD, 4},
    {ftDate, 2, 0, 0, 0, 0, ftDate, 0},
    {ftTime, 10, 0, 0, 0, 0, ftTime, 0},
    {ftDateTime, 11, 0, 0, 0, 0, ftDateTime, 0},
    {ftBytes, 9, 0, 16, 16, 0, ftBytes, 16},
    {ftVarBytes, 15, 0, 16, 16, 0, ftVarBytes, 16},
    {ftAutoInc, 6, 29, 0, 0, 0, ftAutoInc, 0},
    {ftBlob, 3, 0, 0, 0, 0, ftBlob, 0},
    {ftMemo, 3, 22, 0, 0, 0, ftMemo, 0},
    {ftGraphic, 3, 26, 0, 0, 0, ftGraphic, 0},
    {ftFmtMemo, 3, 22, 0, 0, 0, ftMemo, 0},
    {ftParadoxOle, 3, 0, 0, 0, 0, ftBlob, 0},
    {ftDBaseOle, 3, 0, 0, 0, 0, ftBlob, 0},
    {ftTypedBinary, 3, 0, 0, 0, 0, ftBlob, 0},
    {ftCursor, 17, 0, 0, 0, 0, ftUnknown, 0},
    {ftFixedChar, 1, 31, 20, 20, 0, ftFixedChar, 20},
    {ftWideString, 1, 32, 20, 20, 0, ftWideString, 20},
    {ftLargeint, 18, 0, 0, 0, 0, ftLargeint, 0},
    {ftADT, 20, 0, 0, 0, 0, ftADT, 0},
    {ftArray, 21, 0, 10, 0, 0, ftArray, 0},  // the default is not stored
    {ftReference, 22, 0, 0, 0, 0, ftReference, 0},
    {ftDataSet, 23, 0, 0, 0, 0, ftDataSet, 0},
    {ftOraBlob, 3, 0, 0, 0, 0, ftBlob, 0},
    {ftOraClob, 3, 0, 0, 0, 0, ftBlob, 0},
    {ftVariant, 0, 0, 0, 0, 0, ftUnknown, 0},
    {ftInterface, 0, 0, 0, 0, 0, ftUnknown, 0},
    {ftIDispatch, 0, 0, 0, 0, 0, ftUnknown, 0},
    {ftGuid, 1, 50, 38, 38, 0, ftGuid, 38},
    {ftTimeStamp, 0, 0, 0, 0, 0, ftUnknown, 0},
    {ftFMTBcd, 0, 0, 0, 0, 0, ftUnknown, 0},
};
// Ties the number of rows to the number of platform types, so a type added without a row here
// stops the build.
static_assert(std::size(kTypeRows) == kFieldTypeCount);

using test::RaisedMessage;

TEST(FieldIndexDefsTest, EveryTypeMapsToItsDescriptorAndBack) {
  for (const TypeRow& row : kTypeRows) {
    SCOPED_TRACE(FieldTypeName(row.type));
    TMOVARIFieldDefs defs;
    // Size 0 asks for the type's default, and the final true is what the Required check below
    // expects as 1.
    TMOVARIFieldDef* def = defs.Add("F", row.type, 0, true);
    EXPECT_EQ(def->Size(), row.default_size);

    TMOVARIIndexDefs no_indexes;
    const TTableDescriptors built = BuildTableDescriptors(defs, no_indexes);
    // Stops the test on a wrong count, because Fields[0] is read next.
    ASSERT_EQ(built.Fields.size(), 1u);
    const TFieldDescriptor& desc = built.Fields[0];
    EXPECT_EQ(desc.DataType, row.engine_type);
    EXPECT_EQ(desc.SubType, row.subtype);
    EXPECT_EQ(desc.Size, row.desc_size);
    EXPECT_EQ(desc.Scale, row.desc_scale);
    EXPECT_EQ(desc.Required, 1);

    TMOVARIFieldDefs back;
    TMOVARIFieldDef* read = back.AddFromDescriptor(desc);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->DataType(), row.back_type);
    EXPECT_EQ(read->Size(), row.back_size);
    // Full equality can only hold for a type that survives the trip. ftFmtMemo comes back as
    // ftMemo, and ftArray comes back with size 0 instead of 10, so both skip this check.
    if (row.back_type == row.type && row.back_size == row.default_size) {
      EXPECT_TRUE(read->IsEqual(*def));
    }
  }
}

TEST(FieldIndexDefsTest, EngineTypesWithoutPlatformTypeReadAsUnknown) {
  EXPECT_EQ(EngineTypeToFieldType(0, 0), ftUnknown);
  // No platform type is created as engine type 13 or 19, yet both are readable, as ftInteger and
  // ftLargeint. The table above therefore can't cover them.
  EXPECT_EQ(EngineTypeToFieldType(13, 0), ftInteger);
  EXPECT_EQ(EngineTypeToFieldType(14, 0), ftUnknown);
  EXPECT_EQ(EngineTypeToFieldType(16, 0), ftUnknown);
  EXPECT_EQ(EngineTypeToFieldType(19, 0), ftLargeint);
  EXPECT_EQ(EngineTypeToFieldType(24, 0), ftUnknown);
  EXPECT_EQ(EngineTypeToFieldType(255, 0), ftUnknown);
  // Memo subtypes 22, 24, 33; other BLOB subtypes stay plain BLOBs.
  EXPECT_EQ(EngineTypeToFieldType(3, 24), ftMemo);
  EXPECT_EQ(EngineTypeToFieldType(3, 33), ftMemo);
  EXPECT_EQ(EngineTypeToFieldType(3, 23), ftBlob);
  EXPECT_EQ(EngineTypeToFieldType(3, 36), ftBlob);
  // Here the subtype outranks the engine type: 9 alone is ftBytes, but with subtype 31 it reads as
  // ftFixedChar, and 15 with subtype 50 reads as ftGuid instead of ftVarBytes.
  EXPECT_EQ(EngineTypeToFieldType(9, 31), ftFixedChar);
  EXPECT_EQ(EngineTypeToFieldType(15, 50), ftGuid);
}

TEST(FieldIndexDefsTest, SizeRules) {
  struct Case {
    TFieldType type;
    int size;
    bool valid;
  };
  // The cases sit on both sides of each limit: strings and byte fields go up to 512, with 0
  // refused for ftString, a BCD scale runs from 0 to 32, and types without a size of their own
  // accept nothing but 0.
  const Case cases[] = {
      {ftString, 1, true},  {ftString, 512, true},    {ftString, 513, false},
      {ftString, 0, false}, {ftFixedChar, 512, true}, {ftWideString, 600, false},
      {ftBytes, 512, true}, {ftVarBytes, 513, false}, {ftGuid, 38, true},
      {ftBCD, 0, true},     {ftBCD, 32, true},        {ftBCD, 33, false},
      {ftBCD, -1, false},   {ftInteger, 0, true},     {ftInteger, 4, false},
      {ftMemo, 1, false},   {ftDateTime, 8, false},   {ftUnknown, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(FieldTypeName(c.type)) + " " + std::to_string(c.size));
    // The predicate and the raising check are run on the same case, so the two can't drift apart.
    EXPECT_EQ(IsValidFieldSize(c.type, c.size), c.valid);
    if (c.valid)
      EXPECT_NO_THROW(CheckFieldSize(c.type, c.size));
    else
      EXPECT_EQ(RaisedMessage([&] { CheckFieldSize(c.type, c.size); }), "Invalid field size");
  }
}

TEST(FieldIndexDefsTest, AddAppliesTheSizeRuleAndLeavesNothingOnFailure) {
  TMOVARIFieldDefs defs;
  EXPECT_EQ(defs.Add("Name", ftString)->Size(), 20);  // 0 keeps the default
  EXPECT_EQ(defs.Add("Code", ftString, 6)->Size(), 6);
  EXPECT_EQ(RaisedMessage([&] { defs.Add("Long", ftString, 600); }), "Invalid field size");
  EXPECT_EQ(RaisedMessage([&] { defs.Add("Qty", ftInteger, 4); }), "Invalid field size");
  EXPECT_EQ(RaisedMessage([&] { defs.Add("Amount", ftBCD, 33); }), "Invalid field size");
  EXPECT_EQ(RaisedMessage([&] { defs.Add("", ftInteger); }), "Field name missing");
  // Only "Name" and "Code" are there: the four refused calls left no half-made definition behind.
  EXPECT_EQ(defs.Count(), 2);
  // Through Add a BCD scale of 0 can't be told from "use the default" and gives 4, while 1 to 32
  // are kept as passed. An actual scale of 0 needs a later SetSize(0).
  for (int scale = 0; scale <= 32; ++scale)
    EXPECT_EQ(defs.Add("B" + std::to_string(scale), ftBCD, scale)->Size(), scale == 0 ? 4 : scale);
  EXPECT_EQ(defs.Add("Qty", ftInteger, 0)->Size(), 0);
  // A rejected size keeps the definition's previous one.
  TMOVARIFieldDef* code = defs.Find("CODE");
  // The definition was added as "Code" and found as "CODE", so the lookup ignores case. 513 is one
  // above the string limit.
  EXPECT_THROW(code->SetSize(513), EDatabaseError);
  EXPECT_EQ(code->Size(), 6);
  EXPECT_EQ(RaisedMessage([&] { defs.Find("Nope"); }), "Field 'Nope' not found");
}

TEST(FieldIndexDefsTest, FieldDescriptorImageAndRoundTrip) {
  TMOVARIFieldDefs defs;
  defs.Add("ID", ftAutoInc, 0, true);
  TMOVARIFieldDef* name = defs.Add("CustomerName", ftString, 40, true, "none", "A", "zz",
                                   "The customer", TFieldCharCase::fcUpperCase, 0);
  defs.Add("Notes", ftMemo, 0, false, "", "", "", "", TFieldCharCase::fcNoChange, 6);
  defs.Add("Balance", ftBCD, 2);
  defs.Add("Whole", ftBCD)->SetSize(0);  // scale 0 must not come back as the default 4
  TMOVARIIndexDefs indexes;
  const TTableDescriptors built = BuildTableDescriptors(defs, indexes);
  ASSERT_EQ(built.Fields.size(), 5u);
  EXPECT_FALSE(built.PrimaryIndex.has_value());

  // Checking fixed byte offsets pins the layout itself. If two members of the descriptor changed
  // places, the round trip below could still succeed, but these checks would fail.
  uint8_t image[kFieldDescriptorSize];
  std::memcpy(image, &built.Fields[1], sizeof image);
  EXPECT_EQ(image[0], 2);  // field number, little-endian
  EXPECT_EQ(image[1], 0);
  EXPECT_EQ(image[2], 12);  // name length
  EXPECT_EQ(std::string(reinterpret_cast<char*>(image + 3), 12), "CustomerName");
  EXPECT_EQ(image[63], 12);  // description length
  // Bytes 164 and 165 are the engine type and subtype from the type table, 1 and 0 for ftString.
  // The size follows as two bytes, low byte first: 40, 0.
  EXPECT_EQ(image[164], 1);
  EXPECT_EQ(image[165], 0);
  EXPECT_EQ(image[166], 40);
  EXPECT_EQ(image[167], 0);
  EXPECT_EQ(image[174], 1);
  EXPECT_EQ(image[175], 2);
  // Each text starts with its length byte. The three slots lie 101 bytes apart, at 176, 277 and
  // 378, so resizing one moves everything after it.
  EXPECT_EQ(image[176], 1);  // minimum "A"
  EXPECT_EQ(image[277], 2);  // maximum "zz"
  EXPECT_EQ(image[378], 4);  // default "none"
  EXPECT_EQ(built.Fields[2].Compression, 6);
  EXPECT_EQ(built.Fields[3].Scale, 2);
  // Bytes the definitions do not set stay zero.
  EXPECT_EQ(built.Fields[1].DataSize, 0);
  EXPECT_EQ(built.Fields[1].Offset, 0);

  TMOVARIFieldDefs back;
  // Definitions are appended in descriptor order, which the comparison by position below relies
  // on.
  for (const TFieldDescriptor& desc : built.Fields) back.AddFromDescriptor(desc);
  ASSERT_EQ(back.Count(), defs.Count());
  for (int i = 0; i < defs.Count(); ++i) {
    SCOPED_TRACE(defs.Items(i)->Name());
    EXPECT_TRUE(back.Items(i)->IsEqual(*defs.Items(i)));
  }
  // Checked separately, so the result doesn't depend on IsEqual covering the character case.
  EXPECT_EQ(back.Items(1)->CharCase, name->CharCase);

  // A hidden descriptor (a SQL result's hidden column) is skipped.
  TFieldDescriptor hidden = built.Fields[0];
  hidden.Hidden = 1;
  // The return value is null for a skipped descriptor, so a caller must test it before use.
  EXPECT_EQ(back.AddFromDescriptor(hidden), nullptr);
  EXPECT_EQ(back.Count(), 5);
}

TEST(FieldIndexDefsTest, IndexPropertyRules) {
  TMOVARIIndexDefs indexes;
  // The options passed are empty; naming a descending field is enough to switch ixDescending on.
  TMOVARIIndexDef* by_date = indexes.Add("ByDate", "InvoiceDate;InvoiceNo", {}, "InvoiceDate");
  EXPECT_TRUE(by_date->Options().Contains(TIndexOption::ixDescending));
  EXPECT_EQ(by_date->DescFields(), "InvoiceDate");

  // ixDescending without descending fields makes every field descending.
  TMOVARIIndexDef* newest = indexes.Add("Newest", "PostDate;JVNo", {TIndexOption::ixDescending});
  EXPECT_EQ(newest->DescFields(), "PostDate;JVNo");

  // An expression and a field list exclude each other, and the last one set wins: ixExpression
  // empties Fields, and SetFields then removes ixExpression.
  newest->SetOptions({TIndexOption::ixDescending, TIndexOption::ixExpression});
  EXPECT_EQ(newest->Fields(), "");
  newest->SetFields("PostDate");
  EXPECT_FALSE(newest->Options().Contains(TIndexOption::ixExpression));
  EXPECT_EQ(newest->Fields(), "PostDate");

  TMOVARIIndexDef* primary = indexes.Add("", "ID", {TIndexOption::ixPrimary});
  EXPECT_EQ(primary->DisplayName(), "<Primary>");
  EXPECT_EQ(by_date->DisplayName(), "ByDate");

  // The empty name counts as a name like any other, so it can be used once. Names are compared
  // without regard to case, which is why "bydate" collides with "ByDate".
  EXPECT_EQ(RaisedMessage([&] { indexes.Add("", "Other", {}); }), "Duplicate index name ''");
  EXPECT_EQ(RaisedMessage([&] { indexes.Add("bydate", "X", {}); }),
            "Duplicate index name 'bydate'");
  EXPECT_EQ(RaisedMessage([&] { indexes.Find("Nope"); }), "Index 'Nope' not found");
  EXPECT_EQ(indexes.Count(), 3);
}

TEST(FieldIndexDefsTest, IndexDescriptorImageAndRoundTrip) {
  TMOVARIFieldDefs fields;
  // The order of these calls gives the field numbers expected below: ID is 1, Name is 2 and Joined
  // is 3.
  fields.Add("ID", ftAutoInc);
  fields.Add("Name", ftString, 30);
  fields.Add("Joined", ftDate);
  TMOVARIIndexDefs indexes;
  // Added ahead of the primary index on purpose, so that the build has something to reorder.
  indexes.Add("ByName", "Name;Joined", {TIndexOption::ixCaseInsensitive, TIndexOption::ixUnique},
              "Joined", TIndexCompression::icFull);
  indexes.Add("", "ID", {TIndexOption::ixPrimary, TIndexOption::ixUnique});
  indexes.Add("ByRecord", "RecordID;RecordHash", {});

  // The build changes its index argument: the caller's own collection is reordered, not just the
  // output.
  const TTableDescriptors built = BuildTableDescriptors(fields, indexes);
  // The primary index moved to the front.
  EXPECT_EQ(indexes.Items(0)->Name(), "");
  ASSERT_TRUE(built.PrimaryIndex.has_value());
  ASSERT_EQ(built.SecondaryIndexes.size(), 2u);
  const TTableDefinition definition = built.Definition();
  EXPECT_EQ(definition.Fields.size(), 3u);
  // The definition points into the descriptors instead of holding a copy, so built has to outlive
  // it.
  EXPECT_EQ(definition.PrimaryIndex, &*built.PrimaryIndex);
  EXPECT_EQ(definition.SecondaryIndexes.size(), 2u);

  uint8_t image[kIndexDescriptorSize];
  std::memcpy(image, &built.SecondaryIndexes[0], sizeof image);
  EXPECT_EQ(image[0], 6);  // "ByName"
  EXPECT_EQ(image[126], 1);
  EXPECT_EQ(image[127], 1);
  EXPECT_EQ(image[128], 1);
  EXPECT_EQ(image[129], 3);
  EXPECT_EQ(image[130], 2);
  // One flag per field: 0 for Name, ascending, and 1 for Joined, descending. The flags run up to
  // byte 258, which leaves room for 128 of them before the two-byte field numbers begin at 259.
  EXPECT_EQ(image[131], 0);
  EXPECT_EQ(image[132], 1);
  EXPECT_EQ(image[259], 2);  // Name is field 2
  EXPECT_EQ(image[261], 3);  // Joined is field 3
  EXPECT_EQ(image[515], 0);
  // RecordID and RecordHash are not among the defined fields. They get negative numbers, which
  // can't collide with real fields counted from 1.
  EXPECT_EQ(built.SecondaryIndexes[1].FieldNumbers[0], -1);
  EXPECT_EQ(built.SecondaryIndexes[1].FieldNumbers[1], -2);

  TMOVARIIndexDefs back;
  // The field definitions are needed to turn numbers back into names. The primary index goes first
  // to match the order the build left in indexes.
  back.AddFromDescriptor(*built.PrimaryIndex, true, fields);
  for (const TIndexDescriptor& desc : built.SecondaryIndexes)
    back.AddFromDescriptor(desc, false, fields);
  ASSERT_EQ(back.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(indexes.Items(i)->Name());
    EXPECT_TRUE(back.Items(i)->IsEqual(*indexes.Items(i)));
  }
  EXPECT_EQ(back.Items(2)->Fields(), "RecordID;RecordHash");

  // Numbers beyond the field count are left out.
  TIndexDescriptor stray = built.SecondaryIndexes[0];
  // A new name is needed because back already holds "ByName". Field number 9 is beyond the three
  // fields, so of "Name;Joined" only the second part remains.
  stray.Name.Assign("Stray");
  stray.FieldNumbers[0] = 9;
  EXPECT_EQ(back.AddFromDescriptor(stray, false, fields)->Fields(), "Joined");
}

TEST(FieldIndexDefsTest, TableDescriptorRefusals) {
  TMOVARIFieldDefs fields;
  fields.Add("ID", ftInteger);
  TMOVARIIndexDefs two_primaries;
  two_primaries.Add("", "ID", {TIndexOption::ixPrimary});
  // Add accepts a second primary index; the refusal comes only when the table's descriptors are
  // built.
  two_primaries.Add("Other", "ID", {TIndexOption::ixPrimary});
  EXPECT_EQ(RaisedMessage([&] { BuildTableDescriptors(fields, two_primaries); }),
            "Only one primary index allowed per table");

  TMOVARIIndexDefs unknown_field;
  // Index definitions are not checked against any fields when added, so the unknown "Code" also
  // surfaces only in the build.
  unknown_field.Add("ByCode", "ID;Code", {});
  EXPECT_EQ(RaisedMessage([&] { BuildTableDescriptors(fields, unknown_field); }),
            "Field 'Code' not found");
}

TEST(FieldIndexDefsTest, IndexForFields) {
  TMOVARIIndexDefs indexes;
  // Stands first as bait: a plain text prefix search for CustomerID would stop at this index.
  indexes.Add("ByCustomerX", "CustomerIDX", {});
  indexes.Add("ByCustomerDate", "CustomerID;InvoiceDate", {});
  indexes.Add("ByDateDesc", "InvoiceDate", {TIndexOption::ixDescending});
  indexes.Add("ByName", "Name", {});
  indexes.Add("ByNameCI", "Name", {TIndexOption::ixCaseInsensitive});

  // Second pass: a prefix that ends at a ";" boundary, never CustomerIDX.
  EXPECT_EQ(indexes.GetIndexForFields("customerid", false)->Name(), "ByCustomerDate");
  // Descending indexes never serve.
  EXPECT_EQ(indexes.GetIndexForFields("InvoiceDate", false), nullptr);
  // The flag has to match the index: false passes over ByNameCI, and true passes over the earlier
  // ByName.
  EXPECT_EQ(indexes.GetIndexForFields("Name", false)->Name(), "ByName");
  EXPECT_EQ(indexes.GetIndexForFields("Name", true)->Name(), "ByNameCI");
  EXPECT_EQ(indexes.FindIndexForFields("CustomerIDX")->Name(), "ByCustomerX");
  // FindIndexForFields raises where GetIndexForFields returns null. "Customer" begins several
  // field names but is no complete one, so nothing matches.
  EXPECT_EQ(RaisedMessage([&] { indexes.FindIndexForFields("Customer"); }),
            "No index for fields 'Customer'");

  // An exact match wins over an earlier prefix match.
  indexes.Add("ByCustomer", "CustomerID", {});
  EXPECT_EQ(indexes.GetIndexForFields("CustomerID", false)->Name(), "ByCustomer");
}

TEST(FieldIndexDefsTest, UpdateAsksTheTableOnlyWhenNotUpToDate) {
  TMOVARIIndexDefs indexes;
  int reads = 0;
  // The handler itself has to mark the definitions as updated. Without SetUpdated(true) the second
  // lookup would call it again and reads would reach 2 too early.
  indexes.UpdateHandler = [&] {
    ++reads;
    indexes.SetUpdated(true);
  };
  indexes.GetIndexForFields("A", false);
  indexes.GetIndexForFields("A", false);
  EXPECT_EQ(reads, 1);
  indexes.Add("ByA", "A", {});  // a change makes the structure stale again
  EXPECT_NE(indexes.GetIndexForFields("A", false), nullptr);
  EXPECT_EQ(reads, 2);
}

TEST(FieldIndexDefsTest, AssignsWithThePlatformDefinitions) {
  TMOVARIFieldDefs defs;
  TMOVARIFieldDef* source = defs.Add("Amount", ftBCD, 2, true, "0", "", "", "Money");
  TFieldDefs platform(nullptr);
  TFieldDef* def = platform.AddFieldDef();
  def->Assign(*source);
  EXPECT_EQ(def->Name(), "Amount");
  EXPECT_EQ(def->DataType(), ftBCD);
  EXPECT_EQ(def->Size(), 2);
  // The number comes from the source's place as the first definition in defs.
  EXPECT_EQ(def->FieldNo(), 1);
  EXPECT_TRUE(def->Required());

  // This definition shares its collection with source, yet Assign gives it the same name,
  // "Amount", without a duplicate being refused.
  TMOVARIFieldDef* copy = defs.Add("X", ftInteger);
  copy->Assign(*def);
  EXPECT_EQ(copy->Name(), "Amount");
  EXPECT_EQ(copy->DataType(), ftBCD);
  EXPECT_TRUE(copy->Required());
  EXPECT_EQ(copy->Description, "");  // the platform's definition has none

  copy->Assign(*source);
  EXPECT_TRUE(copy->IsEqual(*source));
}

}  // namespace
}  // namespace kt7
