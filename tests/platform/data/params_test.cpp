/*
 * Exercises query parameters one at a time and in lists. A single parameter takes its type from
 * the value given to it, or has it set, and that type decides how its value goes to and from a
 * native buffer. Lists find, copy and compare parameters by name, and fill themselves from the
 * markers in an SQL text. The last test carries values between parameters and dataset fields. Each
 * test builds its own objects and shares no state with the others.
 */
#include "platform/data/params.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/component.h"
#include "platform/data/fields.h"
#include "platform/data/memory_dataset.h"

namespace kt7 {
namespace {

TEST(TParam, ValueDerivesTheTypeAndRunTimeTypeChangesClear) {
  TParams params;
  TParam* p = params.CreateParam(ftUnknown, "Cust", TParamType::ptInput);
  EXPECT_TRUE(p->IsNull());
  EXPECT_FALSE(p->Bound());
  p->SetValue(5);
  EXPECT_EQ(p->DataType(), ftInteger);
  EXPECT_TRUE(p->Bound());
  p->SetDataType(ftFloat);  // at run time: the value goes
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->AsInteger(), 0);
  // Each value is paired with the type it should give a parameter that has none yet. Unsigned
  // kinds do not always map to their own width: a uint8_t becomes a smallint. A Currency value
  // becomes ftBCD here, while SetAsCurrency in the next test sets ftCurrency.
  struct Case {
    Variant v;
    TFieldType type;
  } cases[] = {{Variant(int16_t{1}), ftSmallint},
               {Variant(uint8_t{1}), ftSmallint},
               {Variant(1u), ftInteger},
               {Variant(1.5), ftFloat},
               {Variant(Currency::FromInt(1)), ftBCD},
               {Variant::FromDateTime(1), ftDateTime},
               {Variant("x"), ftString},
               {Variant(true), ftBoolean},
               {Variant(uint16_t{1}), ftWord},
               {Variant(int64_t{1}), ftLargeint},
               {Variant::Null(), ftUnknown}};
  for (const auto& c : cases) {
    // A new parameter for each case, so that no type is carried over from the one before.
    TParam q(nullptr);
    q.SetValue(c.v);
    EXPECT_EQ(q.DataType(), c.type) << Variant::TypeName(c.v.Type());
  }
  TParam q(nullptr);
  // Assigning null counts as binding, unlike a parameter never given a value, which is null and
  // unbound.
  q.SetValue(Variant::Null());
  EXPECT_TRUE(q.Bound());
  EXPECT_TRUE(q.IsNull());
}

TEST(TParam, TypedAccessors) {
  // One parameter serves for all the steps, as each typed setter replaces the type along with the
  // value.
  TParam p(nullptr);
  p.SetAsDate(EncodeDate(2008, 1, 31));
  EXPECT_EQ(p.DataType(), ftDate);
  EXPECT_EQ(p.AsDateTime(), EncodeDate(2008, 1, 31));
  p.SetAsBoolean(true);
  EXPECT_EQ(p.AsString(), "True");
  p.SetAsCurrency(Currency::FromRaw(12345));
  EXPECT_EQ(p.DataType(), ftCurrency);
  EXPECT_DOUBLE_EQ(p.AsFloat(), 1.2345);
  p.SetAsSmallInt(-3);
  EXPECT_EQ(p.DataType(), ftSmallint);
  EXPECT_EQ(p.AsInteger(), -3);
  p.Clear();
  EXPECT_EQ(p.AsString(), "");
  EXPECT_FALSE(p.AsBoolean());
}

TEST(TParam, NativeFormsRoundTrip) {
  TParam p(nullptr);
  p.SetName("When");
  p.SetAsDateTime(EncodeDate(2000, 1, 1) + EncodeTime(12, 0, 0, 0));
  ASSERT_EQ(p.GetDataSize(), 8);
  double stamp;
  p.GetData(&stamp);
  // The native stamp is in milliseconds, with days counted from 1 January of year 1 as day 1. 1
  // January 2000 is day 730120 and noon adds 0.5.
  EXPECT_DOUBLE_EQ(stamp, (730120.0 + 0.5) * 86400000.0);
  TParam q(nullptr);
  // The type must be set before SetData, because the bare buffer does not say how to read it. With
  // ftUnknown the call throws, as the last check shows.
  q.SetDataType(ftDateTime);
  q.SetData(&stamp);
  EXPECT_DOUBLE_EQ(q.AsDateTime(), p.AsDateTime());
  p.SetAsString("abc");
  EXPECT_EQ(p.GetDataSize(), 4);
  char text[4];
  p.GetData(text);
  EXPECT_STREQ(text, "abc");
  // The raw -25 is -0.0025, which tests both the sign and the zeros after the decimal point.
  p.SetAsBCD(Currency::FromRaw(-25));
  char bcd[34];
  p.GetData(bcd);
  q.SetDataType(ftBCD);
  q.SetData(bcd);
  EXPECT_EQ(q.AsCurrency().value, -25);
  q.SetDataType(ftUnknown);
  EXPECT_THROW(q.SetData(bcd), EDatabaseError);
}

TEST(TParams, FindByNameAndCopyValues) {
  TComponent query;
  query.SetName("qryLastID");
  // The owner's name becomes the prefix of the error message checked below.
  TParams params(&query);
  params.CreateParam(ftInteger, "DateFrom", TParamType::ptInput);
  params.CreateParam(ftInteger, "DateTo", TParamType::ptInput);
  EXPECT_EQ(params.FindParam("datefrom"), params[0]);
  EXPECT_EQ(params.FindParam("x"), nullptr);
  try {
    params.ParamByName("Missing");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "qryLastID: Parameter 'Missing' not found");
  }
  TParams other;
  other.CreateParam(ftUnknown, "DATETO", TParamType::ptInput)->SetValue(7);
  other.CreateParam(ftUnknown, "Unrelated", TParamType::ptInput)->SetValue(8);
  // Values go over by name, ignoring case: DATETO fills DateTo, Unrelated has no partner and is
  // passed over, and DateFrom stays null.
  params.AssignValues(other);
  EXPECT_EQ(params[1]->AsInteger(), 7);
  EXPECT_TRUE(params[0]->IsNull());
  // The names are split at the semicolon and paired with the array by position.
  params.SetParamValues("DateFrom;DateTo", Variant::ArrayOf({1, 2}));
  EXPECT_EQ(params.ParamValues("DateTo").AsInteger(), 2);
  TParams copy;
  copy.Assign(params);
  EXPECT_TRUE(copy.IsEqual(params));
  copy[0]->SetValue(3);
  EXPECT_FALSE(copy.IsEqual(params));
}

