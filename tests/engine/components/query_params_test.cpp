/*
 * Exercises a list of named query parameters, from assigning a value to handing it to the engine
 * and back. A value fixes the parameter's type, GetData and SetData move it through a packed
 * binary form, and BuildDescriptors joins those forms into one value area plus a blob list that
 * LoadDescriptors can read again. ParseSQL fills the same list from the colon markers in a
 * statement. The later tests copy values between lists, platform parameters, string lists and
 * streams.
 */
#include "engine/components/query_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "engine/components/component_test_support.h"
#include "platform/core/bcd.h"
#include "platform/core/component.h"
#include "platform/core/datetime.h"
#include "platform/core/streams.h"
#include "platform/core/string_list.h"
#include "platform/data/params.h"

namespace kt7 {
namespace {

using test::RaisedMessage;

// Copies the bytes instead of casting the pointer, because values sit one byte past a slot's
// offset and may be misaligned for T. The caller must make sure that sizeof(T) bytes can be read
// at p.
template <typename T>
T Read(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

TEST(QueryParamsTest, ValueOfUnknownTypeGivesTheTypeOfItsVariant) {
  struct Case {
    Variant value;
    TFieldType type;
  };
  // Several variant types fold into one field type: both char types become ftSmallint, for
  // example, and Currency gives ftBCD, not ftCurrency. Byte arrays and null name no field type, so
  // the parameter stays ftUnknown although it counts as bound.
  const Case cases[] = {
      {Variant(static_cast<short>(1)), ftSmallint},
      {Variant(static_cast<signed char>(1)), ftSmallint},
      {Variant(static_cast<unsigned char>(1)), ftSmallint},
      {Variant(1), ftInteger},
      {Variant(1u), ftInteger},
      {Variant(1.5f), ftFloat},
      {Variant(1.5), ftFloat},
      {Variant(Currency::FromInt(2)), ftBCD},
      {Variant::FromDateTime(45000.5), ftDateTime},
      {Variant("text"), ftString},
      {Variant(true), ftBoolean},
      {Variant(static_cast<unsigned short>(1)), ftWord},
      {Variant(static_cast<long long>(1)), ftLargeint},
      {Variant::FromBytes("ab"), ftUnknown},
      {Variant::Null(), ftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Variant::TypeName(c.value.Type()));
    TMOVARIParams params;
    TMOVARIParam* p = params.AddParam("P");
    p->SetValue(c.value);
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_TRUE(p->Bound());
  }

  TMOVARIParams params;
  TMOVARIParam* p = params.AddParam("P");
  EXPECT_EQ(p->DataType(), ftUnknown);
  EXPECT_TRUE(p->IsNull());
  EXPECT_FALSE(p->Bound());
  p->SetValue(Variant::Null());
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Bound());
  p->SetValue(Variant());
  EXPECT_FALSE(p->Bound());

  // A later value keeps the type; a type set at run time clears the value.
  p->SetValue(Variant(7));
  p->SetValue(Variant("8"));
  EXPECT_EQ(p->DataType(), ftInteger);
  p->SetDataType(ftString);
  EXPECT_TRUE(p->IsNull());
  EXPECT_TRUE(p->Value().IsEmpty());
}

// Each typed setter: the type it gives, the engine size, and the value read
// back from the engine form.
TEST(QueryParamsTest, TypedSettersAndTheEngineFormRoundTrip) {
  const TDateTime date = EncodeDate(2024, 3, 15);
  // Engine times count milliseconds since midnight, so this one is stored as 49530250; the 250
  // would be lost if a conversion stopped at whole seconds.
  const TDateTime time = EncodeTime(13, 45, 30, 250);
  struct Case {
    const char* name;
    std::function<void(TMOVARIParam&)> set;
    TFieldType type;
    int size;
  };
  // Some values would not survive a form that is too narrow: -70000 does not fit 16 bits, and 1 <<
  // 40 does not fit 32. The memo takes 6 bytes, five characters and a terminating zero. The blob's
  // length is given explicitly because a plain literal would end at the embedded zero.
  const Case cases[] = {
      {"Boolean", [](TMOVARIParam& p) { p.SetAsBoolean(true); }, ftBoolean, 2},
      {"Float", [](TMOVARIParam& p) { p.SetAsFloat(-2.75); }, ftFloat, 8},
      {"Currency", [](TMOVARIParam& p) { p.SetAsCurrency(Currency::FromRaw(123456)); }, ftCurrency,
       8},
      {"BCD", [](TMOVARIParam& p) { p.SetAsBCD(Currency::FromRaw(-98765432)); }, ftBCD, 34},
      {"Integer", [](TMOVARIParam& p) { p.SetAsInteger(-70000); }, ftInteger, 4},
      {"LargeInt", [](TMOVARIParam& p) { p.SetAsLargeInt(int64_t{1} << 40); }, ftLargeint, 8},
      {"Word", [](TMOVARIParam& p) { p.SetAsWord(65000); }, ftWord, 2},
      {"SmallInt", [](TMOVARIParam& p) { p.SetAsSmallInt(-300); }, ftSmallint, 2},
      {"Date", [&](TMOVARIParam& p) { p.SetAsDate(date); }, ftDate, 4},
      {"Time", [&](TMOVARIParam& p) { p.SetAsTime(time); }, ftTime, 4},
      {"DateTime", [&](TMOVARIParam& p) { p.SetAsDateTime(date + time); }, ftDateTime, 8},
      {"Memo", [](TMOVARIParam& p) { p.SetAsMemo("notes"); }, ftMemo, 6},
      {"Blob", [](TMOVARIParam& p) { p.SetAsBlob(std::string("a\0b", 3)); }, ftBlob, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TMOVARIParams params;
    TMOVARIParam* p = params.AddParam("P");
    c.set(*p);
    EXPECT_EQ(p->DataType(), c.type);
    EXPECT_FALSE(p->IsNull());
    EXPECT_TRUE(p->Bound());
    ASSERT_EQ(p->GetDataSize(), c.size);
    std::vector<uint8_t> buffer(c.size + 1, 0xEE);
    p->GetData(buffer.data());

    // The second parameter needs its type beforehand, because SetData gets just bytes and a length
    // and decodes them by the current type. It also needs another name: a second P would share the
    // first one's value, and the check would compare that value with itself.
    TMOVARIParam* back = params.AddParam("Q", c.type);
    back->SetData(buffer.data(), c.size);
    EXPECT_EQ(VarCompareValue(back->Value(), p->Value()), TVariantRelationship::vrEqual)
        << p->AsString() << " / " << back->AsString();
    EXPECT_EQ(back->AsString(), p->AsString());
  }
}

TEST(QueryParamsTest, EngineFormsOfDatesAndMoney) {
  TMOVARIParams params;
  TMOVARIParam* p = params.AddParam("P");
  uint8_t buffer[34] = {};
  p->SetAsDate(EncodeDate(1899, 12, 30));
  p->GetData(buffer);
  // Day zero of TDateTime is 30 December 1899, and the engine's day count for it is 693594. An
  // engine date is therefore the TDateTime day plus 693594.
  EXPECT_EQ(Read<int32_t>(buffer), 693594);
  p->SetAsTime(EncodeTime(0, 0, 1, 500));
  p->GetData(buffer);
  EXPECT_EQ(Read<int32_t>(buffer), 1500);
  p->SetAsDateTime(EncodeDate(2000, 1, 1) + EncodeTime(0, 0, 0, 7));
  p->GetData(buffer);
  // A date with time is one double of milliseconds: day 36526 gives the day count 730120,
  // multiplied by 86400000 milliseconds per day, plus 7. A double holds whole numbers of this size
  // exactly, so plain equality works.
  EXPECT_EQ(Read<double>(buffer), (693594.0 + 36526) * 86400000.0 + 7);
  p->SetAsBoolean(true);
  p->GetData(buffer);
  EXPECT_EQ(Read<int16_t>(buffer), 1);

  // Any non-zero boolean reads true; money comes back rounded to 1/10,000.
  TMOVARIParam* flag = params.AddParam("F", ftBoolean);
  const int16_t seven = 7;
  flag->SetData(&seven, 2);
  EXPECT_TRUE(flag->AsBoolean());
  TMOVARIParam* money = params.AddParam("M", ftCurrency);
  const double amount = 1.23456789;
  money->SetData(&amount, 8);
  // Currency counts ten-thousandths, so 1.23456789 becomes 12345.6789 units and rounds up to
  // 12346; cutting off the rest would give 12345.
  EXPECT_EQ(money->AsBCD().value, 12346);

  TMOVARIParam* bcd = params.AddParam("B");
  bcd->SetAsBCD(Currency::FromRaw(15000));
  bcd->GetData(buffer);
  Currency back;
  TBcd value;
  std::memcpy(&value, buffer, sizeof value);
  ASSERT_TRUE(BCDToCurr(value, back));
  EXPECT_EQ(back.value, 15000);
}

TEST(QueryParamsTest, GettersOfNullAndBooleans) {
  TMOVARIParams params;
  TMOVARIParam* p = params.AddParam("P", ftInteger);
  EXPECT_FALSE(p->AsBoolean());
  EXPECT_EQ(p->AsFloat(), 0.0);
  EXPECT_EQ(p->AsBCD().value, 0);
  EXPECT_EQ(p->AsInteger(), 0);
  EXPECT_EQ(p->AsLargeInt(), 0);
  EXPECT_EQ(p->AsDateTime(), 0.0);
  EXPECT_EQ(p->AsString(), "");
  p->SetAsBoolean(false);
  EXPECT_EQ(p->AsString(), "False");
  p->SetAsBoolean(true);
  EXPECT_EQ(p->AsString(), "True");
  p->Clear();
  EXPECT_TRUE(p->IsNull());
  EXPECT_EQ(p->DataType(), ftBoolean);
}

TEST(QueryParamsTest, TypesWithoutAnEngineForm) {
  TMOVARIParams params;
  TMOVARIParam* p = params.AddParam("P");
  EXPECT_EQ(RaisedMessage([&] { p->GetDataSize(); }), "Field 'P' is of an unknown type");
  for (TFieldType type : {ftCursor, ftADT, ftArray, ftReference, ftDataSet, ftOraBlob, ftOraClob,
                          ftVariant, ftInterface, ftIDispatch, ftTimeStamp, ftFMTBcd}) {
    SCOPED_TRACE(FieldTypeName(type));
    p->SetDataType(type);
    EXPECT_EQ(RaisedMessage([&] { p->GetDataSize(); }), "Field 'P' is of an unsupported type");
  }
  // Byte arrays are written but never read back.
  p->SetDataType(ftBytes);
  // The type must be set first: a byte array alone would leave it ftUnknown, and GetDataSize would
  // raise. Bytes carry no terminator, so the size is the plain 3.
  p->SetValue(Variant::FromBytes("xyz"));
  EXPECT_EQ(p->GetDataSize(), 3);
  EXPECT_EQ(RaisedMessage([&] { p->SetData("abc", 3); }), "Field 'P' is of an unsupported type");
}

// Names match without regard to case, and the first parameter of a name in list order holds the
// value for the others. Reads and writes through a later namesake go to that holder, type
// included.
TEST(QueryParamsTest, ParametersThatShareANameShareOneValue) {
  TMOVARIParams params;
  TMOVARIParam* first = params.AddParam("Cust");
  TMOVARIParam* second = params.AddParam("CUST");
  TMOVARIParam* other = params.AddParam("Other");
  second->SetAsInteger(42);
  EXPECT_EQ(first->AsInteger(), 42);
  EXPECT_EQ(first->DataType(), ftInteger);
  // Items resolves an entry to the holder of its name, so index 1 yields the first parameter,
  // while RawItems returns the entry that really stands at that index.
  EXPECT_EQ(params.Items(1), first);
  EXPECT_EQ(params.RawItems(1), second);
  other->SetAsInteger(1);

  const TParamDescriptors built = params.BuildDescriptors();
  ASSERT_EQ(built.Descriptors.size(), 3u);
  // Both namesakes get their own descriptor and slot although they share the value. The leading
  // byte of a slot is 1 for a present value and 0 for null; the value follows it.
  for (int i = 0; i < 2; ++i) {
    const TFieldDescriptor& d = built.Descriptors[i];
    EXPECT_EQ(built.Values[d.Offset], 1);
    EXPECT_EQ(Read<int32_t>(built.Values.data() + d.Offset + 1), 42);
  }
  EXPECT_EQ(built.Descriptors[1].Name.View(), "CUST");

  // Renaming ends the sharing.
  second->SetName("Solo");
  EXPECT_TRUE(second->IsNull());
  second->SetAsInteger(5);
  EXPECT_EQ(first->AsInteger(), 42);
  // Removing the first makes the next of the name the holder.
  second->SetName("Cust");
  // Until this delete the renamed parameter defers to the first again, with its own 5 kept
  // underneath. Deleting a parameter also takes it out of its list, so the kept value shows and
  // the entry moves to index 0.
  delete first;
  EXPECT_EQ(second->AsInteger(), 5);
  EXPECT_EQ(params.Items(0), second);
}

TEST(QueryParamsTest, DescriptorLayoutAndTexts) {
  TMOVARIParams params;
  params.AddParam("Name")->SetValue(Variant(std::string(512, 'x')));
  params.AddParam("Notes")->SetValue(Variant(std::string(600, 'y')));
  params.AddParam("Blank")->SetValue(Variant("   "));
  params.AddParam("Padded")->SetValue(Variant("ab  "));
  TMOVARIParam* fixed = params.AddParam("Fixed", ftFixedChar);
  fixed->SetValue(Variant("   "));
  params.AddParam("Amount")->SetAsBCD(Currency::FromInt(3));
  params.AddParam("Missing", ftInteger);
  params.AddParam("Picture")->SetAsBlob("PNG");

  const TParamDescriptors built = params.BuildDescriptors();
  ASSERT_EQ(built.Descriptors.size(), 8u);
  const auto& d = built.Descriptors;
  // Slots lie back to back, each one flag byte plus DataSize. The first is 1 + 513 bytes, so the
  // second starts at 514; that one is 1 + 8 bytes, so the third starts at 523.
  size_t expected_offset = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    SCOPED_TRACE(std::string(d[i].Name.View()));
    EXPECT_EQ(d[i].FieldNumber, static_cast<int16_t>(i + 1));
    EXPECT_EQ(d[i].Offset, expected_offset);
    expected_offset += d[i].DataSize + 1;
  }
  EXPECT_EQ(built.Values.size(), expected_offset);

  // 512 characters stay a text of size 513; 600 travel as a memo BLOB.
  EXPECT_EQ(d[0].DataType, 1);
  EXPECT_EQ(d[0].DataSize, 513);
  EXPECT_EQ(d[1].DataType, 3);
  EXPECT_EQ(d[1].SubType, 22);
  EXPECT_EQ(d[1].DataSize, 8);
  const uint8_t* blob = built.Values.data() + d[1].Offset + 1;
  // A blob slot holds four bytes of length, then four bytes of reference instead of the data.
  // References count from 1, so the check for at least 1 keeps the subtraction below from wrapping
  // around.
  EXPECT_EQ(Read<uint32_t>(blob), 600u);
  const uint32_t reference = Read<uint32_t>(blob + 4);
  ASSERT_GE(reference, 1u);
  EXPECT_EQ(built.Blobs[reference - 1], std::string(600, 'y'));

  // Blank texts are null, trailing blanks are dropped, fixed-width texts keep theirs.
  EXPECT_EQ(built.Values[d[2].Offset], 0);
  EXPECT_EQ(built.Values[d[3].Offset], 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(built.Values.data() + d[3].Offset + 1), "ab");
  EXPECT_EQ(d[4].SubType, 31);
  EXPECT_EQ(built.Values[d[4].Offset], 1);

  EXPECT_EQ(d[5].DataType, 8);
  EXPECT_EQ(d[5].DataSize, 34);
  EXPECT_EQ(d[5].DataScale, 4);
  EXPECT_EQ(built.Values[d[6].Offset], 0);  // null integer
  EXPECT_EQ(d[7].DataType, 3);
  EXPECT_EQ(d[7].SubType, 0);
  EXPECT_EQ(built.Blobs.size(), 2u);
}

TEST(QueryParamsTest, BuildDescriptorsRefusesParametersWithoutAType) {
  TMOVARIParams params;
  params.AddParam("Typed")->SetAsInteger(1);
  params.AddParam("Untyped");
  EXPECT_EQ(RaisedMessage([&] { params.BuildDescriptors(); }),
            "No parameter type for parameter 'Untyped'");
  params.Items(1)->SetDataType(ftCursor);
  EXPECT_EQ(RaisedMessage([&] { params.BuildDescriptors(); }),
            "Field 'Untyped' is of an unsupported type");
}

TEST(QueryParamsTest, LoadDescriptorsReadsBackWhatWasBuilt) {
  TMOVARIParams params;
  params.AddParam("I")->SetAsInteger(-5);
  params.AddParam("S")->SetValue(Variant("text"));
  params.AddParam("D")->SetAsDate(EncodeDate(2001, 2, 3));
  params.AddParam("M")->SetAsBCD(Currency::FromRaw(12345));
  params.AddParam("B")->SetAsBoolean(true);
  params.AddParam("N", ftFloat);
  params.AddParam("Memo")->SetAsMemo(std::string(700, 'm'));
  params.AddParam("Blob")->SetAsBlob("\x01\x02");
  const TParamDescriptors built = params.BuildDescriptors();

  TMOVARIParams back;
  // Must be gone after loading: LoadDescriptors replaces the list instead of adding to it, or the
  // counts below would differ.
  back.AddParam("Stale");
  back.LoadDescriptors(built.Descriptors, built.Values, built.Blobs);
  ASSERT_EQ(back.Count(), params.Count());
  for (int i = 0; i < params.Count(); ++i) {
    SCOPED_TRACE(params.Items(i)->Name());
    EXPECT_TRUE(back.Items(i)->IsEqual(*params.Items(i)))
        << FieldTypeName(back.Items(i)->DataType()) << " " << back.Items(i)->AsString();
  }
  EXPECT_TRUE(back.IsEqual(params));

  // A long text comes back as the memo it travelled as.
  TMOVARIParams text;
  text.AddParam("T")->SetValue(Variant(std::string(513, 't')));
  const TParamDescriptors long_text = text.BuildDescriptors();
  back.LoadDescriptors(long_text.Descriptors, long_text.Values, long_text.Blobs);
  EXPECT_EQ(back.Items(0)->DataType(), ftMemo);
  EXPECT_EQ(back.Items(0)->AsString(), std::string(513, 't'));

  // Slots outside the value area and BLOB references without bytes read null.
  std::vector<uint8_t> short_area(built.Values.begin(), built.Values.begin() + 4);
  // The integer slot needs 5 bytes, a flag and four of value, but the area has 4, so the value is
  // dropped instead of read in part. The next slot would begin at 5, past the end.
  back.LoadDescriptors(built.Descriptors, short_area);
  EXPECT_EQ(back.Items(0)->AsInteger(), 0);
  EXPECT_TRUE(back.Items(1)->IsNull());
  back.LoadDescriptors(built.Descriptors, built.Values);
  EXPECT_TRUE(back.Items(6)->IsNull());
  EXPECT_EQ(back.Items(0)->AsInteger(), -5);
}

TEST(QueryParamsTest, ParseSQL) {
  struct Case {
    const char* sql;
    const char* statement;
    std::vector<std::string> names;
  };
  // Markers count outside quotes, brackets and comments. Doubled quotes in a quoted name are read
  // as one, and a bare name may contain $, @ and !. Block comments lose their bodies but keep
  // their delimiters. A lone colon becomes a question mark without adding a parameter. The
  // semicolon is dropped, and blanks and comments after it belong to the finished statement, so
  // the last case stops before X.
  const Case cases[] = {
      {"SELECT * FROM T WHERE A = :A; SELECT 1", "SELECT * FROM T WHERE A = ? ", {"A"}},
      {"SELECT ':X', \":Y\" FROM T WHERE N = 'it''s :Z'",
       "SELECT ':X', \":Y\" FROM T WHERE N = 'it''s :Z'",
       {}},
      {"UPDATE [My :T] SET A = :[P Q]", "UPDATE [My :T] SET A = ?", {"P Q"}},
      {"WHERE A = :\"My \"\"P\"\"\" AND B=:b$2@x!", "WHERE A = ? AND B=?", {"My \"P\"", "b$2@x!"}},
      {"SELECT 1 -- :no\r\n/* :gone\n */ + :yes", "SELECT 1 -- :no\r\n/**/ + ?", {"yes"}},
      {"SELECT :", "SELECT ?", {}},
      {"SELECT 1;  -- done\n  /* c */X", "SELECT 1  -- done\n  /**/", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TMOVARIParams params;
    // Parsing with the flag set empties the list first: the cases without names expect a count of
    // zero.
    params.AddParam("Old");
    size_t position = 0;
    int line = 1;
    int column = 1;
    const TParsedStatement parsed = params.ParseSQL(c.sql, position, true, line, column);
    EXPECT_EQ(parsed.Text, c.statement);
    ASSERT_EQ(params.Count(), static_cast<int>(c.names.size()));
    for (size_t i = 0; i < c.names.size(); ++i) EXPECT_EQ(params.Items(i)->Name(), c.names[i]);
  }
}

// Calls are chained through position, line and column, which ParseSQL reads as its start and moves
// to where the next statement begins. The caller passes them on unchanged and can stop when
// position reaches the end of the text.
TEST(QueryParamsTest, ParseSQLWalksStatementsAndLines) {
  const std::string sql = "SELECT :A;\r\nSELECT\n  :B;SELECT 3";
  TMOVARIParams params;
  size_t position = 0;
  int line = 1;
  int column = 1;
  TParsedStatement first = params.ParseSQL(sql, position, true, line, column);
  EXPECT_EQ(first.Text, "SELECT ?\r\n");
  EXPECT_EQ(first.StartLine, 1);
  EXPECT_EQ(first.StartColumn, 1);
  EXPECT_EQ(sql.substr(position, 6), "SELECT");
  EXPECT_EQ(line, 2);
  EXPECT_EQ(column, 1);

  TParsedStatement second = params.ParseSQL(sql, position, false, line, column);
  EXPECT_EQ(second.Text, "SELECT\n  ?");
  EXPECT_EQ(second.StartLine, 2);
  EXPECT_EQ(second.StartColumn, 1);
  EXPECT_EQ(params.Count(), 1);  // without the flag nothing is added
  EXPECT_EQ(line, 3);
  // On the third line two blanks, :B and the semicolon fill columns 1 to 5, so the next statement
  // starts at column 6.
  EXPECT_EQ(column, 6);

  TParsedStatement third = params.ParseSQL(sql, position, false, line, column);
  EXPECT_EQ(third.Text, "SELECT 3");
  EXPECT_EQ(third.StartColumn, 6);
  EXPECT_EQ(position, sql.size());
}

TEST(QueryParamsTest, LookupsAndCopies) {
  TComponent owner;
  owner.SetName("qryInvoices");
  TMOVARIParams params(&owner);
  params.AddParam("Cust")->SetAsInteger(7);
  params.AddParam("Since")->SetAsDate(EncodeDate(2020, 1, 1));
  EXPECT_EQ(params.ParamByName("cust")->AsInteger(), 7);
  EXPECT_EQ(params.FindParam("Nope"), nullptr);
  EXPECT_EQ(RaisedMessage([&] { params.ParamByName("Nope"); }),
            "qryInvoices: Parameter 'Nope' not found");
  EXPECT_EQ(params.Count(), 2);

  TMOVARIParams other;
  other.AddParam("CUST")->SetAsInteger(9);
  other.AddParam("Unknown")->SetAsInteger(1);
  // Matches by name without regard to case and copies the value together with the other list's
  // spelling, so Cust becomes CUST. A name that this list lacks is skipped, not added.
  params.AssignValues(other);
  EXPECT_EQ(params.Items(0)->AsInteger(), 9);
  EXPECT_EQ(params.Items(0)->Name(), "CUST");
  EXPECT_EQ(params.Count(), 2);

  TMOVARIParams copy;
  copy.Assign(params);
  EXPECT_TRUE(copy.IsEqual(params));
  copy.Items(1)->SetAsDate(EncodeDate(2020, 1, 2));
  EXPECT_FALSE(copy.IsEqual(params));
}

TEST(QueryParamsTest, ExchangesValuesWithThePlatformParameters) {
  TMOVARIParams params;
  TMOVARIParam* p = params.AddParam("Total");
  p->SetAsBCD(Currency::FromRaw(25000));

  TParams platform;
  TParam* q = static_cast<TParam*>(platform.Add());
  q->Assign(*p);
  EXPECT_EQ(q->Name(), "Total");
  EXPECT_EQ(q->DataType(), ftBCD);
  EXPECT_EQ(q->AsCurrency().value, 25000);
  EXPECT_TRUE(q->Bound());

  q->SetAsString("back");
  q->SetName("Label");
  TMOVARIParam* r = params.AddParam("X");
  r->Assign(*q);
  EXPECT_EQ(r->Name(), "Label");
  EXPECT_EQ(r->DataType(), ftString);
  EXPECT_EQ(r->AsString(), "back");

  q->SetDataType(ftInteger);  // null now
  // A null source still passes on its type, so the target ends as a null ftInteger and its former
  // text is gone.
  r->Assign(*q);
  EXPECT_TRUE(r->IsNull());
  EXPECT_EQ(r->DataType(), ftInteger);

  TStringList lines;
  lines.Add("one");
  lines.Add("two");
  r->Assign(lines);
  EXPECT_EQ(r->DataType(), ftMemo);
  EXPECT_EQ(r->AsString(), lines.Text());
}

TEST(QueryParamsTest, Streams) {
  TMOVARIParams params;
  TMOVARIParam* p = params.AddParam("Doc");
  // The explicit length keeps the zero byte and what follows it part of the data.
  TStringStream in(std::string("ab\0cd", 5));
  in.SetPosition(3);  // the whole stream is read, from its start
  p->LoadFromStream(in, ftBlob);
  EXPECT_EQ(p->DataType(), ftBlob);
  EXPECT_EQ(p->AsString(), in.DataString());

  TStringStream out;
  p->SaveToStream(out);
  EXPECT_EQ(out.DataString(), in.DataString());
}

}  // namespace
}  // namespace kt7