TEST(TParams, ParseSqlReplacesMarkersOutsideQuotes) {
  TParams params;
  // A colon inside quotes is plain text, a quoted name may hold spaces, and a doubled colon
  // becomes a single one without making a parameter, so only two are found.
  std::string out = params.ParseSQL(
      "SELECT * FROM T WHERE A = :A AND B = ':X' AND C=:\"Long Name\" AND D::int", true);
  EXPECT_EQ(out, "SELECT * FROM T WHERE A = ? AND B = ':X' AND C=? AND D:int");
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params[0]->Name(), "A");
  EXPECT_EQ(params[1]->Name(), "Long Name");
}

TEST(TParam, AssignFromAndToFields) {
  TMemoryDataSet ds;
  ds.FieldDefs().Add("Code", ftFixedChar, 3);
  ds.FieldDefs().Add("Notes", ftMemo);
  ds.Open();
  ds.AppendRecord({"AB"});
  TParam p(nullptr);
  p.Assign(*ds.FieldByName("Code"));
  EXPECT_EQ(p.DataType(), ftFixedChar);
  EXPECT_EQ(p.Name(), "Code");
  EXPECT_EQ(p.AsString(), "AB");
  EXPECT_TRUE(p.Bound());
  // The memo is null in this record, yet its type is still taken over.
  p.Assign(*ds.FieldByName("Notes"));
  EXPECT_TRUE(p.IsNull());
  EXPECT_EQ(p.DataType(), ftMemo);
  p.SetAsString("CD");
  ds.Edit();
  // Only the value goes to the field: the parameter last took its name from Notes, but Code is
  // what gets written.
  p.AssignToField(*ds.FieldByName("Code"));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Code")->AsString(), "CD");
}

}  // namespace
}  // namespace kt7
